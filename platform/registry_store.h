#pragma once
// What TRegistry needs of the system's registry under one root key: keys found or
// created by path below a key, their subkeys and typed values. On Windows the
// system's registry; on POSIX the hive file of platform/posix/registry_hive.h.
//
// Threads: one store is used by one thread at a time; the data behind it is shared
// with every other store and process, each change committed on its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_types.h"

namespace olm::platform {

class IRegistryStore {
 public:
  virtual ~IRegistryStore() = default;

  // The key at `segments` below `base`; nullopt when it does not exist.
  virtual std::optional<TKeyId> FindKey(TKeyId base, const std::vector<std::string>& segments) = 0;
  // Same, creating missing keys. Raises when a name is invalid or `base` was deleted.
  virtual TKeyId CreateKey(TKeyId base, const std::vector<std::string>& segments) = 0;
  // Deletes the key with all its subkeys and values; false when it does not exist.
  // The root key cannot be deleted (false).
  virtual bool DeleteKey(TKeyId base, const std::vector<std::string>& segments) = 0;
  // Copies the source key's values and subkeys, recursively, into the destination,
  // which is created when missing; values of the same name are replaced. On any
  // failure nothing is changed. False when the source is missing; raises when the
  // destination lies inside the source.
  virtual bool CopyKey(TKeyId srcBase, const std::vector<std::string>& source, TKeyId dstBase,
                       const std::vector<std::string>& dest, const TCopyKeyProgress& progress = {}) = 0;
  // Subkey names in case-insensitive order, as stored.
  virtual std::vector<std::string> SubKeyNames(TKeyId key) = 0;
  // Values in the order the store keeps them.
  virtual std::vector<TRegValue> Values(TKeyId key) = 0;
  virtual std::optional<TRegValue> GetValue(TKeyId key, std::string_view name) = 0;
  // Creates or replaces a value.
  virtual void SetValue(TKeyId key, std::string_view name, TRegDataType type, std::string_view data) = 0;
  virtual bool DeleteValue(TKeyId key, std::string_view name) = 0;
};

// The store of `root` on this system. Opens nothing yet: the first use does.
std::unique_ptr<IRegistryStore> OpenRegistryStore(TRootKey root);

}  // namespace olm::platform
