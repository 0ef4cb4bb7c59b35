#pragma once
// What the updater does once it holds its single instance: open the session with
// the application server, load the update parameters from it, then run the
// unattended update or show the update form, run the message loop, and close the
// session on every path.
//
// Threads: main thread only.

#include <functional>

#include "updater/engine/update_context.h"

namespace olm {

inline constexpr const char* kNoConnectionText = "Не удалось подключиться к серверу приложения.";
inline constexpr const char* kNoDisplayText =
    "Окно обновления не может быть показано: нет графического дисплея. "
    "Для обновления без окна запустите программу с ключом /UPDATEMODE.";

// Exit statuses besides 0 (success) and the session end.
inline constexpr int kUpdateFailedStatus = 1;
inline constexpr int kNoDisplayStatus = 2;

// Shows the update form as the main window and runs the message loop until it is
// closed; returns the loop's exit code. Empty when no form can be shown (no
// display).
using TRunUpdateForm = std::function<int()>;

// The start-up sequence; returns the exit status. A missing connection file is
// logged and raised.
int RunStartupSequence(TUpdateContext& context, const TRunUpdateForm& runUpdateForm);

}  // namespace olm
