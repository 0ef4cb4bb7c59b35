/*
 * Translates typed reads and writes into the raw bytes that an IRegistryStore keeps under one root
 * key. A path goes through Resolve, which yields a base key and segments for the store to find,
 * create, delete or copy; values are addressed through the current key that OpenKey selects. Typed
 * reads pass through ReadValue, which checks key, right, presence and type before the caller
 * checks the length and decodes. Typed and raw writes end in PutData. The current key's id and
 * path change together and belong to the store of FRootKey.
 */
#include "platform/registry.h"

#include <bit>
#include <cstring>

namespace olm::platform {

namespace {

// Shifting rather than copying memory makes the layout independent of the host's byte order:
// 0x0102 in 4 bytes gives 02 01 00 00. `bytes` must not exceed 8, since a shift by 64 or more is
// undefined.
std::string PackLE(std::uint64_t value, int bytes) {
  std::string data(static_cast<std::size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return data;
}

// Starts at the last, most significant byte, so 02 01 00 00 gives 0x0102. The unsigned char cast
// keeps a byte such as 0xFF from being sign-extended over the bits already gathered. Integer and
// float readers check the length first, because bytes beyond eight would push the high ones out.
std::uint64_t UnpackLE(const std::string& data) {
  std::uint64_t value = 0;
  for (std::size_t i = data.size(); i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

std::string JoinPath(std::string path, const std::vector<std::string>& segments) {
  for (const std::string& segment : segments) {
    // No separator goes before the first segment of an empty path, so the result has no leading
    // backslash.
    if (!path.empty()) path += '\\';
    path += segment;
  }
  return path;
}

[[noreturn]] void ReadError(std::string_view name, std::string_view why = {}) {
  throw ERegistryException("Failed to get data for '" + std::string(name) + "'" + std::string(why));
}

[[noreturn]] void TypeError(std::string_view name) {
  throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
}

}  // namespace

TRegistry::TRegistry(std::uint32_t access) : FAccess(access) {}

TRegistry::~TRegistry() = default;
TRegistry::TRegistry(TRegistry&&) noexcept = default;
TRegistry& TRegistry::operator=(TRegistry&&) noexcept = default;

void TRegistry::SetRootKey(TRootKey root) {
  // A key id has meaning only in its own root's store, so it is dropped before the root changes.
  CloseKey();
  FRootKey = root;
}

IRegistryStore& TRegistry::Store() {
  // Each root has its own slot, and a store once opened stays there, so switching back to a root
  // reuses it. If opening throws, the slot stays null and the next call tries again.
  std::unique_ptr<IRegistryStore>& store = FStores[FRootKey == TRootKey::LocalMachine ? 1 : 0];
  if (!store) store = OpenRegistryStore(FRootKey);
  return *store;
}

TRegistry::TKeyRef TRegistry::Resolve(std::string_view key) const {
  TKeyRef ref;
  // The leading backslash has to be tested here because SplitKeyPath drops it. With a key open,
  // "A\B" starts at that key and "\A\B" at RootKeyId, both with segments A and B; an empty path
  // names the base itself.
  ref.FromCurrent = FCurrentKey && !key.starts_with('\\');
  if (ref.FromCurrent) ref.Base = *FCurrentKey;
  ref.Segments = SplitKeyPath(key);
  return ref;
}

void TRegistry::RequireRight(std::uint32_t right, const char* purpose) const {
  // Every bit of `right` must be present. KEY_READ (0x20019) passes for KEY_ENUMERATE_SUB_KEYS
  // (0x0008) but fails for KEY_SET_VALUE (0x0002).
  if ((FAccess & right) != right)
    throw ERegistryException(
        std::string("Access denied: the registry key '") + RootKeyName(FRootKey) +
        (FCurrentPath.empty() ? "" : "\\" + FCurrentPath) + "' is not open for " + purpose);
}

// ---------------------------------------------------------------------------------
// Keys

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  const TKeyRef ref = Resolve(key);
  const std::optional<TKeyId> id =
      canCreate ? std::optional<TKeyId>(Store().CreateKey(ref.Base, ref.Segments))
                : Store().FindKey(ref.Base, ref.Segments);
  if (!id) return false;
  // Built before CloseKey, which clears the FCurrentPath it extends: with "Software" open, "A\B"
  // gives "Software\A\B", while "\A" gives "A". The segments keep the caller's spelling, which may
  // differ in case from the stored names.
  std::string path = JoinPath(ref.FromCurrent ? FCurrentPath : std::string(), ref.Segments);
  CloseKey();
  FCurrentKey = id;
  FCurrentPath = std::move(path);
  return true;
}

// Only forgets the id and path; the store remains open in FStores for the next key.
void TRegistry::CloseKey() {
  FCurrentKey.reset();
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(std::string_view key) {
  const TKeyRef ref = Resolve(key);
  return Store().FindKey(ref.Base, ref.Segments).has_value();
}

bool TRegistry::DeleteKey(std::string_view key) {
  const TKeyRef ref = Resolve(key);
  return Store().DeleteKey(ref.Base, ref.Segments);
}

bool TRegistry::CopyKey(std::string_view source, std::string_view dest,
                        const TCopyKeyProgress& progress) {
  // Both paths are resolved separately, so one may be relative and the other absolute, but they
  // share one store: a copy stays under the same root key.
  const TKeyRef from = Resolve(source);
  const TKeyRef to = Resolve(dest);
  return Store().CopyKey(from.Base, from.Segments, to.Base, to.Segments, progress);
}

std::vector<std::string> TRegistry::GetKeyNames() {
  // Tested before the right, so without an open key the result is empty whatever the access mask.
  if (!FCurrentKey) return {};
  RequireRight(KEY_ENUMERATE_SUB_KEYS, "listing subkeys");
  return Store().SubKeyNames(*FCurrentKey);
}

std::vector<std::string> TRegistry::GetValueNames() {
  if (!FCurrentKey) return {};
  RequireRight(KEY_QUERY_VALUE, "reading values");
  std::vector<std::string> names;
  for (TRegValue& value : Store().Values(*FCurrentKey)) names.push_back(std::move(value.Name));
  return names;
}

// ---------------------------------------------------------------------------------
// Values

std::optional<TRegDataInfo> TRegistry::GetDataInfo(std::string_view name) {
  // No open key and no such value both give nullopt, which ValueExists, GetDataType and
  // GetDataSize turn into false, Unknown and -1.
  if (!FCurrentKey) return std::nullopt;
  RequireRight(KEY_QUERY_VALUE, "reading values");
  const std::optional<TRegValue> value = Store().GetValue(*FCurrentKey, name);
  if (!value) return std::nullopt;
  return TRegDataInfo{value->Type, value->Data.size()};
}

bool TRegistry::ValueExists(std::string_view name) { return GetDataInfo(name).has_value(); }

TRegDataType TRegistry::GetDataType(std::string_view name) {
  const std::optional<TRegDataInfo> info = GetDataInfo(name);
  // A stored value of type 0 also gives Unknown; ValueExists tells the two cases apart.
  return info ? info->RegData : TRegDataType::Unknown;
}

std::int64_t TRegistry::GetDataSize(std::string_view name) {
  const std::optional<TRegDataInfo> info = GetDataInfo(name);
  // An existing value without data gives 0, so -1 stays distinct.
  return info ? static_cast<std::int64_t>(info->DataSize) : -1;
}

bool TRegistry::DeleteValue(std::string_view name) {
  if (!FCurrentKey) return false;
  RequireRight(KEY_SET_VALUE, "writing values");
  return Store().DeleteValue(*FCurrentKey, name);
}

TRegValue TRegistry::ReadValue(std::string_view name, TRegDataType type, TRegDataType alternative) {
  if (!FCurrentKey) ReadError(name, ": no registry key is open");
  RequireRight(KEY_QUERY_VALUE, "reading values");
  std::optional<TRegValue> value = Store().GetValue(*FCurrentKey, name);
  if (!value) ReadError(name);
  // Unknown as `alternative` means that there is none. Without that test, a stored value of type 0
  // would match the default argument and pass as any requested type.
  if (value->Type != type && (alternative == TRegDataType::Unknown || value->Type != alternative))
    TypeError(name);
  return std::move(*value);
}

std::int32_t TRegistry::ReadInteger(std::string_view name) {
  const TRegValue value = ReadValue(name, TRegDataType::Integer);
  // The type does not guarantee the length, since WriteRawValue stores data of any size under any
  // type. The bytes FF FF FF FF then decode to 0xFFFFFFFF and become -1.
  if (value.Data.size() != 4) TypeError(name);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(UnpackLE(value.Data)));
}

bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

std::int64_t TRegistry::ReadInt64(std::string_view name) {
  const TRegValue value = ReadValue(name, TRegDataType::Int64);
  if (value.Data.size() != 8) TypeError(name);
  return static_cast<std::int64_t>(UnpackLE(value.Data));
}

std::string TRegistry::ReadString(std::string_view name) {
  // A missing value or closed key gives Unknown here and falls through to ReadValue, which raises
  // the error.
  if (GetDataType(name) == TRegDataType::MultiString) {
    std::string text;
    // An empty `text` can stand for "first item" because UnpackMultiString yields no empty
    // strings: "a" and "b" become "a", line feed, "b".
    for (const std::string& item : ReadMultiString(name)) text += (text.empty() ? "" : "\n") + item;
    return text;
  }
  return ReadValue(name, TRegDataType::String, TRegDataType::ExpandString).Data;
}

std::vector<std::string> TRegistry::ReadMultiString(std::string_view name) {
  return UnpackMultiString(ReadValue(name, TRegDataType::MultiString).Data);
}

std::optional<TRegValue> TRegistry::ReadRawValue(std::string_view name) {
  // Unlike ReadValue, a closed key is reported as a missing value and not raised.
  if (!FCurrentKey) return std::nullopt;
  RequireRight(KEY_QUERY_VALUE, "reading values");
  return Store().GetValue(*FCurrentKey, name);
}

double TRegistry::ReadFloat(std::string_view name) {
  const TRegValue value = ReadValue(name, TRegDataType::Binary);
  if (value.Data.size() != sizeof(double)) TypeError(name);
  return std::bit_cast<double>(UnpackLE(value.Data));
}

double TRegistry::ReadDateTime(std::string_view name) { return ReadFloat(name); }

std::vector<std::uint8_t> TRegistry::ReadBinaryData(std::string_view name) {
  const TRegValue value = ReadValue(name, TRegDataType::Binary);
  return {value.Data.begin(), value.Data.end()};
}

std::size_t TRegistry::ReadBinaryData(std::string_view name, void* buffer, std::size_t bufSize) {
  const TRegValue value = ReadValue(name, TRegDataType::Binary);
  // Checked before copying, so a buffer that is too small is left untouched.
  if (value.Data.size() > bufSize)
    ReadError(name, ": the value holds " + std::to_string(value.Data.size()) +
                        " bytes, more than the buffer's " + std::to_string(bufSize));
  // An empty value skips memcpy, which must not be given a null pointer even for zero bytes.
  if (!value.Data.empty()) std::memcpy(buffer, value.Data.data(), value.Data.size());
  return value.Data.size();
}

void TRegistry::PutData(std::string_view name, TRegDataType type, std::string data) {
  if (!FCurrentKey)
    throw ERegistryException("Failed to set data for '" + std::string(name) +
                             "': no registry key is open");
  RequireRight(KEY_SET_VALUE, "writing values");
  Store().SetValue(*FCurrentKey, name, type, data);
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  PutData(name, TRegDataType::Integer, PackLE(static_cast<std::uint32_t>(value), 4));
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteInt64(std::string_view name, std::int64_t value) {
  PutData(name, TRegDataType::Int64, PackLE(static_cast<std::uint64_t>(value), 8));
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  CheckTextData(name, value);
  PutData(name, TRegDataType::String, std::string(value));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  CheckTextData(name, value);
  PutData(name, TRegDataType::ExpandString, std::string(value));
}

void TRegistry::WriteFloat(std::string_view name, double value) {
  // The double's bit pattern is stored, so ReadFloat restores it exactly: 1.0 becomes 00 00 00 00
  // 00 00 F0 3F.
  PutData(name, TRegDataType::Binary, PackLE(std::bit_cast<std::uint64_t>(value), 8));
}

void TRegistry::WriteMultiString(std::string_view name, const std::vector<std::string>& strings) {
  const std::string data = PackMultiString(strings);
  // One check of the packed data covers every string: the NUL between them keeps a character cut
  // off at the end of one string from being completed by the next.
  CheckTextData(name, data);
  PutData(name, TRegDataType::MultiString, data);
}

void TRegistry::WriteRawValue(std::string_view name, TRegDataType type, std::string_view data) {
  // Only the three text types are checked; other types, unnamed numbers included, are stored as
  // given.
  if (type == TRegDataType::String || type == TRegDataType::ExpandString ||
      type == TRegDataType::MultiString)
    CheckTextData(name, data);
  PutData(name, type, std::string(data));
}

void TRegistry::WriteDateTime(std::string_view name, double value) { WriteFloat(name, value); }

void TRegistry::WriteBinaryData(std::string_view name, const void* buffer, std::size_t bufSize) {
  PutData(name, TRegDataType::Binary,
          bufSize ? std::string(static_cast<const char*>(buffer), bufSize) : std::string());
}

}  // namespace olm::platform
