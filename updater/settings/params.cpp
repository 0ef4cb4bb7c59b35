/*
 * Holds named parameters in memory and mirrors their changes to one registry section. The
 * constructor only picks the section; the store stays empty until Load, Reset or a first SetValue
 * declares names, and looking up an undeclared name raises. Reset declares or restores the
 * defaults through SetValue with writing turned off, and Load then overlays what the registry
 * holds. In normal mode SetValue stores a change, calls the parameter's listeners and writes it
 * out by its fixed type.
 */
#include "updater/settings/params.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/app_identity.h"
#include "platform/code_page.h"

namespace olm {

namespace {

std::uint64_t NextListenerId() {
  static std::atomic<std::uint64_t> lastId{0};
  return ++lastId;
}

TParamType TypeOfValue(const TVariant& value) {
  switch (value.Kind()) {
    case TVarKind::Integer:
      return TParamType::tpInteger;
    case TVarKind::Boolean:
      return TParamType::tpBool;
    case TVarKind::String:
      return TParamType::tpString;
    case TVarKind::Int64:
      throw EParamsError("Параметр int64 пока не обрабатывается");
    default:
      throw EParamsError("Неверный тип параметра");
  }
}

}  // namespace

TClientParamsListener::TClientParamsListener(std::function<void()> procedure)
    : FId(NextListenerId()), FProcedure(std::move(procedure)) {}

bool TParamNameLess::operator()(const std::string& a, const std::string& b) const {
  // Names that fold alike are one key, so "Lang" and "LANG" reach the same parameter, and Names
  // shows the spelling declared first.
  return platform::FoldText(a) < platform::FoldText(b);
}

TParams::TParams() {
  FReg.SetRootSection(AppIdentity().RegistryRoot);
  FReg.SetSection("Params");
}

TParams::~TParams() = default;

TParamData& TParams::Find(const std::string& name) {
  return const_cast<TParamData&>(std::as_const(*this).Find(name));
}

const TParamData& TParams::Find(const std::string& name) const {
  const auto it = FValueList.find(name);
  if (it == FValueList.end()) throw EParamsError("Параметр " + name + " не найден");
  return it->second;
}

TVariant TParams::GetValue(const std::string& name) const { return Find(name).value; }

TParamType TParams::ParamType(const std::string& name) const { return Find(name).vType; }

std::vector<std::string> TParams::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, data] : FValueList) names.push_back(name);
  return names;
}

void TParams::SetValue(const std::string& name, const TVariant& value) {
  auto it = FValueList.find(name);
  if (it != FValueList.end()) {
    TParamData& data = it->second;
    if (data.value == value) return;
    // Stored before the listeners run, so GetValue inside a listener gives the new value, and a
    // listener that sets the same value again returns at the test above.
    data.value = value;
    // A copy, so that a listener may add or remove listeners while they run.
    const std::vector<TClientParamsListener> listeners = data.listeners;
    // A listener removed by an earlier one is still called in this round; one added waits for the
    // next change.
    for (const TClientParamsListener& listener : listeners) listener();
  } else {
    TParamData data;
    data.vType = TypeOfValue(value);  // raises before anything is stored
    data.value = value;
    it = FValueList.emplace(name, std::move(data)).first;
  }
  // The iterator survives listeners that declare further parameters, since inserting into a map
  // keeps iterators valid and nothing here erases entries.
  if (FMode == TParamMode::mdNormal) WriteValue(it->first, it->second);
}

void TParams::WriteValue(const std::string& name, const TParamData& data) {
  switch (data.vType) {
    case TParamType::tpInteger:
      FReg.WriteInteger(name, data.value.ToInt());
      break;
    case TParamType::tpBool:
      FReg.WriteBool(name, data.value.ToBool());
      break;
    case TParamType::tpString:
      FReg.WriteString(name, data.value.ToString());
      break;
    case TParamType::tpInt64:
      break;  // never declared: SetValue refuses 64-bit values
  }
}

void TParams::Reset() {
  struct TModeRestorer {
    TParamMode& Mode;
    TParamMode Saved;
    ~TModeRestorer() { Mode = Saved; }
  } restorer{FMode, FMode};
  FMode = TParamMode::mdSetDefault;
  DeclareDefaults();
}

void TParams::Load() {
  // Starting from the defaults makes a value that has gone from the registry return to its default
  // rather than keep the last one in memory.
  Reset();
  for (auto& [name, data] : FValueList) {
    switch (data.vType) {
      case TParamType::tpInteger:
        // Assigned directly, not through SetValue, so the loop neither calls listeners nor writes
        // back what it has just read.
        data.value = FReg.ReadInteger(name, data.value.ToInt());
        break;
      case TParamType::tpBool:
        data.value = FReg.ReadBool(name, data.value.ToBool());
        break;
      case TParamType::tpString:
        data.value = FReg.ReadString(name, data.value.ToString());
        break;
      case TParamType::tpInt64:
        break;
    }
  }
}

void TParams::addListener(const std::string& paramName, const TClientParamsListener& listener) {
  std::vector<TClientParamsListener>& listeners = Find(paramName).listeners;
  // Equality goes by identity, so a copy of a listener already present is left out too.
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
    listeners.push_back(listener);
}

void TParams::removeListener(const std::string& paramName, const TClientParamsListener& listener) {
  std::vector<TClientParamsListener>& listeners = Find(paramName).listeners;
  const auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it != listeners.end()) listeners.erase(it);
}

}  // namespace olm
