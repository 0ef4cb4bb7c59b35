#pragma once
// The merged reading of the client's connection file: one list of "name=value"
// lines with the keys of sections COMMON and SERVER and of the section that
// ServerMode names (HTTP or CORBA), so that a transport finds its keys by name
// without knowing the section they came from.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"

namespace olm {

// A sorted list of "name=value" lines; lines and names compare without regard to
// case. A line equal to one already held (case ignored) is kept once; when a name
// occurs with different values, the line that sorts first wins.
// A value type; not locked (the process-wide list below is shared read-only).
class TConnectionParams {
 public:
  TConnectionParams() = default;

  // The merged reading of a connection file held in `iniFile`:
  // - a file without any section gives all its name=value lines;
  // - otherwise the keys of COMMON, then of SERVER; an empty ServerMode becomes
  //   "CORBA" when the file has a CORBA section; the keys of the section that
  //   ServerMode then names are added.
  static TConnectionParams FromIniFile(const TIniFile& iniFile);

  // Inserts a line in sorted order unless an equal line is held.
  void Add(std::string_view line);
  // The value of the first line whose name is `name`; empty when there is none.
  std::string Value(std::string_view name) const;
  bool Contains(std::string_view name) const;
  // Replaces the first line named `name`, or adds the line when there is none.
  void SetValue(std::string_view name, std::string_view value);

  const std::vector<std::string>& Lines() const { return FLines; }
  bool Empty() const { return FLines.empty(); }

 private:
  // Index of the first line named `name`, or npos.
  std::size_t IndexOfName(std::string_view name) const;

  std::vector<std::string> FLines;  // sorted without regard to case
};

// The process-wide merged list of the connection file IniFileName (AppIdentity):
// built on the first call and kept until the program ends (or the next
// ResetConnectionParams). Empty when IniFileName is empty or the file is missing.
// Raises EOSError when the file exists but cannot be read (and builds again on the
// next call). Thread-safe.
std::shared_ptr<const TConnectionParams> ConnectionParams();

// The value of `name` in ConnectionParams(); empty when the key is absent.
std::string GetConnectionParam(std::string_view name);

// Forgets the process-wide list, so that the next call reads the file again. For
// tests, and for start-up code that changes IniFileName after a first lookup.
void ResetConnectionParams();

}  // namespace olm
