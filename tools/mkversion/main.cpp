// olm-mkversion: writes a binary version resource (VS_VERSIONINFO), and on request
// a minimal PE executable that carries it as its version resource.
//
//   olm-mkversion --file-version 2.5.0.1 --product-name Olm --out version.bin
//   olm-mkversion --file-version 5.3.0.0 --pe ClientShell.exe

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/standard_options.h"
#include "platform/exception.h"
#include "tools/mkversion/pe_image_writer.h"
#include "tools/mkversion/version_block_writer.h"

namespace {

using namespace olm::platform;

// A new option needs a line here, a branch in ParseOptions and an entry in the list that main
// hands to TStandardOptions.
constexpr const char* kUsage =
    "Usage: olm-mkversion [options] (--out FILE | --pe FILE)...\n"
    "  --file-version A.B.C.D      file version (default 1.0.0.0)\n"
    "  --product-version A.B.C.D   product version (default: the file version)\n"
    "  --description TEXT          FileDescription\n"
    "  --product-name TEXT         ProductName\n"
    "  --company TEXT              CompanyName\n"
    "  --original-filename TEXT    OriginalFilename and InternalName\n"
    "  --string NAME=VALUE         a further string, or a new value of one above (repeatable)\n"
    "  --translation LLLLCCCC      language and code page of the strings in hex\n"
    "                              (default 041904E3: Russian, Windows-1251; 040904B0: English, Unicode)\n"
    "  --library                   mark the file as a library instead of an application\n"
    "  --out FILE                  write the raw version block\n"
    "  --pe FILE                   write a minimal PE32 executable holding the block (type 16, id 1)\n"
    "  --pe32plus                  make that executable PE32+ (64-bit)\n"
    "  --help, --version           show this text, or the program's version\n";

// A mistake on the command line; shown with the usage text.
class EUsage : public olm::Exception {
 public:
  using Exception::Exception;
};

// What the command line said, before defaults are applied. Strings from their own options and
// those from --string are kept apart, so that FillStrings can let --string win wherever it stood
// on the command line.
struct TOptions {
  TVersionDefinition Definition;
  std::optional<std::string> ProductVersion;  // as given, for the string value
  std::map<std::string, std::string> Given;                    // standard strings by name
  std::vector<std::pair<std::string, std::string>> Overrides;  // --string, in order
  std::string BlockFile;
  std::string PeFile;
  TPeFormat PeFormat = TPeFormat::Pe32;
};

// The high half is the language and the low half the code page: 041904E3 gives 0x0419 and 0x04E3.
// `used` tells how far the conversion got, so 041904G3 is refused because it stops after 5
// characters.
void ParseTranslation(const std::string& text, TVersionDefinition& definition) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    // Text that can't be converted or is out of range ends in the same usage error as text of the
    // wrong length.
    used = 0;
  }
  if (text.size() != 8 || used != 8) throw EUsage("--translation needs 8 hexadecimal digits: " + text);
  definition.Language = static_cast<std::uint16_t>(value >> 16);
  definition.CodePage = static_cast<std::uint16_t>(value & 0xFFFF);
}

// Turns the conversion error into EUsage, so that main answers a malformed version with the usage
// text and status 2.
TVersionNumber ParseVersion(const std::string& text) {
  try {
    return TVersionNumber::Parse(text);
  } catch (const olm::EConvertError& error) {
    throw EUsage(error.Message());
  }
}

// Splits at the first equals sign: A=B=C gives the name A and the value B=C. An empty value is
// accepted, an empty name is not.
std::pair<std::string, std::string> ParseNameValue(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos) throw EUsage("--string needs NAME=VALUE: " + text);
  return {text.substr(0, equals), text.substr(equals + 1)};
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.Definition.FileVersion = TVersionNumber::Parse("1.0.0.0");
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // The options without a value are handled first and skip the rest of the loop, since
    // everything below consumes the next argument.
    if (option == "--pe32plus") {
      options.PeFormat = TPeFormat::Pe32Plus;
      continue;
    }
    if (option == "--library") {
      options.Definition.FileType = TVersionFileType::Library;
      continue;
    }
    if (i + 1 >= argc) throw EUsage("Missing value after " + option);
    // The next argument is taken as the value whatever it looks like, so a text may begin with
    // dashes. When an option other than --string is repeated, the last value wins.
    const std::string value = argv[++i];
    if (option == "--file-version") {
      options.Definition.FileVersion = ParseVersion(value);
    } else if (option == "--product-version") {
      options.Definition.ProductVersion = ParseVersion(value);
      options.ProductVersion = value;
    } else if (option == "--description") {
      options.Given["FileDescription"] = value;
    } else if (option == "--product-name") {
      options.Given["ProductName"] = value;
    } else if (option == "--company") {
      options.Given["CompanyName"] = value;
    } else if (option == "--original-filename") {
      options.Given["OriginalFilename"] = value;
      options.Given["InternalName"] = value;
    } else if (option == "--string") {
      options.Overrides.push_back(ParseNameValue(value));
    } else if (option == "--translation") {
      ParseTranslation(value, options.Definition);
    } else if (option == "--out") {
      options.BlockFile = value;
    } else if (option == "--pe") {
      options.PeFile = value;
    } else {
      throw EUsage("Unknown option " + option);
    }
  }
  // One output is enough, and both may be asked for in the same run.
  if (options.BlockFile.empty() && options.PeFile.empty()) throw EUsage("Nothing to write: give --out or --pe");
  return options;
}

// The strings in the order resource compilers write them, then the further ones.
void FillStrings(TOptions& options) {
  TVersionDefinition& definition = options.Definition;
  // This default waits until all options are read, so --file-version counts wherever it stood. It
  // must come before the ProductVersion string below, which falls back to this number.
  if (!options.ProductVersion) definition.ProductVersion = definition.FileVersion;
  options.Given["FileVersion"] = definition.FileVersion.ToString();
  options.Given["ProductVersion"] = options.ProductVersion.value_or(definition.ProductVersion.ToString());
  // SetString appends new names, so the order of this list becomes the order in the block. Names
  // for which nothing was given are left out, while the two version strings are always present.
  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "OriginalFilename",
                           "ProductName", "ProductVersion"}) {
    const auto given = options.Given.find(name);
    if (given != options.Given.end()) definition.SetString(name, given->second);
  }
  // Applied last, so an override replaces a standard string in its place and a new name goes to
  // the end. Among repeated names the last value stays.
  for (const auto& [name, value] : options.Overrides) definition.SetString(name, value);
}

// Binary mode keeps newline bytes from being translated on Windows. The stream is closed before
// the check because buffered data may fail only when flushed; a failed open or write is still
// recorded in the stream state and caught by the same check.
void WriteBinaryFile(const std::string& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw olm::Exception("Cannot write " + file);
}

}  // namespace

int main(int argc, char** argv) {
  static const olm::TStandardOptions standard{
      "olm-mkversion",
      kUsage,
      {"--file-version", "--product-version", "--description", "--product-name", "--company",
       "--original-filename", "--string", "--translation", "--library", "--out", "--pe", "--pe32plus"}};
  // When the shared handler returns a status, the run ends here with it, before ParseOptions sees
  // the arguments.
  if (const auto status = olm::HandleStandardOptions(argc, argv, standard)) return *status;
  try {
    TOptions options = ParseOptions(argc, argv);
    FillStrings(options);
    // Built once, so the raw file and the executable carry identical bytes.
    const std::string block = BuildVersionBlock(options.Definition);
    if (!options.BlockFile.empty()) WriteBinaryFile(options.BlockFile, block);
    if (!options.PeFile.empty()) {
      WriteBinaryFile(options.PeFile, BuildPeImageWithVersion(block, options.PeFormat, options.Definition.Language));
    }
    return 0;
  } catch (const EUsage& error) {
    // A command-line mistake exits with 2 and repeats the usage text; the handler below exits with
    // 1 and shows the message alone, so a script can tell the two apart.
    std::cerr << "olm-mkversion: " << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "olm-mkversion: " << error.what() << "\n";
    return 1;
  }
}
