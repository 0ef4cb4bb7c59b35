/*
 * Describes single files by name, size and last-write time, and compares two such descriptions. A
 * status read from disk becomes a search record in SearchRecOf, and the constructor that takes a
 * record converts its time to local time. Contents are read only when a CRC is asked for, and a
 * nonzero result is then kept in the object.
 */
#include "updater/engine/file_info.h"

#include <filesystem>

#include "common/crc32.h"
#include "common/strings.h"
#include "updater/engine/file_ops.h"

namespace olm {

bool UseCRCCompare = false;

namespace {

// Floor rounds towards the earlier millisecond on both sides of the epoch: -0.5 ms becomes -1 ms,
// where a plain duration cast would give 0.
TDateTime ToLocalMs(std::chrono::system_clock::time_point tp) {
  return FromSystemTime(std::chrono::floor<std::chrono::milliseconds>(tp));
}

}  // namespace

std::optional<TSearchRec> ReadSearchRec(const std::string& path) {
  platform::TFileStatus status;
  if (platform::StatusOf(path, status) || status.Kind != platform::TFileKind::Regular) return std::nullopt;
  return SearchRecOf(std::filesystem::path(path).filename().string(), status);
}

TSearchRec SearchRecOf(std::string name, const platform::TFileStatus& status) {
  return TSearchRec{std::move(name), static_cast<int64_t>(status.Size), status.LastWrite};
}

TFileInfo::TFileInfo(std::string fileName, std::string filePath, int64_t size, TDateTime fileTime)
    : FPath(std::move(filePath)), FFileName(std::move(fileName)), FDT(fileTime), FSize(size) {}

TFileInfo::TFileInfo(std::string path, const TSearchRec& rec)
    : FPath(std::move(path)), FFileName(rec.Name), FDT(ToLocalMs(rec.Time)), FSize(rec.Size) {}

TFileInfo::TFileInfo(const std::string& fullFileName) {
  const auto rec = ReadSearchRec(fullFileName);
  // An empty file takes the same exit as a missing one, so even its name and folder stay unset and
  // FullPath returns an empty string.
  if (!rec || rec->Size == 0) return;
  *this = TFileInfo(std::filesystem::path(fullFileName).parent_path().string(), *rec);
}

std::string TFileInfo::FullPath() const {
  if (FPath.empty()) return FFileName;
  // A folder such as "/" already ends in the delimiter; adding another would give "//a" instead of
  // "/a".
  if (FPath.back() == kPathDelim) return FPath + FFileName;
  return FPath + kPathDelim + FFileName;
}

uint32_t TFileInfo::CRC32() const {
  // Zero stands for "not computed yet", so a file that was gone is looked for again at the next
  // call.
  if (FCRC32 == 0) {
    if (const auto crc = RegularFileCRC32(FullPath())) FCRC32 = *crc;
  }
  return FCRC32;
}

bool TFileInfo::Equals(const TFileInfo* other) const {
  if (other == this) return true;
  if (!other || FSize != other->FSize || FDT != other->FDT) return false;
  return !UseCRCCompare || CRC32() == other->CRC32();
}

bool TFileInfo::CompareFilesEquals(const std::string& fileName1, const std::string& fileName2,
                                   bool useCRC) {
  if (fileName1.empty() || fileName2.empty()) return false;
  // The descriptions read the files themselves, so the check goes to the system too.
  IFileOps& ops = RealFileOps();
  if (!ops.FileExists(fileName1) || !ops.FileExists(fileName2)) return false;
  const TFileInfo first(fileName1);
  const TFileInfo second(fileName2);
  // Must be set before Equals, which reads it. The value stays after the return and governs later
  // Equals calls too.
  UseCRCCompare = useCRC;
  return first.Equals(&second);
}

}  // namespace olm
