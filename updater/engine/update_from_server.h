#pragma once
// The update from the application server: the engine sends the server a manifest
// of the local files of the chosen resources ("compare_files"), receives the files
// to copy and to delete, downloads each file to copy in pieces ("get_file") and
// applies the changes through the update transaction. When the server names a
// separate update server, every task of the update goes there.
//
// Threads: main thread only. Created for one update and released afterwards.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/xml_node.h"
#include "updater/engine/update_engine.h"

namespace olm {

class TNServer;
class TGetFileAhead;
class TDownloadCache;
class IWriteFile;
struct TJournalEntry;

class TUpdateFromServer : public TUpdateEngine {
 public:
  explicit TUpdateFromServer(const TUpdateContext& context);
  ~TUpdateFromServer() override;

  // Opens a session on the update server when the parameters name one; the
  // update's tasks go there instead of the context's server.
  void BeginUpdate() override;
  // Closes and frees the update-server session (also after a failure).
  void EndUpdate() override;
  // Asks "compare_files" for the default resources; true when anything differs.
  bool NeedsUpdate() override;
  // Copies and deletes what "compare_files" lists, all or nothing, recorded in the
  // update journal before the first change. Raises ENError for a server error
  // result, a malformed answer, a name that leaves the client folder (checked for
  // every name before anything changes), a file whose content does not match its
  // announced CRC, or a file that cannot be replaced; every change is rolled back
  // first, staged files are removed, and whole downloads are kept in the download
  // cache for the next run.
  void DoUpdate(const std::vector<std::string>& names) override;

  // The "compare_files" request for `names`: every local file of the resources'
  // masks with its relative name, size, local time and CRC, then the names. Raises
  // ENError when the client folder does not exist.
  std::string CompareFilesRequest(const std::vector<std::string>& names) const;

 private:
  // One "FILE" element of the answer, resolved before anything changes.
  struct TStep {
    enum class TAction { Copy, Delete, Other };
    TAction Action = TAction::Other;
    std::string Name;    // as the server wrote it
    std::string Resolved;  // native path of Name in the client folder
    std::string Target;    // native; a copy's local target (see the server library)
    uint32_t Crc = 0;    // copy: announced CRC, 0 for none
    bool HadPrevious = false;  // copy: the local target existed
  };

  // Sends "compare_files" and returns the answer's root element (warnings and
  // hints shown and removed).
  TXMLNode CompareFiles(const std::vector<std::string>& names);
  std::vector<TStep> PlanSteps(const std::vector<TXMLNode>& items) const;
  std::vector<TJournalEntry> JournalPlan(const std::vector<TStep>& steps) const;
  std::vector<std::string> DownloadPlan(const std::vector<TStep>& steps) const;
  // A native path of the client folder relative to it.
  std::string RelativeName(const std::string& target) const;
  // `ahead` is told where the download begins.
  void DownloadFile(const TStep& step, TGetFileAhead& ahead);
  // What a download gave: the last answer's time and the CRC of the bytes written.
  struct TFetched {
    TDateTime Time;
    uint32_t Crc = 0;
    std::string Head;  // the first kHeadSize bytes (fewer in a shorter file)
  };
  static constexpr std::size_t kHeadSize = 4;  // enough to tell a program
  // Fetches `name` piece by piece into `staged`.
  TFetched FetchPieces(const std::string& name, const std::string& staged);
  void WritePiece(IWriteFile& file, std::string_view bytes, int64_t offset, const std::string& name,
                  const std::string& staged);

  // The session the update's tasks go to.
  TNServer& Server() const;

  std::unique_ptr<TNServer> FUpdateServer;
  std::unique_ptr<TDownloadCache> FCache;
};

// --- pieces of the "compare_files" wire format, public for tests ---

// "2026-12-16T10:20:30.045"; exactly midnight gives the date alone.
std::string ManifestTimeText(TDateTime time);
// The "CRC" of a "copy" item: decimal, taken modulo 2^32; missing or not a number
// gives 0.
uint32_t ParseAnnouncedCrc(const std::string& text);
// Raises ENError when `name` from the server could lead outside the client folder:
// a ".." segment, a drive ("C:"), a UNC or device prefix, an absolute POSIX path.
// One leading "\" is allowed (it is joined with one "\").
void CheckServerFileName(const std::string& name);

}  // namespace olm
