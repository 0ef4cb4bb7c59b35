#pragma once
// The library's one ORB: started on first use with the parameters that the ORB
// provider collected, destroyed when the process ends (the library is linked so
// that it stays mapped until then), before the ORB's own clean-up runs.
//
// Threads: every member may be called from any thread (one mutex).

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace olm::corelink {

class TOrbRuntime {
 public:
  static TOrbRuntime& Instance();
  ~TOrbRuntime();

  // The ORB, started now when it has not been (raises CORBA exceptions).
  CORBA::ORB_ptr Orb();
  bool Started() const;

  // "-ORB<name> <value>" options of the start; refused (false) once started.
  bool SetParameter(const std::string& name, const std::string& value);
  std::string Parameter(const std::string& name) const;

  // The SSL mode given through the ORB's SSL set-up: 0 none, -1 every connection.
  void SetSSLMode(std::int32_t mode);
  std::int32_t SSLMode() const;

 private:
  TOrbRuntime();

  mutable std::mutex FLock;
  CORBA::ORB_var FOrb;
  std::map<std::string, std::string> FParameters;
  std::int32_t FSSLMode = 0;
};

}  // namespace olm::corelink
