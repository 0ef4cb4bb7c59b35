/*
 * Reads and writes typed values in one registry key, whose path joins the root section and the
 * section below a root key. Each read goes through OpenForRead or OpenAndCheck, which reopen the
 * key and look the value up before the accessor fetches it; the key then stays open. Each write
 * goes through WriteClosing, which opens the key, runs one accessor call and closes it again.
 * Currency travels as eight bytes of binary data.
 */
#include "updater/settings/ks_registry.h"

#include <cmath>
#include <exception>

#include "common/strings.h"

namespace olm {

namespace {

using platform::ERegistryException;

std::uint32_t AccessMask(TTypeAccess access) {
  switch (access) {
    case TTypeAccess::tKEY_READ:
      return platform::KEY_READ;
    case TTypeAccess::tKEY_WRITE:
      return platform::KEY_WRITE;
    case TTypeAccess::tKEY_ALL_ACCESS:
      break;
  }
  return platform::KEY_ALL_ACCESS;
}

// Currency is a fixed-point number with four decimals, kept as value * 10000.
constexpr double kCurrencyScale = 10000.0;

// Scales, rounds and only then checks the range, because converting a double that does not fit
// into int64 is undefined behaviour. 12.34 becomes 123400, while 0.00004 becomes 0.4 and rounds to
// 0. NaN and infinity fail the finite test and raise as well.
std::int64_t CurrencyToScaled(double value) {
  const double scaled = std::round(value * kCurrencyScale);
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0)
    throw EConvertError("The value is out of the currency range");
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

TKsRegistry::TKsRegistry() = default;

// The name is taken literally: "Empty" here names a key, while SetSectionWithRules would clear the
// section.
TKsRegistry TKsRegistry::CreateSection(std::string aSection) {
  TKsRegistry registry;
  registry.SetSection(std::move(aSection));
  return registry;
}

void TKsRegistry::SetRootSection(std::string value) {
  if (!value.empty() && value.back() != '\\') value += '\\';
  FRootSection = std::move(value);
}

void TKsRegistry::SetSectionWithRules(const std::string& aSection) {
  if (aSection.empty()) return;
  if (SameText(aSection, "Empty"))
    FSection.clear();
  else
    FSection = aSection;
}

void TKsRegistry::SetTypeSection(TTypeSection value) {
  FTypeSection = value;
  FReg.SetRootKey(value == TTypeSection::tHKEY_LOCAL_MACHINE ? platform::TRootKey::LocalMachine
                                                             : platform::TRootKey::CurrentUser);
}

void TKsRegistry::SetTypeAccess(TTypeAccess value) {
  if (value == FTypeAccess) return;
  FTypeAccess = value;
  FReg.SetAccess(AccessMask(value));
}

std::string TKsRegistry::FullPath() const {
  const char* rootName =
      FTypeSection == TTypeSection::tHKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  // No separator is added, so the backslash after the root name has to come from the root section:
  // the default "\Software\" with section "Params" gives HKEY_CURRENT_USER\Software\Params.
  return rootName + KeyPath();
}

void TKsRegistry::Open() {
  // Closing first means a changed root section or section is picked up on the next call instead of
  // the old key being reused.
  Close();
  const std::string message = "Impossible to open section in the registry, the path:  " + FullPath();
  bool opened = false;
  try {
    opened = FReg.OpenKey(KeyPath(), true);
  } catch (const Exception&) {
    // The text is fixed; the accessor's reason stays reachable as the nested error.
    std::throw_with_nested(ERegistryException(message));
  }
  // OpenKey can fail by returning false as well as by raising; both end in the same message, but
  // this one has no nested error.
  if (!opened) throw ERegistryException(message);
}

void TKsRegistry::Close() { FReg.CloseKey(); }

bool TKsRegistry::ValueExists(std::string_view name) {
  Open();
  return FReg.ValueExists(name);
}

bool TKsRegistry::DeleteKey() {
  Close();  // the open key may be the one that goes
  return FReg.DeleteKey(KeyPath());
}

// Works on the key left open by Open, ValueExists or a read. Writes and DeleteKey close it, so
// call Open before deleting a value after one of them.
bool TKsRegistry::DeleteValue(std::string_view name) { return FReg.DeleteValue(name); }

void TKsRegistry::OpenForRead(std::string_view name) {
  Open();
  if (!FReg.ValueExists(name))
    throw ERegistryException("Parameter " + std::string(name) +
                             " not found in the registry, the path: " + FullPath());
}

bool TKsRegistry::OpenAndCheck(std::string_view name) {
  Open();
  return FReg.ValueExists(name);
}

// ---------------------------------------------------------------------------------
// Reads

bool TKsRegistry::ReadBool(std::string_view name) {
  OpenForRead(name);
  return FReg.ReadBool(name);
}

// The default stands in only for a missing value; a failure to open the key still raises. The
// default is not stored.
bool TKsRegistry::ReadBool(std::string_view name, bool def) {
  return OpenAndCheck(name) ? FReg.ReadBool(name) : def;
}

double TKsRegistry::ReadCurrency(std::string_view name) {
  OpenForRead(name);
  return ReadOpenCurrency(name);
}

double TKsRegistry::ReadCurrency(std::string_view name, double def) {
  return OpenAndCheck(name) ? ReadOpenCurrency(name) : def;
}

double TKsRegistry::ReadOpenCurrency(std::string_view name) {
  const std::vector<std::uint8_t> data = FReg.ReadBinaryData(name);
  if (data.size() != sizeof(std::int64_t))
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  std::uint64_t raw = 0;
  // Starts at the last byte, the most significant one, so 08 E2 01 followed by five zero bytes
  // gives 0x1E208 = 123400, returned as 12.34.
  for (std::size_t i = data.size(); i-- > 0;) raw = (raw << 8) | data[i];
  // The signed cast brings back negative amounts: eight FF bytes become -1, that is -0.0001.
  return static_cast<double>(static_cast<std::int64_t>(raw)) / kCurrencyScale;
}

// Dates, times and date-times share one stored form and nothing is cut off here, so a date-time
// read as a date keeps its time part.
TDateTime TKsRegistry::ReadDate(std::string_view name) { return ReadDateTime(name); }

TDateTime TKsRegistry::ReadDate(std::string_view name, TDateTime def) {
  return ReadDateTime(name, def);
}

TDateTime TKsRegistry::ReadDateTime(std::string_view name) {
  OpenForRead(name);
  return TDateTime(FReg.ReadDateTime(name));
}

TDateTime TKsRegistry::ReadDateTime(std::string_view name, TDateTime def) {
  return OpenAndCheck(name) ? TDateTime(FReg.ReadDateTime(name)) : def;
}

double TKsRegistry::ReadFloat(std::string_view name) {
  OpenForRead(name);
  return FReg.ReadFloat(name);
}

double TKsRegistry::ReadFloat(std::string_view name, double def) {
  return OpenAndCheck(name) ? FReg.ReadFloat(name) : def;
}

std::int32_t TKsRegistry::ReadInteger(std::string_view name) {
  OpenForRead(name);
  return FReg.ReadInteger(name);
}

std::int32_t TKsRegistry::ReadInteger(std::string_view name, std::int32_t def) {
  return OpenAndCheck(name) ? FReg.ReadInteger(name) : def;
}

std::string TKsRegistry::ReadString(std::string_view name) {
  OpenForRead(name);
  return FReg.ReadString(name);
}

std::string TKsRegistry::ReadString(std::string_view name, const std::string& def) {
  return OpenAndCheck(name) ? FReg.ReadString(name) : def;
}

TDateTime TKsRegistry::ReadTime(std::string_view name) { return ReadDateTime(name); }

TDateTime TKsRegistry::ReadTime(std::string_view name, TDateTime def) {
  return ReadDateTime(name, def);
}

std::size_t TKsRegistry::ReadBinaryData(std::string_view name, void* buffer, std::size_t bufSize) {
  OpenForRead(name);
  return FReg.ReadBinaryData(name, buffer, bufSize);
}

std::vector<std::uint8_t> TKsRegistry::ReadBinaryData(std::string_view name) {
  OpenForRead(name);
  return FReg.ReadBinaryData(name);
}

// ---------------------------------------------------------------------------------
// Writes

template <typename TWrite>
void TKsRegistry::WriteClosing(TWrite write) {
  // Opened before the closer exists: when Open raises, there is no key to close and the write
  // never runs.
  Open();
  struct TCloser {
    TKsRegistry& Owner;
    ~TCloser() { Owner.Close(); }
  } closer{*this};
  write(FReg);
}

void TKsRegistry::WriteBool(std::string_view name, bool value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteBool(name, value); });
}

void TKsRegistry::WriteCurrency(std::string_view name, double value) {
  // Converted before the key is opened, so a value out of range raises and leaves the stored one
  // untouched. The unsigned type makes the shifts below plain bit moves for negative amounts too.
  const auto raw = static_cast<std::uint64_t>(CurrencyToScaled(value));
  std::uint8_t data[sizeof raw];
  // Lowest byte first, whatever the machine's own byte order; ReadOpenCurrency relies on this
  // order.
  for (std::size_t i = 0; i < sizeof raw; ++i) data[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  WriteBinaryData(name, data, sizeof data);
}

void TKsRegistry::WriteDate(std::string_view name, TDateTime value) { WriteDateTime(name, value); }

void TKsRegistry::WriteDateTime(std::string_view name, TDateTime value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteDateTime(name, value.Value); });
}

void TKsRegistry::WriteFloat(std::string_view name, double value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteFloat(name, value); });
}

void TKsRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteInteger(name, value); });
}

void TKsRegistry::WriteString(std::string_view name, std::string_view value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteString(name, value); });
}

void TKsRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteExpandString(name, value); });
}

void TKsRegistry::WriteTime(std::string_view name, TDateTime value) { WriteDateTime(name, value); }

void TKsRegistry::WriteBinaryData(std::string_view name, const void* buffer, std::size_t bufSize) {
  WriteClosing([&](platform::TRegistry& reg) { reg.WriteBinaryData(name, buffer, bufSize); });
}

}  // namespace olm
