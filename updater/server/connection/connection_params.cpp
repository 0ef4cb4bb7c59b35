/*
 * Turns the connection file into one flat, sorted list of lines and answers lookups by name from
 * it. FromIniFile collects the lines through Add, whose order decides which of several values a
 * name yields. The process-wide list is built by the first ConnectionParams call under gParamsLock
 * and handed out as a shared pointer to const, so a reset does not pull it from under a reader.
 */
#include "updater/server/connection/connection_params.h"

#include <algorithm>
#include <mutex>

#include "common/app_identity.h"
#include "common/strings.h"
#include "platform/code_page.h"

namespace olm {

namespace {

constexpr std::string_view kSectionCommon = "COMMON";
constexpr std::string_view kSectionServer = "SERVER";
constexpr std::string_view kSectionCorba = "CORBA";
constexpr std::string_view kKeyServerMode = "ServerMode";

bool LessText(const std::string& a, const std::string& b) {
  return platform::FoldText(a) < platform::FoldText(b);
}

bool SameName(std::string_view a, std::string_view b) {
  return platform::FoldText(a) == platform::FoldText(b);
}

void AddSection(TConnectionParams& params, const TIniFile& iniFile, std::string_view section) {
  for (const std::string& line : iniFile.ReadSectionValues(section)) params.Add(line);
}

}  // namespace

TConnectionParams TConnectionParams::FromIniFile(const TIniFile& iniFile) {
  TConnectionParams params;
  if (iniFile.ReadSections().empty()) {
    AddSection(params, iniFile, "");  // a file of bare name=value lines
    return params;
  }
  // The order of sections gives no precedence: with Host=b in COMMON and Host=a in SERVER both
  // lines are held, and Value returns "a", which sorts first.
  AddSection(params, iniFile, kSectionCommon);
  AddSection(params, iniFile, kSectionServer);
  // Looked up only after both sections are in, as either may hold it. Upper case serves the
  // section lookup; a mode read from the file keeps its spelling in the list.
  std::string mode = UpperCaseAscii(params.Value(kKeyServerMode));
  if (mode.empty() && iniFile.SectionExists(kSectionCorba)) {
    mode = kSectionCorba;
    params.SetValue(kKeyServerMode, mode);
  }
  if (!mode.empty()) AddSection(params, iniFile, mode);
  return params;
}

void TConnectionParams::Add(std::string_view line) {
  std::string text(line);
  const auto pos = std::lower_bound(FLines.begin(), FLines.end(), text, LessText);
  // Neither line sorting before the other means equal: with "Host=A" held, "host=a" is dropped and
  // the first spelling stays.
  if (pos != FLines.end() && !LessText(text, *pos)) return;  // held already
  FLines.insert(pos, std::move(text));
}

std::size_t TConnectionParams::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const std::size_t eq = FLines[i].find('=');
    if (eq != std::string::npos && SameName(std::string_view(FLines[i]).substr(0, eq), name))
      return i;
  }
  return std::string::npos;
}

std::string TConnectionParams::Value(std::string_view name) const {
  const std::size_t index = IndexOfName(name);
  if (index == std::string::npos) return {};
  const std::string& line = FLines[index];
  // Cuts at the first equals sign, so "Url=a=b" gives "a=b"; IndexOfName returns only lines that
  // have one.
  return line.substr(line.find('=') + 1);
}

bool TConnectionParams::Contains(std::string_view name) const {
  return IndexOfName(name) != std::string::npos;
}

void TConnectionParams::SetValue(std::string_view name, std::string_view value) {
  const std::size_t index = IndexOfName(name);
  // The old line is taken out and the new one goes through Add, because a changed value may belong
  // elsewhere in the order.
  if (index != std::string::npos) FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(index));
  std::string line(name);
  line += '=';
  line += value;
  Add(line);
}

namespace {

std::mutex gParamsLock;
std::shared_ptr<const TConnectionParams> gParams;  // guarded by gParamsLock

}  // namespace

std::shared_ptr<const TConnectionParams> ConnectionParams() {
  // Held while the file is read too, so simultaneous first callers wait for a single build.
  std::lock_guard lock(gParamsLock);
  if (!gParams) {
    const std::string& fileName = AppIdentity().IniFileName;
    gParams = std::make_shared<const TConnectionParams>(
        fileName.empty() ? TConnectionParams() : TConnectionParams::FromIniFile(TIniFile(fileName)));
  }
  return gParams;
}

std::string GetConnectionParam(std::string_view name) { return ConnectionParams()->Value(name); }

void ResetConnectionParams() {
  std::lock_guard lock(gParamsLock);
  gParams.reset();
}

}  // namespace olm
