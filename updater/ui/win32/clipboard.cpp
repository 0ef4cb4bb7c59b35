/*
 * Writes and reads the Windows clipboard in short open, use, close sequences. Each public method
 * opens it with retries and closes it before returning; when it cannot be opened, writers change
 * nothing and readers return an empty result.
 */
#include "updater/ui/win32/clipboard.h"

#include <cstring>

#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

// Another program may hold the clipboard for a moment: a few tries.
bool OpenTheClipboard(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);  // the other holder closes it within moments; nothing to wait on
  }
  return false;
}

// SetClipboardData requires movable memory. The block belongs to the caller until that call
// succeeds and to the system afterwards, which is why callers free it only on failure.
HGLOBAL CopyToGlobal(const void* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  return memory;
}

void PutLocale() {
  const LCID locale = TNClipboard::kRussianLocale;
  if (HGLOBAL memory = CopyToGlobal(&locale, sizeof locale))
    if (!SetClipboardData(CF_LOCALE, memory)) GlobalFree(memory);
}

}  // namespace

void TNClipboard::SetText(const std::string& text, HWND owner) {
  if (!OpenTheClipboard(owner)) return;
  EmptyClipboard();
  const std::wstring wide = Wide(text);
  // The extra character is the terminating null that CF_UNICODETEXT needs: "abc" takes 4
  // characters, 8 bytes.
  if (HGLOBAL memory = CopyToGlobal(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t)))
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  PutLocale();
  CloseClipboard();
}

// There is no EmptyClipboard here: it would discard the text that the locale is meant to
// accompany.
void TNClipboard::MarkLocale(HWND owner) {
  if (!OpenTheClipboard(owner)) return;
  PutLocale();
  CloseClipboard();
}

std::string TNClipboard::Text() {
  if (!OpenTheClipboard(nullptr)) return {};
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = Utf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::optional<uint32_t> TNClipboard::Locale() {
  if (!OpenTheClipboard(nullptr)) return std::nullopt;
  std::optional<uint32_t> locale;
  if (HANDLE data = GetClipboardData(CF_LOCALE)) {
    if (const auto* value = static_cast<const LCID*>(GlobalLock(data))) {
      locale = *value;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return locale;
}

}  // namespace olm::ui::win32
