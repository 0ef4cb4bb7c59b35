#pragma once
// The program's clipboard: every text it puts there carries the locale 1049
// (Russian) in a MIME entry of its own, so that a reader can tell the language of
// the text as the system's locale data would.
//
// Threads: main thread only (a QGuiApplication must exist).

#include <cstdint>
#include <optional>
#include <string>

namespace olm::ui {

class TNClipboard {
 public:
  static constexpr uint32_t kRussianLocale = 1049;
  // The MIME type of the locale entry: the locale identifier as decimal text.
  static constexpr char kLocaleMimeType[] = "application/x-olm-locale";

  // From now on every content the program itself puts on the clipboard (a copy
  // from a memo or a message box as well) gets the locale mark. Once per process.
  static void Install();

  static void SetText(const std::string& text);
  static std::string Text();
  // The locale marked on the clipboard's content; none when it carries no mark.
  static std::optional<uint32_t> Locale();
};

}  // namespace olm::ui
