#pragma once
// A store of named, typed parameters held in memory. A subclass declares the
// parameters with their defaults (DeclareDefaults); the store loads them from one
// registry section, writes every change through to that section and calls the
// listeners of a parameter after each change of its value.
//
// Threads: main thread only; no locking. Listeners run on the thread that changes
// the value, inside SetValue.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/variant.h"
#include "platform/exception.h"
#include "updater/settings/ks_registry.h"

namespace olm {

// Errors of the store itself: an undeclared parameter, a value of a type the store
// does not keep. Registry failures arrive as platform::ERegistryException.
class EParamsError : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EParamsError"; }
};

enum class TParamMode { mdNormal, mdSetDefault };
enum class TParamType { tpInteger, tpBool, tpString, tpInt64 };

// A procedure without arguments, told about changes of a parameter. Its identity is
// fixed when it is made and shared by its copies: keep the object (or a copy) to
// remove it later; two listeners made from the same callable are still different.
class TClientParamsListener {
 public:
  explicit TClientParamsListener(std::function<void()> procedure);

  void operator()() const { FProcedure(); }
  std::uint64_t Id() const { return FId; }
  friend bool operator==(const TClientParamsListener& a, const TClientParamsListener& b) {
    return a.FId == b.FId;
  }

 private:
  std::uint64_t FId;
  std::function<void()> FProcedure;
};

struct TParamData {
  TVariant value;
  TParamType vType = TParamType::tpInteger;  // fixed when the parameter is first set
  std::vector<TClientParamsListener> listeners;
};

// Orders names without regard to case (ASCII, Latin-1 and Cyrillic letters).
struct TParamNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class TParams {
 public:
  // Section "Params" below AppIdentity().RegistryRoot, under HKEY_CURRENT_USER.
  TParams();
  virtual ~TParams();
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  const std::string& CurrentSection() const { return FReg.Section(); }
  void SetCurrentSection(std::string value) { FReg.SetSection(std::move(value)); }
  TParamMode Mode() const { return FMode; }

  // A copy of the current value; raises "Параметр <name> не найден" when undeclared.
  TVariant GetValue(const std::string& name) const;
  // Stores a changed value, calls its listeners in order (whatever the mode) and, in
  // mdNormal, writes it to the registry. An equal value changes nothing. The first
  // set of a name declares it: integers give tpInteger, Booleans tpBool, strings
  // tpString; a 64-bit integer or any other kind raises and declares nothing.
  void SetValue(const std::string& name, const TVariant& value);
  // Puts every parameter back to its default without writing to the registry;
  // the mode is restored even when DeclareDefaults raises.
  void Reset();
  // Reset, then every parameter is read from the registry with its default as the
  // fallback. Calls no listener and writes nothing.
  virtual void Load();

  // Both raise for an undeclared name. A listener already present is not added
  // twice; removing an absent one does nothing.
  void addListener(const std::string& paramName, const TClientParamsListener& listener);
  void removeListener(const std::string& paramName, const TClientParamsListener& listener);

  // Declared names in the store's order (case-insensitive).
  std::vector<std::string> Names() const;
  TParamType ParamType(const std::string& name) const;

 protected:
  // Sets each parameter to its default through SetValue (in mdSetDefault).
  virtual void DeclareDefaults() = 0;

  TKsRegistry FReg;  // the parameters' registry section

 private:
  using TValueList = std::map<std::string, TParamData, TParamNameLess>;

  TParamData& Find(const std::string& name);
  const TParamData& Find(const std::string& name) const;
  void WriteValue(const std::string& name, const TParamData& data);

  TParamMode FMode = TParamMode::mdNormal;
  TValueList FValueList;
};

}  // namespace olm
