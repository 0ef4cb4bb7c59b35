/*
 * Supplies the program name and help text as one constant record, built on the first call and
 * shared by later ones.
 */
#include "updater/app/updater_usage.h"

namespace olm {

// The reference stays valid until the program's static objects are destroyed, so callers need not
// copy the record.
const TStandardOptions& UpdaterStandardOptions() {
  // Adjacent literals join into one string, so each help line needs its own "\n". Keep the switch
  // list in step with the code that reads it, such as ReferenceFolder for /UPDATESHAREPATH and
  // WaitForRootProcess for /ROOTPROCESS.
  static const TStandardOptions options{
      "updater",
      "Usage: updater [/UPDATEMODE] [/INI:FILE] [/PREFIX:TEXT] [/REGNAME:TEXT] [/INSTANCE]\n"
      "               [/ROOTPROCESS:PID] [/UPDATESHAREPATH:FOLDER] [client switches...]\n"
      "       updater --help | --version\n"
      "Updates the client program's folder from the application server or a shared folder.\n"
      "  /UPDATEMODE              unattended update: no form unless something fails; the\n"
      "                           client is started again afterwards\n"
      "  /INI:FILE                connection file instead of Olm2Clnt.ini in the program folder\n"
      "  /PREFIX:TEXT             instance prefix (names the boot log and the registry key)\n"
      "  /REGNAME:TEXT            registry name, joined to the prefix\n"
      "  /INSTANCE                do not wait for a running instance before restarting the client\n"
      "  /ROOTPROCESS:PID         wait until this process has ended before updating\n"
      "  /UPDATESHAREPATH:FOLDER  shared folder for the extended-list update kind\n"
      "  --help                   show this text\n"
      "  --version                show the program's version\n"
      "Switch names compare without regard to case. Other switches are passed on to the\n"
      "client program when the updater starts it again (with /AFTERUPDATE added).\n",
      {}};
  return options;
}

}  // namespace olm
