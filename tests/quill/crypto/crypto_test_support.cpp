/*
 * Prepares the test machine once by running the provisioning script through RunShell, and gives
 * the tests byte-wise file access and a view of the adapter's call log. The folder is made on the
 * first request and its path kept for the rest of the program.
 */
#include "tests/quill/crypto/crypto_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace olm::test {

const std::filesystem::path& ProvisionedFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path out = IsolatedHome() / "provisioned";
    std::string output;
    const std::string command = std::string("OLM_REG='") + OLM_REG_TOOL + "' bash '" + OLM_CRYPTO_PROVISION_SCRIPT +
                                "' '" + out.string() + "'";
    if (RunShell(command, &output) != 0) {
      ADD_FAILURE() << "provisioning failed: " << output;
      // Stops the whole program, since later tests would only fail on a half-made folder.
      std::abort();
    }
    return out;
  }();
  return folder;
}

TBytes ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const TBytes& bytes) {
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::string text;
  // Reads to the end before pclose, so the command cannot block on a full pipe.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal gives -1, as does a pipe that could not be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace olm::test

namespace olm::test {

// FDir is declared before FEnv, so the folder exists when its path is put into the variable.
TAdapterRecord::TAdapterRecord() : FEnv("OLM_CRYPTOADAPTER_LOG", (FDir.Path() / "calls.log").string()) {}

// A log that does not exist yet gives an empty list.
std::vector<std::string> TAdapterRecord::Lines() const {
  std::vector<std::string> lines;
  std::ifstream stream(FDir.Path() / "calls.log");
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void TAdapterRecord::Clear() const { std::filesystem::remove(FDir.Path() / "calls.log"); }

}  // namespace olm::test
