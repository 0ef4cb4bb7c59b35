#include "standins/corelink/orb_runtime.h"

#include <vector>

namespace olm::corelink {

TOrbRuntime& TOrbRuntime::Instance() {
  static TOrbRuntime runtime;
  return runtime;
}

TOrbRuntime::TOrbRuntime()
    : FParameters{
          // Texts travel as UTF-8 on both ends.
          {"nativeCharCodeSet", "UTF-8"},
          // Answers with file pieces and manifests are larger than the default 2 MB.
          {"giopMaxMsgSize", "268435456"},
          // An address that does not answer must not hold the caller forever.
          {"clientConnectTimeOutPeriod", "10000"},
      } {}

TOrbRuntime::~TOrbRuntime() {
  if (CORBA::is_nil(FOrb)) return;
  try {
    FOrb->destroy();
  } catch (...) {
    // Unloading goes on; the process has nothing better to do with the error.
  }
}

CORBA::ORB_ptr TOrbRuntime::Orb() {
  std::lock_guard lock(FLock);
  if (CORBA::is_nil(FOrb)) {
    std::vector<std::string> args = {"corelink"};
    for (const auto& [name, value] : FParameters) {
      args.push_back("-ORB" + name);
      args.push_back(value);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    FOrb = CORBA::ORB_init(argc, argv.data());
  }
  return FOrb.in();
}

bool TOrbRuntime::Started() const {
  std::lock_guard lock(FLock);
  return !CORBA::is_nil(FOrb);
}

bool TOrbRuntime::SetParameter(const std::string& name, const std::string& value) {
  std::lock_guard lock(FLock);
  if (!CORBA::is_nil(FOrb)) return false;
  FParameters[name] = value;
  return true;
}

std::string TOrbRuntime::Parameter(const std::string& name) const {
  std::lock_guard lock(FLock);
  const auto it = FParameters.find(name);
  return it == FParameters.end() ? std::string() : it->second;
}

void TOrbRuntime::SetSSLMode(std::int32_t mode) {
  std::lock_guard lock(FLock);
  FSSLMode = mode;
}

std::int32_t TOrbRuntime::SSLMode() const {
  std::lock_guard lock(FLock);
  return FSSLMode;
}

}  // namespace olm::corelink
