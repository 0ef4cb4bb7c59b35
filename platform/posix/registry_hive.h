#pragma once
// The registry store of POSIX systems: one SQLite file ("hive") per root key, holding a tree of keys
// with typed values. Key and value names compare without regard to case; the
// spelling given when a name was first written is kept for display.
//
// Threading: a THive object (one database connection) is used by one thread at a
// time. The hive file itself is shared by any number of objects and processes: every
// change is a write transaction of its own (BEGIN IMMEDIATE, waiting while another
// writer holds the file), readers see committed data only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

struct sqlite3;

namespace olm::platform {

// The hive file of `root` (OLM_REGISTRY_DIR, else the XDG configuration folder for
// HKEY_CURRENT_USER and /etc/olm/registry for HKEY_LOCAL_MACHINE).
std::filesystem::path HiveFile(TRootKey root);

class THive final : public IRegistryStore {
 public:
  // Nothing is opened yet: the file is created by the first change. Until then the
  // hive reads as holding only an empty root key.
  explicit THive(std::filesystem::path file);
  ~THive() override;
  THive(const THive&) = delete;
  THive& operator=(const THive&) = delete;

  const std::filesystem::path& File() const { return FFile; }

  // The key at `segments` below `base`; nullopt when it does not exist.
  std::optional<TKeyId> FindKey(TKeyId base, const std::vector<std::string>& segments) override;
  // Same, creating missing keys. Raises when a name is invalid or `base` was deleted.
  TKeyId CreateKey(TKeyId base, const std::vector<std::string>& segments) override;
  // Deletes the key with all its subkeys and values; false when it does not exist.
  // The root key cannot be deleted (false).
  bool DeleteKey(TKeyId base, const std::vector<std::string>& segments) override;
  // Copies the source key's values and subkeys, recursively, into the destination,
  // which is created when missing; values of the same name are replaced. One
  // transaction: on any failure nothing is changed. False when the source is missing;
  // raises when the destination lies inside the source.
  bool CopyKey(TKeyId srcBase, const std::vector<std::string>& source, TKeyId dstBase,
               const std::vector<std::string>& dest, const TCopyKeyProgress& progress = {}) override;

  // Subkey names in case-insensitive order, as stored.
  std::vector<std::string> SubKeyNames(TKeyId key) override;
  // Values in the order they were first written.
  std::vector<TRegValue> Values(TKeyId key) override;
  std::optional<TRegValue> GetValue(TKeyId key, std::string_view name) override;
  // Creates or replaces a value (a replaced value keeps its first spelling).
  void SetValue(TKeyId key, std::string_view name, TRegDataType type, std::string_view data) override;
  bool DeleteValue(TKeyId key, std::string_view name) override;

 private:
  class TStatement;
  class TTransaction;

  sqlite3* ReadConnection();   // nullptr while the file does not exist
  sqlite3* WriteConnection();  // creates the file and its schema when needed
  void Connect();
  void InitSchema();
  [[noreturn]] void Fail(std::string_view what) const;

  std::optional<TKeyId> FindChild(TKeyId parent, std::string_view name);
  TKeyId CreateChild(TKeyId parent, std::string_view name);
  TKeyId CreatePath(TKeyId base, const std::vector<std::string>& segments);
  int KeyDepth(TKeyId key);
  bool IsInside(TKeyId key, TKeyId ancestor);
  void CopyTree(TKeyId src, TKeyId dst, int dstDepth, const std::string& relativePath,
                const TCopyKeyProgress& progress);

  std::filesystem::path FFile;
  sqlite3* FDb = nullptr;
};

}  // namespace olm::platform
