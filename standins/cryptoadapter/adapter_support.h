#pragma once
// Small helpers of the adapter library: UTF-16 texts of the contract, the user's
// key-container folder, the optional call record for tests, and OpenSSL errors.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace olm::cryptoadapter {

using TBytes = std::vector<std::uint8_t>;

// A failure inside an operation: the code and text that go into the call context.
class EAdapterError : public std::runtime_error {
 public:
  EAdapterError(std::uint32_t code, const std::string& text) : std::runtime_error(text), FCode(code) {}
  std::uint32_t Code() const { return FCode; }

 private:
  std::uint32_t FCode;
};

// The person declined (cancelled the PIN window): recorded as the cancel of the
// call context.
class EAdapterCancelled : public EAdapterError {
 public:
  explicit EAdapterCancelled(const std::string& text) : EAdapterError(0x20000059, text) {}
};

// A secret text (a key's PIN) in UTF-8, wiped with OPENSSL_cleanse when it goes.
// Never logged, never copied.
class TPinText {
 public:
  TPinText() = default;
  // From the UTF-16 text of the contract, converted into one buffer sized up front
  // (no reallocation leaves copies behind).
  static TPinText FromUtf16(const char16_t* text);
  TPinText(TPinText&& other) noexcept;
  TPinText& operator=(TPinText&& other) noexcept;
  TPinText(const TPinText&) = delete;
  TPinText& operator=(const TPinText&) = delete;
  ~TPinText() { Wipe(); }

  const std::string& Text() const { return FText; }
  bool Empty() const { return FText.empty(); }
  void Wipe();

 private:
  std::string FText;
};

// Codes recorded in call contexts, numbered as the system numbers them.
inline constexpr std::uint32_t kErrNotImplemented = 0x80004001;
inline constexpr std::uint32_t kErrInvalidArg = 0x80070057;
inline constexpr std::uint32_t kErrBadHash = 0x80090002;
inline constexpr std::uint32_t kErrBadAlgId = 0x80090008;
inline constexpr std::uint32_t kErrBadKeyState = 0x8009000B;
inline constexpr std::uint32_t kErrKeysetNotFound = 0x80090016;
inline constexpr std::uint32_t kErrFail = 0x80090020;
inline constexpr std::uint32_t kErrNotFound = 0x80092004;
inline constexpr std::uint32_t kErrSilentContext = 0x80090022;  // a PIN is needed and cannot be asked
inline constexpr std::uint32_t kErrWrongPin = 0x8010006B;

std::string Utf16ToUtf8(const char16_t* text);
std::u16string Utf8ToUtf16(std::string_view text);

// ${XDG_DATA_HOME:-$HOME/.local/share}/olm/keys
std::filesystem::path KeyContainersFolder();

// With OLM_CRYPTOADAPTER_LOG naming a file, appends `line` to it (one line per
// call, for the tests that check what the service asked).
void RecordCall(const std::string& line);
// Whether calls are recorded: the lines of frequent calls are made only then.
bool RecordingCalls();
// True when OLM_CRYPTOADAPTER_CANCEL names `operation`: the operation then reports
// that the user cancelled (tests of the cancel path).
bool CancelRequested(std::string_view operation);

// Raises EAdapterError(kErrFail) with `what` and OpenSSL's last error.
[[noreturn]] void RaiseOpenSsl(const std::string& what);

std::string HexText(const TBytes& bytes);
// Base64 with CR LF after every 64 characters but the last line's.
std::string Base64Lines(const TBytes& bytes);

}  // namespace olm::cryptoadapter
