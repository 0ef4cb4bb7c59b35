#include "standins/appserver/client_update_tasks.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <future>
#include <map>
#include <system_error>

#include "common/crc32.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "common/base64.h"
#include "standins/appserver/server_errors.h"
#include "standins/appserver/time_text.h"

namespace olm::appserver {

namespace {

constexpr int64_t kDefaultPiece = 100000;
// The largest piece served whatever "max_size" asks: a piece is held in memory
// two and a half times over (bytes, Base64, answer), so one request for a whole
// large file must not take gigabytes. The client asks for 100,000 bytes.
constexpr int64_t kLargestPiece = 8 << 20;
constexpr double kTimeTolerance = 2.0 / 86400.0;  // two seconds, in days

// One "FILE" item of the client's manifest.
struct TManifestEntry {
  std::string Name;
  std::string Size, Time, Crc;
};

std::string StripLeadingDelims(std::string_view name) {
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  return std::string(name);
}

std::string NameKey(std::string_view name) { return platform::FoldText(StripLeadingDelims(name)); }

// Whether the piece read from `start` reaches the end of its file.
bool IsLastPiece(uint64_t start, const TPiece& piece) { return start + piece.Bytes.size() >= piece.Size; }

std::optional<int64_t> ParseInt(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first direct child named `name`; a null node when there is none.
TXMLNode ChildNamed(const TXMLNode& node, const char* name) {
  TXMLNode child;
  FindChild(node, name, child);
  return child;
}

std::map<std::string, TManifestEntry> ReadManifest(const TXMLNode& task) {
  std::map<std::string, TManifestEntry> manifest;
  const TXMLNode container = ChildNamed(task, "FILE");
  if (container.IsNull()) return manifest;
  for (const TXMLNode& item : ChildElements(container)) {
    TManifestEntry entry{AttrText(item, "NAME"), AttrText(item, "SIZE"), AttrText(item, "TIME"),
                         AttrText(item, "CRC")};
    manifest[NameKey(entry.Name)] = std::move(entry);
  }
  return manifest;
}

// The files of the reference folder, listed on a thread of their own so that the
// caller reads the client's list meanwhile (both grow with the number of files,
// and the client waits for the answer); in the caller's thread when no thread can
// be started.
std::future<std::vector<TPublishedFile>> ListBeside(const TReferenceFolder& reference,
                                                    const std::vector<std::string>& masks) {
  const auto list = [&reference, masks] { return reference.List(masks); };
  try {
    return std::async(std::launch::async, list);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, list);
  }
}

std::vector<std::string> ReadResourceNames(const TXMLNode& task) {
  std::vector<std::string> names;
  const TXMLNode container = ChildNamed(task, "RESOURCE");
  if (container.IsNull()) return names;
  for (const TXMLNode& item : ChildElements(container)) names.push_back(AttrText(item, "NAME"));
  return names;
}

bool TimesDiffer(const TManifestEntry& entry, const TPublishedFile& file) {
  const std::optional<TDateTime> clientTime = ParseTimeText(entry.Time);
  return !clientTime || std::fabs(clientTime->Value - FileTimeOf(file.Status).Value) > kTimeTolerance;
}

bool NeedsCopy(const TManifestEntry* entry, const TPublishedFile& file, uint32_t crc,
               bool compareTime) {
  if (!entry) return true;
  if (ParseInt(entry->Size) != static_cast<int64_t>(file.Size)) return true;
  if (ParseInt(entry->Crc) != static_cast<int64_t>(crc)) return true;
  return compareTime && TimesDiffer(*entry, file);
}

void AppendItem(const TXMLNode& list, const char* action, const std::string& name,
                const std::optional<uint32_t>& crc) {
  const TXMLNode item = list.AppendChild("FILE");
  item.SetAttribute("action", action);
  item.SetAttribute("NAME", name);
  if (crc) item.SetAttribute("CRC", std::to_string(*crc));
}

std::string ReadRange(const std::filesystem::path& path, uint64_t offset, uint64_t count) {
  std::string bytes;
  if (platform::ReadFileRange(path.string(), offset, static_cast<size_t>(count), bytes))
    throw ETaskError(kCodeNoFile, "Файл недоступен: " + path.filename().string());
  return bytes;
}

}  // namespace

std::string WriteOutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "&#13;";
    else if (c == '\n')
      out += "&#10;";
    else
      out += c;
  }
  return out;
}

TXMLNode TClientUpdateTasks::Run(const TXMLNode& task, const TTaskCall&) {
  const std::string action = ActionOf(task);
  if (action == "get_resource_description") return ResourceDescription(task);
  if (action == "compare_files") return CompareFiles(task);
  if (action == "get_file") return GetFile(task);
  UnknownAction(task);
}

TXMLNode TClientUpdateTasks::ResourceDescription(const TXMLNode& task) const {
  const TUpdateConfig& update = FState.Config.Update;
  const TXMLNode result = NewResultFor(task);
  if (!update.Resources.empty())
    result.SetAttribute("client_resource_description", ResourceListXml(update.Resources));
  for (const auto& [name, value] : update.Attributes)
    result.SetAttribute(name, name == "client_resource_description" ? WriteOutLineBreaks(value)
                                                                     : value);
  if (!update.UpdaterParams.empty())
    result.AppendChild("client_updater_params").SetText(update.UpdaterParams);
  return result;
}

TXMLNode TClientUpdateTasks::CompareFiles(const TXMLNode& task) const {
  const TUpdateConfig& update = FState.Config.Update;
  const std::vector<std::string> masks = FState.Reference.MasksOf(ReadResourceNames(task));
  std::future<std::vector<TPublishedFile>> listing = ListBeside(FState.Reference, masks);
  std::map<std::string, TManifestEntry> manifest = ReadManifest(task);
  const std::string prefix = update.LeadingBackslash ? "\\" : "";
  const TXMLNode result = NewResultFor(task);
  const TXMLNode list = result.AppendChild("FILES");
  for (const TPublishedFile& file : listing.get()) {
    const auto entry = manifest.find(NameKey(file.Name));
    const uint32_t crc = FCrcs.Of(file.Path, file.Status);
    if (NeedsCopy(entry == manifest.end() ? nullptr : &entry->second, file, crc,
                  update.CompareTime))
      AppendItem(list, "copy", prefix + file.Name, crc);
    if (entry != manifest.end()) manifest.erase(entry);
  }
  for (const auto& [key, entry] : manifest) {
    const bool published = std::any_of(masks.begin(), masks.end(), [&](const std::string& mask) {
      return MatchesMask(StripLeadingDelims(entry.Name), mask);
    });
    if (published) AppendItem(list, "delete", prefix + StripLeadingDelims(entry.Name), std::nullopt);
  }
  return result;
}

TPiece TClientUpdateTasks::ReadPiece(const std::string& name, uint64_t offset, uint64_t limit) const {
  TPiece piece;
  if (std::optional<std::string> extra = FState.ExtraFiles.Get(name)) {
    piece.Size = extra->size();
    piece.Time = Now();
    if (offset < extra->size()) piece.Bytes = extra->substr(offset, limit);
    return piece;
  }
  // Most names are written as the files lie: one walk opens them, without the
  // search by letter case and the checks of where links lead.
  if (std::optional<TOpenedFile> file = FState.Reference.OpenExact(name)) {
    piece.Size = file->Status.Size;
    piece.Time = FileTimeOf(file->Status);
    if (offset < piece.Size &&
        platform::ReadRangeOf(file->Fd, offset, static_cast<size_t>(std::min(limit, piece.Size - offset)), piece.Bytes))
      throw ETaskError(kCodeNoFile, "Файл недоступен: " + name.substr(name.find_last_of("\\/") + 1));
    return piece;
  }
  const std::optional<std::filesystem::path> path = FState.Reference.Resolve(name);
  if (!path) throw ETaskError(kCodeNoFile, "Файл не найден: " + name);
  // One status for the size and the time.
  platform::TFileStatus status;
  if (const std::error_code ec = platform::StatusOf(path->string(), status))
    throw std::filesystem::filesystem_error("cannot get file size", *path, ec);
  piece.Size = status.Size;
  piece.Time = FileTimeOf(status);
  if (offset < piece.Size) piece.Bytes = ReadRange(*path, offset, std::min(limit, piece.Size - offset));
  return piece;
}

TPiece TClientUpdateTasks::RequestedPiece(const TXMLNode& task, uint64_t& start) const {
  const std::optional<int64_t> offset = ParseInt(AttrText(task, "offset"));
  if (!offset || *offset < 0)
    throw ETaskError(kCodeBadRequest, "Неверное смещение: " + AttrText(task, "offset"));
  int64_t limit = ParseInt(AttrText(task, "max_size")).value_or(kDefaultPiece);
  if (limit <= 0) limit = kDefaultPiece;
  limit = std::min(limit, kLargestPiece);
  if (FState.Config.Update.PieceSize > 0) limit = std::min(limit, FState.Config.Update.PieceSize);

  start = static_cast<uint64_t>(*offset);
  TPiece piece = ReadPiece(AttrText(task, "file_name"), start, static_cast<uint64_t>(limit));
  if (start > piece.Size)
    throw ETaskError(kCodeBadRequest, "Смещение за концом файла: " + std::to_string(start));
  return piece;
}

TXMLNode TClientUpdateTasks::GetFile(const TXMLNode& task) const {
  uint64_t start = 0;
  const TPiece piece = RequestedPiece(task, start);
  const TXMLNode result = NewResultFor(task);
  result.SetAttribute("part_size", std::to_string(piece.Bytes.size()));
  result.SetAttribute("finished", IsLastPiece(start, piece) ? "1" : "0");
  result.SetAttribute("time", TimeText(piece.Time));
  result.AppendChild("FILE").SetText(EncodeBase64(piece.Bytes));
  return result;
}

// The text GetFile's document prints as, written at once: its attribute values
// are digits and a time stamp, the element's text Base64, none of which XML
// escapes; the root is named like the task, whose name came from a parsed
// document.
std::string TClientUpdateTasks::GetFileText(const TXMLNode& task) const {
  uint64_t start = 0;
  const TPiece piece = RequestedPiece(task, start);
  const std::string name = task.Name();
  std::string text;
  text.reserve(2 * name.size() + 128 + 4 * ((piece.Bytes.size() + 2) / 3));
  text += '<';
  text += name;
  text += " part_size=\"" + std::to_string(piece.Bytes.size()) + "\" finished=\"";
  text += IsLastPiece(start, piece) ? '1' : '0';
  text += "\" time=\"" + TimeText(piece.Time) + "\"";
  if (piece.Bytes.empty()) {
    text += "><FILE/></";
  } else {
    text += "><FILE>";
    AppendBase64(text, piece.Bytes);
    text += "</FILE></";
  }
  text += name;
  text += '>';
  return text;
}

std::optional<std::string> TClientUpdateTasks::RunToText(const TXMLNode& task, const TTaskCall&) {
  if (ActionOf(task) == "get_file") return GetFileText(task);
  return std::nullopt;
}

}  // namespace olm::appserver
