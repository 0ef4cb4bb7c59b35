#pragma once
// The client's session with the application server: chooses the transport from
// the connection file, logs a user in and out with XML tasks, and forwards the
// server calls of the rest of the updater to the transport.
//
// States: uninitialized (no transport), initialized (transport, no session),
// active (a user is logged in). Init moves to initialized (closing an open
// session first), Open/OpenCert/OpenNoBody to active, Close back to initialized,
// Done to uninitialized.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/xml_node.h"
#include "updater/server/job_status.h"
#include "updater/server/nserver_data.h"
#include "updater/server/connection/server_connection.h"
#include "updater/server/server_job.h"

namespace olm {

inline constexpr char kNotInitializedText[] = "Server connection is not initialized";
inline constexpr char kNotActiveText[] = "Server connection not active";
inline constexpr char kAlreadyActiveText[] = "Server connection already active";
// The boot-log line of a failed logout, followed by the error's message.
inline constexpr char kLogoutErrorText[] = "NServer logout error: ";

// Answers to task texts that were sent ahead of the caller (the next piece of a
// file being downloaded).
class IAnswersAhead {
 public:
  virtual ~IAnswersAhead() = default;
  // The answer to `task` when it was sent ahead (waiting for it if needed); none
  // when it was not or when sending it failed.
  virtual std::optional<std::string> Take(const std::string& task) = 0;
};

// Owned by its creator; destroying it closes an open session without raising.
// Not locked: login, logout and Init run on the thread that calls them (the main
// thread). Job workers call ProcessJob, GetJobStatus, FetchJob and CancelJob on the
// same session while the main thread works; those only read the transport, which
// is thread-safe, and must not overlap Init or Done.
class TNServer {
 public:
  TNServer();
  ~TNServer();
  TNServer(const TNServer&) = delete;
  TNServer& operator=(const TNServer&) = delete;

  // ServerMode of section SERVER of `iniFile`, or of the merged connection
  // parameters when `iniFile` is null; upper-cased.
  static std::string GetServerMode(const TIniFile* iniFile);

  // Creates the transport that ServerMode names ("HTTP", else the CORBA connection
  // through the server-interface library) from `iniFile` or, when null, from the
  // merged connection parameters; then reads Interactive, ClientCompression and
  // ServerCompression ("TRUE" in any case is true; absent or empty is true).
  void Init(const TIniFile* iniFile = nullptr);
  // Done, then uses `intf`.
  void Init(INServerConnectionPtr intf);
  // Close(false), then releases the transport.
  void Done();

  // Each raises a plain Exception with kNotInitializedText, kNotActiveText or
  // kAlreadyActiveText.
  void CheckInit() const;
  void CheckActive() const;
  void CheckInactive() const;

  // Password login. Initializes from the connection parameters when needed. The
  // session check may ask the user whether to close the user's other session; "No"
  // raises EAbort. A failed login leaves the session initialized, not active.
  void Open(const std::string& userName, const std::string& password, int64_t budgetID,
            TDateTime workDate);
  // The same, changing the password to `newPassword` when it is not empty.
  void Open(const std::string& userName, const std::string& password,
            const std::string& newPassword, int64_t budgetID, TDateTime workDate);
  // Certificate login: the server verifies `certEncodedBlob` first; the user name
  // of the session is the one the server answers with.
  void OpenCert(const std::string& userName, const std::string& keyPhrase,
                const std::string& signedPhrase, const std::string& certSN,
                const std::string& certIssuerSN, const std::string& certFingerPrint,
                const std::string& certEncodedBlob, int64_t budgetID, TDateTime workDate);
  // Makes sure an anonymous session of "nobody" is open (another user's session is
  // closed first).
  void OpenNoBody();
  // Logs out; a failure of the logout is written to the boot log and raised only
  // with `raiseMode`. Nothing happens when no session is open.
  void Close(bool raiseMode);

  // The interactive lock: a counter, used from the main thread only, that keeps two
  // dialogs from asking the user about server errors at the same time.
  // AcquireInteractive takes the lock only when nobody holds it.
  bool AcquireInteractive();
  void DisableInteractive();
  void EnableInteractive();

  // Forwards to the transport; ProcessJob passes ClientCompression. A status
  // answer that is a server error result raises it as ENError. ProcessJob takes the
  // answer from the answers sent ahead when they hold one for `task`;
  // SendProcessJob always sends.
  std::string ProcessJob(const std::string& task);
  std::string SendProcessJob(const std::string& task);
  // Where ProcessJob looks first (null: nowhere). Set from the main thread while no
  // task runs; the caller keeps owning `ahead`.
  void SetAnswersAhead(IAnswersAhead* ahead) { FAnswersAhead.store(ahead); }
  int32_t StartJob(const std::string& task);
  bool CancelJob(int32_t jobID);
  TNServerJobStatus GetJobStatus(int32_t jobID);
  std::string FetchJob(int32_t jobID);

  // Creates a job for the task element `doc` (sent from the calling thread) and
  // runs it; `job` is set before the job starts.
  void ExecJob(const TXMLNode& doc, bool wait, TNServerJobResultProc resultProc,
               INServerJobPtr& job);

  // The field lists of a data provider.
  TNServerMetadata GetMetadata(const std::string& providerName);
  // Fetches rows of a data provider ("DATASETFETCH" task). The array arguments
  // travel as EncodeVarArray texts. Returns the cells as an array of fields, each
  // an array of rows; `header` and `deletedRecords` are one-dimensional arrays;
  // `dataVersion` is sent and replaced by the server's.
  TVariant Fetch(const std::string& providerName, const TVariant& paramNames,
                 const TVariant& paramValues, const TVariant& fields,
                 const TVariant& indexFieldNames, const TVariant& indexFieldValues, int32_t maxRows,
                 const TVariant& headFields, TVariant& header, bool& finished, double& dataVersion,
                 int32_t& recordCount, TVariant& deletedRecords);

  bool Initialized() const { return FIntf != nullptr; }
  bool Active() const { return FActive; }
  int64_t SessionID() const { return FSessionID; }
  const std::string& UserName() const { return FUserName; }
  int64_t Budget_ID() const { return FBudget_ID; }
  TDateTime WorkDate() const { return FWorkDate; }
  bool Interactive() const { return FInteractive; }
  void SetInteractive(bool value) { FInteractive = value; }
  bool ClientCompression() const { return FClientCompression; }
  bool ServerCompression() const { return FServerCompression; }
  int32_t InteractiveLockCount() const { return FInteractiveLockCount; }
  // Empty when not initialized, else the transport's mode ("HTTP" or "CORBA").
  std::string ConnectionMode() const;
  const INServerConnectionPtr& Intf() const { return FIntf; }

 private:
  // Steps of a login inside its guarded block; `userName` may be empty for a
  // certificate login, `subject` is what the session-check messages name.
  void CheckSessions(const std::string& login, const std::string& subject,
                     const std::string& certFingerPrint);
  // Runs a login-related task as a waited-for job and returns its result text; a
  // server error result goes through the error handlers and is raised unless one
  // of them asks for a redo.
  std::string ExecSessionTask(const TXMLNode& task);

  INServerConnectionPtr FIntf;
  int64_t FSessionID = 0;
  bool FActive = false;
  std::string FUserName;
  int64_t FBudget_ID = 0;
  TDateTime FWorkDate;
  bool FInteractive = false;
  int32_t FInteractiveLockCount = 0;
  bool FClientCompression = true;
  bool FServerCompression = true;
  std::atomic<IAnswersAhead*> FAnswersAhead{nullptr};
};

// The process-wide session of the updater: created on first use, freed at exit.
// Main thread only.
TNServer& DefaultServer();
// Puts `server` in place of the process-wide session (null restores the built-in
// one) and returns the session used before. The caller keeps owning `server` and
// must restore the previous session before freeing it (the update-server switch).
TNServer* ReplaceDefaultServer(TNServer* server);

// The message of `error` for the user: Msg of an ENError, otherwise what().
std::string ExceptionText(const std::exception& error);

}  // namespace olm
