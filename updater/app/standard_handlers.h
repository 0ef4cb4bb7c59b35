#pragma once
// The updater's server error handlers, registered at start before any job runs: a
// lost connection asks whether to try again, server code 8 closes the main window,
// and the default handler offers to ignore an ignorable error through the error
// dialog and to run the job again. Each shows something only when it can take the
// session's interactive lock, so that two failing jobs never stack two dialogs.
//
// Threads: main thread only (the job runner hands finished jobs to it).

namespace olm {

inline constexpr const char* kLostConnectionQuestion =
    "Нет соединения с сервером приложений.\r\rПопробовать восстановить?";

void RegisterStandardHandlers();

}  // namespace olm
