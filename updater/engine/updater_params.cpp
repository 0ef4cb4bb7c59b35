/*
 * Keeps the updater's settings in one process-wide object: five values go through the parameter
 * store of TParams under the section "Updater", while the resource list, the connection overlay
 * and the server flag are plain members. Init must run before UpdaterParams() is called, and Done
 * ends the object's life. The resource list is held as XML text, built by the constructor until
 * SetResData replaces it, and is parsed anew by each GetResData call; GetResNames then picks names
 * out of the parsed tree.
 */
#include "updater/engine/updater_params.h"

#include "common/app_identity.h"
#include "common/ini_file.h"
#include "common/strings.h"
#include "updater/ui/update_form_port.h"

namespace olm {

namespace {

std::unique_ptr<TUpdaterParams> gUpdaterParams;

// Registry value names of the parameters.
constexpr const char* kUpdateKind = "UpdateKind";
constexpr const char* kServerUpdateKind = "ServerUpdateKind";
constexpr const char* kCheckUpdate = "CheckUpdate";
constexpr const char* kPath = "Path";
constexpr const char* kExPathes = "ExPathes";

// The text as an attribute value between double quotes.
std::string EscapeAttr(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    // Each input character is replaced once and the output is not scanned again, so the ampersand
    // of an entity is not escaped a second time: "R&D" becomes "R&amp;D". Apostrophes may pass
    // unchanged because the value stands between double quotes.
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

struct TBuiltInResource {
  const char* Name;
  const char* Caption;
  const char* Required;
  std::vector<std::string> Masks;
};

}  // namespace

// The list is built from ClientExeName as it stands at this moment; a later change of the identity
// does not reach FResData.
TUpdaterParams::TUpdaterParams() : FResData(BuiltInResourceList(AppIdentity().ClientExeName)) {
  SetCurrentSection("Updater");
}

void TUpdaterParams::Init() {
  // The instance exists (with its defaults) even when loading raises.
  gUpdaterParams = std::make_unique<TUpdaterParams>();
  gUpdaterParams->Load();
}

void TUpdaterParams::Done() { gUpdaterParams.reset(); }

// The reference dies with Done, or with another Init, which replaces the object; fetch it anew
// rather than keeping it.
TUpdaterParams& UpdaterParams() {
  if (!gUpdaterParams) throw Exception("The updater parameters are not initialized");
  return *gUpdaterParams;
}

void TUpdaterParams::DeclareDefaults() {
  SetValue(kUpdateKind, 3);
  SetValue(kServerUpdateKind, 1);
  SetValue(kCheckUpdate, 1);
  SetValue(kPath, "");
  SetValue(kExPathes, "");
}

int TUpdaterParams::_UpdateKind() const { return GetValue(kUpdateKind).ToInt(); }
void TUpdaterParams::Set_UpdateKind(int value) { SetValue(kUpdateKind, value); }
int TUpdaterParams::ServerUpdateKind() const { return GetValue(kServerUpdateKind).ToInt(); }
void TUpdaterParams::SetServerUpdateKind(int value) { SetValue(kServerUpdateKind, value); }
int TUpdaterParams::CheckUpdate() const { return GetValue(kCheckUpdate).ToInt(); }
void TUpdaterParams::SetCheckUpdate(int value) { SetValue(kCheckUpdate, value); }
std::string TUpdaterParams::Path() const { return GetValue(kPath).ToString(); }
void TUpdaterParams::SetPath(const std::string& value) { SetValue(kPath, value); }
std::string TUpdaterParams::ExPathes() const { return GetValue(kExPathes).ToString(); }
void TUpdaterParams::SetExPathes(const std::string& value) { SetValue(kExPathes, value); }

// With ServerUpdateKind 1 and a user's choice of 3, the result is 1 once FTakedServer is set and 3
// before that; a choice of 2 stays 2 either way.
int TUpdaterParams::UpdateKind() const {
  const int chosen = _UpdateKind();
  return FTakedServer && chosen == static_cast<int>(ui::TUpdateKind::ByServer) ? ServerUpdateKind()
                                                                          : chosen;
}

std::string TUpdaterParams::BuiltInResourceList(const std::string& clientExeName) {
  const std::vector<TBuiltInResource> resources = {
      {"INI", "Конфигурация подключения", "0", {"*.INI"}},
      {"UPDATER", "Обновление клиентской части", "1", {"UPDATER.EXE"}},
      {"CLIENT", "Клиентское приложение", "1",
       {UpperCaseAscii(clientExeName), "*.OCX", "DROPCACHE.BAT", "*.BPL"}},
  };
  std::string xml = "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>";
  for (const TBuiltInResource& resource : resources) {
    xml += std::string("    <RESOURCE NAME=\"") + resource.Name + "\" CAPTION=\"" +
           resource.Caption + "\" REQUIRED=\"" + resource.Required + "\">";
    xml += "      <ITEM>";
    // Only the masks are escaped, since one of them carries the caller's program name; the other
    // fields are literals without XML special characters.
    for (const std::string& mask : resource.Masks)
      xml += "        <ITEM PATH=\"" + EscapeAttr(mask) + "\"/>";
    xml += "      </ITEM>";
    xml += "    </RESOURCE>";
  }
  xml += "  </RESOURCE> </RESOURCELIST>";
  return xml;
}

TXMLNode TUpdaterParams::GetResData() const { return ParseXMLRoot(FResData); }

std::vector<std::string> TUpdaterParams::GetResNames(const TXMLNode& data, bool requiredOnly) {
  std::vector<std::string> names;
  TXMLNode container;
  // The entries sit one level down, inside an outer RESOURCE element; without it the result is
  // empty, not an error.
  if (!FindChild(data, "RESOURCE", container)) return names;
  for (const TXMLNode& item : ChildElements(container)) {
    std::string required;
    GetAttrStr(item, "REQUIRED", required);
    // For the built-in list this drops INI ("0") and leaves UPDATER and CLIENT. The test precedes
    // the reading of NAME, so a skipped item is not asked for one.
    if (requiredOnly && required != "1") continue;
    names.push_back(GetRequiredAttr(item, "NAME").ToString());
  }
  return names;
}

std::unique_ptr<TIniFile> TUpdaterParams::CreateConnectionIniFile() const {
  auto ini = std::make_unique<TIniFile>(AppIdentity().IniFileName);
  if (FConnectionIni.empty()) return ini;
  TIniFile overlay;
  overlay.LoadFromText(FConnectionIni);
  // The overlay wins where both hold the same section and key; keys that only the file has keep
  // their values.
  for (const std::string& section : overlay.ReadSections())
    for (const std::string& key : overlay.ReadSection(section))
      ini->WriteString(section, key, overlay.ReadString(section, key, ""));
  return ini;
}

}  // namespace olm
