#pragma once
// AppMessageBox: a modal message box captioned with the application title. Common
// code has no user interface: the program installs the handler that shows it (the
// Qt dialog, the non-interactive writer, or a test double).

#include <cstdint>
#include <functional>
#include <string>

namespace olm {

// Message-box flags and results with the values of the system's message box.
namespace mb {
inline constexpr uint32_t OK = 0x0;
inline constexpr uint32_t OKCANCEL = 0x1;
inline constexpr uint32_t YESNO = 0x4;
inline constexpr uint32_t ICONERROR = 0x10;
inline constexpr uint32_t ICONQUESTION = 0x20;
inline constexpr uint32_t ICONWARNING = 0x30;
inline constexpr uint32_t ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
}  // namespace mb

// Shows `text` with `caption`; returns the identifier of the pressed button.
using TMessageBoxHandler =
    std::function<int(const std::string& caption, const std::string& text, uint32_t flags)>;

// Installs the handler; an empty handler restores the default, which writes the
// message to standard error and answers OK. Called during start-up only.
void SetAppMessageBoxHandler(TMessageBoxHandler handler);

int AppMessageBox(const std::string& text, uint32_t flags);

}  // namespace olm
