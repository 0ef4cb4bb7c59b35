#pragma once
// What the updater does once it holds its single instance: open the session with
// the application server, load the update parameters from it, then run the
// unattended update or show the update form, run the message loop, and close the
// session on every path.
//
// Threads: main thread only.

#include <functional>

namespace olm {

inline constexpr const char* kNoConnectionText = "Не удалось подключиться к серверу приложения.";
inline constexpr const char* kNoDisplayText =
    "Окно обновления не может быть показано: нет графического дисплея. "
    "Для обновления без окна запустите программу с ключом /UPDATEMODE.";

// Exit statuses besides 0 (success) and the session end.
inline constexpr int kUpdateFailedStatus = 1;
inline constexpr int kNoDisplayStatus = 2;

// Creates and shows the update form as the main window; false when no form can be
// shown (no display). The message loop then runs until the form is closed.
using TShowUpdateForm = std::function<bool()>;

// The start-up sequence; returns the exit status. A missing connection file is
// logged and raised.
int RunStartupSequence(const TShowUpdateForm& showUpdateForm);

}  // namespace olm
