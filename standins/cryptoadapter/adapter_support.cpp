/*
 * Converts texts between UTF-16 and UTF-8, holds PINs in memory that is wiped, finds the key
 * folder, and formats bytes and OpenSSL errors. Three environment variables steer it while it
 * runs: the call record and the simulated cancel are looked up at each call, and the key folder is
 * cached until XDG_DATA_HOME or HOME changes. The folder cache is the only state shared between
 * calls here, and a mutex guards it.
 */
#include "standins/cryptoadapter/adapter_support.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace olm::cryptoadapter {

// Null gives an empty string. A surrogate without its partner becomes U+FFFD, so the result is
// always well-formed.
std::string Utf16ToUtf8(const char16_t* text) {
  std::string result;
  for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
    char32_t c = text[i];
    // Reading text[i + 1] stays in bounds, since text[i] is not the terminator. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      result += static_cast<char>(0xE0 | (c >> 12));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (c >> 18));
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The first byte tells how many bytes follow, and the mask keeps its payload bits. E2 82 AC
    // has two more: 2, then 0x82, then 0x20AC.
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    // Refuses a continuation byte in first place and a sequence that the end of the text cuts off,
    // before the loop reads past it.
    bool valid = !(b >= 0x80 && b < 0xC0) && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Skips one byte only, so decoding picks up again at the next good character. E2 82 at the end
    // gives two U+FFFD.
    if (!valid) {
      result += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      result += static_cast<char16_t>(c);
    }
  }
  return result;
}

TPinText TPinText::FromUtf16(const char16_t* text) {
  TPinText pin;
  std::size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  pin.FText.reserve(length * 3 + 1);  // UTF-8 takes at most 3 bytes per UTF-16 unit
  // The conversion of Utf16ToUtf8 is repeated here because that function's growing string would
  // leave pieces of the PIN in freed memory.
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      pin.FText += static_cast<char>(c);
    } else if (c < 0x800) {
      pin.FText += static_cast<char>(0xC0 | (c >> 6));
      pin.FText += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      pin.FText += static_cast<char>(0xE0 | (c >> 12));
      pin.FText += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      pin.FText += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      pin.FText += static_cast<char>(0xF0 | (c >> 18));
      pin.FText += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      pin.FText += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      pin.FText += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return pin;
}

// Copied, then the source wiped: a moved short string would leave its bytes behind.
TPinText::TPinText(TPinText&& other) noexcept : FText(other.FText) { other.Wipe(); }

TPinText& TPinText::operator=(TPinText&& other) noexcept {
  // Without this test, assigning a PIN to itself would wipe it before the copy.
  if (this != &other) {
    Wipe();
    FText = other.FText;
    other.Wipe();
  }
  return *this;
}

void TPinText::Wipe() {
  // OPENSSL_cleanse is not optimised away as a plain memset may be. It must come before clear,
  // which sets the size to 0 but leaves the bytes.
  if (!FText.empty()) OPENSSL_cleanse(FText.data(), FText.size());
  FText.clear();
}

std::filesystem::path KeyContainersFolder() {
  // Asked at every signature: the path is made again only when the variables change.
  // (Not thread_local: destructors of thread-local objects would keep the library
  // loaded after its last user lets it go.)
  static std::mutex lock;
  static std::string lastData, lastHome;
  static std::filesystem::path last;
  const std::lock_guard guard(lock);
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string_view dataText = data != nullptr ? data : "", homeText = home != nullptr ? home : "";
  // The test for an empty path matters on the first call: with both variables unset the texts
  // would match the empty initial ones.
  if (!last.empty() && dataText == lastData && homeText == lastHome) return last;
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored and HOME is used. With /data the result is /data/olm/keys,
  // even when HOME is unset.
  if (dataText.starts_with('/')) {
    base = dataText;
  } else {
    if (homeText.empty()) throw EAdapterError(kErrKeysetNotFound, "HOME is not set");
    base = std::filesystem::path(homeText) / ".local" / "share";
  }
  // Only the path is made; the folder itself is not created here.
  last = base / "olm" / "keys";
  lastData = dataText;
  lastHome = homeText;
  return last;
}

namespace {

// The file named by OLM_CRYPTOADAPTER_LOG; null when calls are not recorded.
const char* CallRecordFile() {
  const char* file = std::getenv("OLM_CRYPTOADAPTER_LOG");
  return file != nullptr && file[0] != 0 ? file : nullptr;
}

}  // namespace

void RecordCall(const std::string& line) {
  const char* file = CallRecordFile();
  if (file == nullptr) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the record is a test aid; the call goes on without it
  // Line and line end go out in one write on an O_APPEND descriptor, so lines of concurrent
  // callers do not overwrite each other.
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

bool RecordingCalls() { return CallRecordFile() != nullptr; }

bool CancelRequested(std::string_view operation) {
  const char* value = std::getenv("OLM_CRYPTOADAPTER_CANCEL");
  // The whole value must equal the name, so one operation at a time can be cancelled.
  return value != nullptr && operation == value;
}

void RaiseOpenSsl(const std::string& what) {
  char buffer[256] = "";
  // Takes the earliest queued error; the rest are then dropped so that they do not turn up in the
  // text of a later failure.
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  ERR_clear_error();
  throw EAdapterError(kErrFail, what + ": " + buffer);
}

std::string HexText(const TBytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string Base64Lines(const TBytes& bytes) {
  // Every 3 bytes begun take 4 characters, plus one for the zero that EVP_EncodeBlock appends; the
  // resize below removes it. 50 bytes need 69 and give 68 characters, in lines of 64 and 4.
  std::string plain(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  plain.resize(static_cast<std::size_t>(length));
  std::string text;
  for (std::size_t i = 0; i < plain.size(); i += 64) {
    if (i > 0) text += "\r\n";
    text.append(plain, i, 64);
  }
  return text;
}

}  // namespace olm::cryptoadapter
