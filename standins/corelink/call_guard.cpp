/*
 * Rethrows the exception in flight to learn its type, maps it to a result code and stores a
 * readable text for the calling thread. CallGuard comes here for whatever its body throws, so the
 * text must be fetched on the thread that made the call.
 */
#include "standins/corelink/call_guard.h"

#include "corelink_idl/olm_link.hh"
#include "standins/corelink/octets.h"

namespace olm::corelink {

std::string& LastErrorText() {
  // Each thread has its own string; nothing here clears it after a success, so it means something
  // only after a failure.
  thread_local std::string text;
  return text;
}

namespace {

THResult Fail(THResult code, std::string text) {
  LastErrorText() = std::move(text);
  return code;
}

std::string SystemText(const char* operation, const CORBA::SystemException& error) {
  return std::string(operation) + ": CORBA " + error._name() + " (minor code " +
         std::to_string(error.minor()) + ")";
}

}  // namespace

THResult TranslateCurrentException(const char* operation) noexcept {
  // Handlers run from derived to base: after SystemException, the handlers for TRANSIENT,
  // COMM_FAILURE and TIMEOUT would never be reached, and E_FAIL would replace E_ABORT.
  try {
    throw;
  } catch (const OlmLink::ServerError& error) {
    return Fail(platform::E_FAIL, OctetsText(error.text));
  } catch (const CORBA::TRANSIENT& error) {
    return Fail(platform::E_ABORT, SystemText(operation, error) + ": the server cannot be reached");
  } catch (const CORBA::COMM_FAILURE& error) {
    return Fail(platform::E_ABORT, SystemText(operation, error) + ": the connection to the server broke");
  } catch (const CORBA::TIMEOUT& error) {
    return Fail(platform::E_ABORT, SystemText(operation, error) + ": the server did not answer in time");
  } catch (const CORBA::SystemException& error) {
    return Fail(platform::E_FAIL, SystemText(operation, error));
  } catch (const CORBA::Exception& error) {
    return Fail(platform::E_FAIL, std::string(operation) + ": CORBA " + error._name());
  } catch (const ECallFailure& error) {
    return Fail(error.Code(), std::string(operation) + ": " + error.what());
  } catch (const std::bad_alloc&) {
    return Fail(platform::E_OUTOFMEMORY, std::string(operation) + ": out of memory");
  } catch (const std::exception& error) {
    return Fail(platform::E_FAIL, std::string(operation) + ": " + error.what());
  } catch (...) {
    return Fail(platform::E_FAIL, std::string(operation) + ": unknown failure");
  }
}

char* GiveText(const std::string& text) {
  char* copy = ComStrAlloc(text);
  // Inside CallGuard this becomes E_OUTOFMEMORY.
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace olm::corelink
