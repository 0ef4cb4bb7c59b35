/*
 * Turns the command line and the OLM_QUILL_ environment variables into one TQuillCommand, or
 * raises EConvertError. The environment is read first and the switches are applied over it from
 * left to right, so a switch beats a variable and a later switch beats an earlier one. Numbers go
 * through one range-checking parser, and the two ports are compared only once everything has been
 * read.
 */
#include "quill/service/quill_options.h"

#include <charconv>
#include <cstdlib>

#include "platform/exception.h"

namespace olm {

const char* const kQuillUsage =
    "Usage: quill [--http-port=N] [--https-port=N] [--certificate-folder=FOLDER] [--no-tray]\n"
    "       quill --make-certificate [FOLDER]\n"
    "       quill --help | --version\n"
    "Serves the signing service on 127.0.0.1 (HTTP 50003, HTTPS 50004). --make-certificate\n"
    "writes a new key (srvkey.pem, owner-only) and a certificate for 127.0.0.1 and localhost\n"
    "(srvcert.pem) into FOLDER, by default the program folder. --certificate-folder serves\n"
    "with the two files of FOLDER instead of the program folder's, making them first when\n"
    "FOLDER holds neither (the first start of a user's service).\n"
    "Environment: OLM_QUILL_HTTP_PORT, OLM_QUILL_HTTPS_PORT, OLM_QUILL_IDLE_MS,\n"
    "OLM_QUILL_MAX_CONNECTIONS, OLM_QUILL_CLIENT_TIMEOUT_MS.\n";

const TStandardOptions& QuillStandardOptions() {
  // A switch added to ParseQuillCommand belongs in this list too, without its "=" and value.
  static const TStandardOptions options{
      "quill", kQuillUsage, {"--http-port", "--https-port", "--certificate-folder", "--no-tray", "--make-certificate"}};
  return options;
}

namespace {

// Accepts a number only when from_chars consumes the whole text: "80x" stops early, " 80" and
// "+80" do not parse, and "65536" as a port parses but exceeds high; all of these raise.
long long ParseNumber(const std::string& text, long long low, long long high, const std::string& what) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw EConvertError("'" + text + "' is not a valid " + what);
  return value;
}

int ParsePort(const std::string& text) { return static_cast<int>(ParseNumber(text, 1, 65535, "port")); }

// A variable that is set but empty counts as unset; a malformed one raises even when a switch
// would replace its value.
void ReadEnvironment(TQuillOptions& options) {
  if (const char* value = std::getenv("OLM_QUILL_HTTP_PORT"); value && *value) options.HttpPort = ParsePort(value);
  if (const char* value = std::getenv("OLM_QUILL_HTTPS_PORT"); value && *value) options.HttpsPort = ParsePort(value);
  if (const char* value = std::getenv("OLM_QUILL_IDLE_MS"); value && *value)
    options.IdlePeriod = std::chrono::milliseconds(ParseNumber(value, 1, 24LL * 3600 * 1000, "idle period"));
  // The minimum of 1 matters here and for the time-out below: 0 in TQuillOptions stands for the
  // listener's default.
  if (const char* value = std::getenv("OLM_QUILL_MAX_CONNECTIONS"); value && *value)
    options.MaxConnections = static_cast<std::size_t>(ParseNumber(value, 1, 1 << 20, "connection count"));
  if (const char* value = std::getenv("OLM_QUILL_CLIENT_TIMEOUT_MS"); value && *value)
    options.ClientTimeout = std::chrono::milliseconds(ParseNumber(value, 1, 3600 * 1000, "client time-out"));
}

}  // namespace

TQuillCommand ParseQuillCommand(const std::vector<std::string>& args) {
  TQuillCommand command;
  ReadEnvironment(command.Options);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("--http-port=")) {
      command.Options.HttpPort = ParsePort(arg.substr(12));
    } else if (arg.starts_with("--https-port=")) {
      command.Options.HttpsPort = ParsePort(arg.substr(13));
    } else if (arg.starts_with("--certificate-folder=")) {
      command.ServeFolder = arg.substr(21);
      if (command.ServeFolder.empty()) throw EConvertError("--certificate-folder needs a folder");
      // Both paths become non-empty, which makes the host use them in place of the program
      // folder's files.
      command.Options.CertificateFile = command.ServeFolder / kServerCertificateFile;
      command.Options.PrivateKeyFile = command.ServeFolder / kServerKeyFile;
    } else if (arg == "--no-tray") {
      command.NoTray = true;
    } else if (arg == "--make-certificate") {
      command.Mode = TQuillMode::MakeCertificate;
      // The next argument is taken as the folder unless it starts with "--"; ++i steps over it so
      // that the loop does not refuse it as an unknown switch.
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) command.CertificateFolder = args[++i];
    } else if (arg == "--help" || arg == "-h") {
      command.Mode = TQuillMode::Help;
    } else {
      throw EConvertError("unknown switch '" + arg + "'");
    }
  }
  // Checked after the loop because one switch can collide with a default: --http-port=50004 alone
  // meets the HTTPS default 50004.
  if (command.Options.HttpPort == command.Options.HttpsPort)
    throw EConvertError("the HTTP and HTTPS ports must differ");
  return command;
}

}  // namespace olm
