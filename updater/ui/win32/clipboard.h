#pragma once
// The program's clipboard: every text it puts there carries the locale 1049
// (Russian) as the clipboard's locale data (CF_LOCALE), so that a reader converts
// the text with the right code page.
//
// Threads: main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

class TNClipboard {
 public:
  static constexpr uint32_t kRussianLocale = 1049;

  // Puts `text` on the clipboard as Unicode text with the locale; `owner` is the
  // window that owns the content (may be null).
  static void SetText(const std::string& text, HWND owner = nullptr);
  // Adds the locale to what is on the clipboard now (after a control of ours
  // copied its selection).
  static void MarkLocale(HWND owner = nullptr);
  static std::string Text();
  // The locale on the clipboard; none when it carries none.
  static std::optional<uint32_t> Locale();
};

}  // namespace olm::ui::win32
