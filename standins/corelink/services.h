/*
 * Declares three service classes, each of which joins a COM-like interface to the CORBA stub that
 * serves it. Location, session, timeout, retries and binding come from TServiceObject, so the
 * classes add only the remote calls. A caller must set a location before the first of these calls,
 * or Invoke fails with E_UNEXPECTED. Jobs can run in one blocking call, or be started and then
 * followed by their identifier.
 */
#pragma once
// The three services of the library over the protocol of idl/olm_link.idl.

#include "corelink_idl/olm_link.hh"
#include "standins/corelink/service_object.h"

namespace olm::corelink {

class TDataSetProvider final : public TServiceObject<IDataSetProvider, OlmLink::DataSetProvider> {
 public:
  static constexpr const char* ClassName = "DataSetProvider";
  static constexpr TGUID ClassId = kDataSetProviderClassId;
  // The name ends up in the error text when a reference turns out to be an object of another type.
  // TServiceObject keeps the pointer only, so it must be a literal.
  TDataSetProvider() : TServiceObject("DataSetProvider") {}

  // Always fails with E_NOTIMPL and sends nothing, as does GetDataVersion; only GetMetadata
  // reaches the server.
  THResult GetProviderNames(TComVariant* names) noexcept override;
  THResult GetMetadata(const char* providerName, TComVariant* metadata) noexcept override;
  THResult GetDataVersion(const char* providerName, double* version) noexcept override;
};

class TSessionProvider final : public TServiceObject<ISessionProvider, OlmLink::SessionProvider> {
 public:
  static constexpr const char* ClassName = "SessionProvider";
  static constexpr TGUID ClassId = kSessionProviderClassId;
  TSessionProvider() : TServiceObject("SessionProvider") {}

  THResult CheckSession(std::int16_t* open) noexcept override;
  THResult GetUserName(char** userName) noexcept override;
};

// Offers ITransactEngineEx beside ITransactEngine.
class TTransactEngine final : public TServiceObject<ITransactEngine, OlmLink::TransactEngine>,
                              public ITransactEngineEx {
 public:
  static constexpr const char* ClassName = "TransactEngine";
  static constexpr TGUID ClassId = kTransactEngineClassId;
  TTransactEngine() : TServiceObject("TransactEngine") {}

  THResult QueryInterface(const TGUID& iid, void** out) noexcept override;
  // Both interfaces share the one count in TServiceObject, so a reference taken through one may be
  // released through the other.
  std::uint32_t AddRef() noexcept override { return TServiceObject::AddRef(); }
  std::uint32_t Release() noexcept override { return TServiceObject::Release(); }

  THResult ProcessJob(const char* task, char** result) noexcept override;
  THResult StartJob(const char* task, std::int32_t* jobID) noexcept override;
  THResult FetchJob(std::int32_t jobID, char** result) noexcept override;
  THResult GetJobStatus(std::int32_t jobID, TComVariant* status) noexcept override;
  THResult CancelJob(std::int32_t jobID, std::int16_t* cancelled) noexcept override;

  THResult ProcessJobData(std::int32_t length, const std::uint8_t* data, std::int32_t* resultLength,
                          std::uint8_t** result) noexcept override;
  THResult FetchJobData(std::int32_t jobID, std::int32_t* resultLength, std::uint8_t** result) noexcept override;
};

}  // namespace olm::corelink
