#pragma once
// The common part of the three services: the object references, the session
// identifier, the call timeout and the retry count (IService), and the binding
// of a reference of the list to a CORBA object of the protocol.
//
// Binding happens at the first call: the references are tried in order until one
// answers. A bound call that loses its connection is repeated on the next
// reference at most RetryCount times; a task is never sent twice otherwise.
//
// Threads: free-threaded; the settings and the binding are under one mutex, the
// calls run outside it.

#include <omniORB4/CORBA.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "standins/corelink/call_guard.h"
#include "standins/corelink/orb_runtime.h"

namespace olm::corelink {

// The references of a location text: split at ";", blanks trimmed, empty ones dropped.
std::vector<std::string> SplitReferences(const std::string& location);

// TInterface: the service's COM-like interface; TStub: its CORBA interface.
template <class TInterface, class TStub>
class TServiceObject : public TWithErrorText<platform::TComObject<TInterface, ICallErrorText>> {
 public:
  using TStubVar = typename TStub::_var_type;

  explicit TServiceObject(const char* name) : FName(name) {}

  THResult GetLocation(char** location) noexcept override {
    return CallGuard("GetLocation", [&] {
      std::lock_guard lock(FLock);
      *location = GiveText(FLocation);
      return platform::S_OK;
    });
  }
  THResult SetLocation(const char* location) noexcept override {
    return CallGuard("SetLocation", [&] {
      std::lock_guard lock(FLock);
      FLocation = location ? location : "";
      FReferences = SplitReferences(FLocation);
      if (FReferences.empty()) throw ECallFailure(platform::E_INVALIDARG, "no object reference");
      CheckNoSSL();
      FIndex = 0;
      FBound = TStub::_nil();
      return platform::S_OK;
    });
  }
  THResult GetSessionID(std::int32_t* sessionID) noexcept override {
    *sessionID = FSessionID.load();
    return platform::S_OK;
  }
  THResult SetSessionID(std::int32_t sessionID) noexcept override {
    FSessionID.store(sessionID);
    return platform::S_OK;
  }
  THResult GetTimeout(std::int32_t* milliseconds) noexcept override {
    std::lock_guard lock(FLock);
    *milliseconds = FTimeout;
    return platform::S_OK;
  }
  THResult SetTimeout(std::int32_t milliseconds) noexcept override {
    std::lock_guard lock(FLock);
    FTimeout = milliseconds;
    if (!CORBA::is_nil(FBound)) ApplyTimeout(FBound.in());
    return platform::S_OK;
  }
  THResult GetRetryCount(std::int32_t* count) noexcept override {
    std::lock_guard lock(FLock);
    *count = FRetries;
    return platform::S_OK;
  }
  THResult SetRetryCount(std::int32_t count) noexcept override {
    std::lock_guard lock(FLock);
    FRetries = count < 0 ? 0 : count;
    return platform::S_OK;
  }

 protected:
  // Runs `call(stub, sessionID)` on the bound object with the rules above.
  template <class TCall>
  auto Invoke(TCall call) {
    int repeats = 0;
    for (;;) {
      size_t index = 0;
      TStubVar stub = Bound(index);
      try {
        return call(stub.in(), FSessionID.load());
      } catch (const CORBA::TRANSIENT&) {
        if (!Rebind(index, repeats)) throw;
      } catch (const CORBA::COMM_FAILURE&) {
        if (!Rebind(index, repeats)) throw;
      }
    }
  }

  const char* Name() const { return FName; }

 private:
  // The library has no SSL transport: asked for SSL, it refuses to talk in the clear.
  static void CheckNoSSL() {
    if (TOrbRuntime::Instance().SSLMode() != 0)
      throw ECallFailure(platform::E_FAIL, "SSL connections are not available in this library");
  }

  void ApplyTimeout(typename TStub::_ptr_type stub) {
    if (FTimeout >= 0) omniORB::setClientCallTimeout(stub, static_cast<CORBA::ULong>(FTimeout));
  }

  // The bound object, binding it when needed; `index` receives its reference's
  // position.
  TStubVar Bound(size_t& index) {
    std::lock_guard lock(FLock);
    if (FReferences.empty()) throw ECallFailure(platform::E_UNEXPECTED, "no object reference was given");
    CheckNoSSL();
    if (CORBA::is_nil(FBound)) Bind();
    index = FIndex;
    return TStub::_duplicate(FBound.in());
  }

  // Tries the references from the current one on; the first that answers is
  // bound. Raises the last failure when none answers. Under FLock.
  void Bind() {
    CORBA::ORB_ptr orb = TOrbRuntime::Instance().Orb();
    for (size_t attempt = 0; attempt < FReferences.size(); ++attempt) {
      const size_t index = (FIndex + attempt) % FReferences.size();
      try {
        CORBA::Object_var object = orb->string_to_object(FReferences[index].c_str());
        TStubVar stub = TStub::_narrow(object.in());
        if (CORBA::is_nil(stub)) throw ECallFailure(platform::E_NOINTERFACE, FReferences[index] + " is not a " + FName);
        ApplyTimeout(stub.in());
        FBound = stub._retn();
        FIndex = index;
        return;
      } catch (const CORBA::TRANSIENT&) {
        if (attempt + 1 == FReferences.size()) throw;
      } catch (const CORBA::COMM_FAILURE&) {
        if (attempt + 1 == FReferences.size()) throw;
      }
    }
  }

  // After a lost connection on reference `index`: moves on to the next reference
  // when a repeat is left (true), else false.
  bool Rebind(size_t index, int& repeats) {
    std::lock_guard lock(FLock);
    if (repeats >= FRetries || FReferences.size() < 2) return false;
    ++repeats;
    if (FIndex == index) {
      FIndex = (index + 1) % FReferences.size();
      FBound = TStub::_nil();
    }
    return true;
  }

  const char* FName;
  std::mutex FLock;
  std::string FLocation;
  std::vector<std::string> FReferences;
  size_t FIndex = 0;
  TStubVar FBound;
  std::atomic<std::int32_t> FSessionID{0};
  std::int32_t FTimeout = -1;
  std::int32_t FRetries = 0;
};

}  // namespace olm::corelink
