#pragma once
// One update from start to end: wait for the client that started the updater to
// exit, pick the engine that the effective update kind calls for, update the
// client's required components except the updater itself, report the outcome and,
// in unattended mode ("/UPDATEMODE"), start the client again.
//
// Threads: main thread only.

#include "updater/engine/update_context.h"

namespace olm {

inline constexpr const char* kUpdateFailedText = "Ошибка в процессе обновления. ";
inline constexpr const char* kUpdateDoneText = "Процесс обновления завершен";
inline constexpr const char* kRootProcessTimeoutText =
    "Не дождались завершения родительского процесса";
inline constexpr const char* kWaitClientText = "Ожидание завершения клиента";

// Runs one update; `showMessage` (a run from the form) shows the completion
// message. An error is logged and shown; in unattended mode the client is then
// started again and false returned, otherwise the error is raised again. When the
// user's session ends during the update, the update is rolled back and false
// returned without a message or a restart.
bool RunUpdateController(TUpdateContext& context, bool showMessage);

// Whether the user's session is ending (SIGTERM or SIGHUP has arrived): work in
// progress stops, is rolled back, and nothing new starts.
bool SessionEnding();

// Waits (about 100 s at most, a progress window meanwhile) for the process named by
// "/ROOTPROCESS" to end; raises kRootProcessTimeoutText when it does not, and the
// silent EAbort as soon as the session ends.
void WaitForRootProcess(const TUpdateContext& context);

// Starts the client program of the client folder again with our switches, without
// "/UPDATEMODE" and with "/AFTERUPDATE" last, once no other client instance runs
// (waiting up to about ten seconds).
void RestartClient(TUpdateContext& context);

}  // namespace olm
