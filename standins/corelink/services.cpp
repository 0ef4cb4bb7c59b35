/*
 * Turns the calls of three COM-like services into CORBA requests and copies the answers into
 * memory and variants handed to the caller. A method that sends a request checks its output
 * pointers first, then gives Invoke a lambda that makes the one remote call with the session
 * identifier, and last converts the answer. This work runs inside CallGuard, because the methods
 * are noexcept and a throw that got past it would end the process. Invoke may run the lambda again
 * on another reference after a lost connection, so the lambdas only build arguments and send them.
 */
#include "standins/corelink/services.h"

#include <cstring>
#include <string_view>

#include "standins/corelink/octets.h"

namespace olm::corelink {

// For " a ; ;b" the result is "a" and "b". An empty location gives an empty list, which
// SetLocation refuses with E_INVALIDARG.
std::vector<std::string> SplitReferences(const std::string& location) {
  std::vector<std::string> references;
  size_t start = 0;
  // A start equal to the size is still a valid, empty last item; the step to end + 1 then goes
  // past the size and ends the loop.
  while (start <= location.size()) {
    size_t end = location.find(';', start);
    if (end == std::string::npos) end = location.size();
    // The trimming below takes every byte up to the space, control characters included. The
    // unsigned cast keeps UTF-8 bytes from 0x80 up from counting as negative and being trimmed.
    std::string_view item(location.data() + start, end - start);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) references.emplace_back(item);
    start = end + 1;
  }
  return references;
}

namespace {

// Called before the request goes out, so that no job is started or fetched whose answer has
// nowhere to go.
void CheckOut(const void* pointer) {
  if (pointer == nullptr) throw ECallFailure(platform::E_POINTER, "an output argument is null");
}

// A variant made an array of `count` items; ECallFailure without memory.
void MakeArray(TComVariant& value, std::int32_t count) {
  // The false return becomes an exception, so the callers can nest arrays without checking each
  // step.
  if (!ComVariantMakeArray(value, count)) throw std::bad_alloc();
}

void SetInt(TComVariant& value, std::int64_t number) {
  value.Type = TComVarType::Int32;
  value.Integer = number;
}

void SetString(TComVariant& value, const std::string& text) {
  // The text comes before the type: if GiveText throws, the variant is not yet marked as a string
  // without owning one.
  value.Text = GiveText(text);
  value.Type = TComVarType::String;
}

// A field list as four parallel arrays: types, names, lengths, scales.
void PutFieldList(TComVariant& value, const OlmLink::FieldList& fields) {
  MakeArray(value, 4);
  const auto count = static_cast<std::int32_t>(fields.length());
  // Each column gets one item per field, so field i is read at position i of all four. Two fields
  // give four arrays of two items, not two arrays of four.
  for (TComVariant* column = value.Items; column != value.Items + 4; ++column) MakeArray(*column, count);
  for (std::int32_t i = 0; i < count; ++i) {
    const OlmLink::FieldDef& field = fields[static_cast<CORBA::ULong>(i)];
    SetInt(value.Items[0].Items[i], field.type);
    SetString(value.Items[1].Items[i], OctetsText(field.name));
    SetInt(value.Items[2].Items[i], field.len);
    SetInt(value.Items[3].Items[i], field.scale);
  }
}

// The length must not be negative, as the cast would make it a huge size; ProcessJobData checks
// this. Null data is fine with length 0.
OlmLink::Bytes ToBytes(const std::uint8_t* data, std::int32_t length) {
  return ToOctets<OlmLink::Bytes>(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
}

// A TaskMemAlloc'ed copy of the answer.
void GiveBytes(const OlmLink::Bytes& bytes, std::int32_t* resultLength, std::uint8_t** result) {
  const size_t length = bytes.length();
  // An empty answer still gets one byte, so the caller receives a non-null buffer with length 0
  // and a null return here can only mean that memory ran out.
  auto* buffer = static_cast<std::uint8_t*>(platform::TaskMemAlloc(length == 0 ? 1 : length));
  if (buffer == nullptr) throw std::bad_alloc();
  if (length > 0) std::memcpy(buffer, bytes.get_buffer(), length);
  *result = buffer;
  *resultLength = static_cast<std::int32_t>(length);
}


// Clears `out` (which must be given) and fills it; a server error result is
// stored as its text, as the HTTP transport answers it; any other failure leaves
// `out` empty and is raised.
template <typename TFill>
void FillOrErrorResult(TComVariant* out, TFill fill) {
  CheckOut(out);
  // Clearing releases what the variant held, so the caller must pass an initialised one.
  ComVariantClear(*out);
  try {
    fill();
  } catch (const OlmLink::ServerError& error) {
    // This writes over the variant without clearing it. The fill functions therefore make their
    // remote call, the source of ServerError, before they build any array. The method then still
    // returns S_OK, and the caller tells the error from an answer by the variant's type: a string
    // instead of an array.
    SetString(*out, OctetsText(error.text));
  } catch (...) {
    // Drops an array that was only partly filled when the failure came.
    ComVariantClear(*out);
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

THResult TDataSetProvider::GetProviderNames(TComVariant*) noexcept {
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // void.
  return CallGuard("DataSetProvider.GetProviderNames", []() -> THResult {
    throw ECallFailure(platform::E_NOTIMPL, "not offered by this library");
  });
}

THResult TDataSetProvider::GetMetadata(const char* providerName, TComVariant* metadata) noexcept {
  return CallGuard("DataSetProvider.GetMetadata", [&] {
    FillOrErrorResult(metadata, [&] {
      // The _var owns the returned structure and frees it when the lambda ends, also when filling
      // the variant throws.
      OlmLink::Metadata_var lists = Invoke([&](OlmLink::DataSetProvider_ptr stub, CORBA::Long session) {
        return stub->get_metadata(session, ToOctets<OlmLink::Utf8>(providerName ? providerName : ""));
      });
      // The caller finds the lists by position: 0 fields, 1 header, 2 params, each in the
      // four-column form of PutFieldList.
      MakeArray(*metadata, 3);
      PutFieldList(metadata->Items[0], lists->fields);
      PutFieldList(metadata->Items[1], lists->header);
      PutFieldList(metadata->Items[2], lists->params);
    });
    return platform::S_OK;
  });
}

THResult TDataSetProvider::GetDataVersion(const char*, double*) noexcept {
  return CallGuard("DataSetProvider.GetDataVersion", []() -> THResult {
    throw ECallFailure(platform::E_NOTIMPL, "not offered by this library");
  });
}

THResult TSessionProvider::CheckSession(std::int16_t* open) noexcept {
  return CallGuard("SessionProvider.CheckSession", [&] {
    CheckOut(open);
    // A closed session is a normal answer: S_OK with kComFalse. When the call itself fails, the
    // output is left unwritten.
    const bool isOpen = Invoke([](OlmLink::SessionProvider_ptr stub, CORBA::Long session) {
      return stub->check_session(session);
    });
    *open = isOpen ? kComTrue : kComFalse;
    return platform::S_OK;
  });
}

THResult TSessionProvider::GetUserName(char** userName) noexcept {
  return CallGuard("SessionProvider.GetUserName", [&] {
    CheckOut(userName);
    const OlmLink::Utf8_var name = Invoke([](OlmLink::SessionProvider_ptr stub, CORBA::Long session) {
      return stub->user_name(session);
    });
    *userName = GiveText(OctetsText(name.in()));
    return platform::S_OK;
  });
}

// ---------------------------------------------------------------------------

THResult TTransactEngine::QueryInterface(const TGUID& iid, void** out) noexcept {
  // The base class knows only the interfaces given to TComObject, so this one is answered here.
  // The cast matters: it moves the pointer to the second base, whose method table differs from
  // that of the first.
  if (out != nullptr && iid == ITransactEngineEx::IID) {
    *out = static_cast<ITransactEngineEx*>(this);
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    return platform::S_OK;
  }
  return TServiceObject::QueryInterface(iid, out);
}

THResult TTransactEngine::ProcessJob(const char* task, char** result) noexcept {
  return CallGuard("TransactEngine.ProcessJob", [&] {
    CheckOut(result);
    // Holds the calling thread until the answer is there. A ServerError is not turned into a
    // result text here, unlike in GetJobStatus; it goes on to CallGuard.
    const OlmLink::Bytes_var answer = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->process_job(session, ToOctets<OlmLink::Bytes>(task ? task : ""));
    });
    *result = GiveText(OctetsText(answer.in()));
    return platform::S_OK;
  });
}

// Returns as soon as the server has given an identifier, which FetchJob, GetJobStatus and
// CancelJob then take.
THResult TTransactEngine::StartJob(const char* task, std::int32_t* jobID) noexcept {
  return CallGuard("TransactEngine.StartJob", [&] {
    CheckOut(jobID);
    *jobID = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->start_job(session, ToOctets<OlmLink::Utf8>(task ? task : ""));
    });
    return platform::S_OK;
  });
}

THResult TTransactEngine::FetchJob(std::int32_t jobID, char** result) noexcept {
  return CallGuard("TransactEngine.FetchJob", [&] {
    CheckOut(result);
    const OlmLink::Bytes_var answer = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->fetch_job(session, jobID);
    });
    *result = GiveText(OctetsText(answer.in()));
    return platform::S_OK;
  });
}

THResult TTransactEngine::GetJobStatus(std::int32_t jobID, TComVariant* status) noexcept {
  return CallGuard("TransactEngine.GetJobStatus", [&] {
    FillOrErrorResult(status, [&] {
      OlmLink::JobStatus_var values = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
        return stub->get_job_status(session, jobID);
      });
      // Positions are fixed: 0 to 2 hold the global work amount, completion status and task name,
      // 3 to 5 the same for the local task.
      MakeArray(*status, 6);
      SetInt(status->Items[0], values->global_work_amount);
      SetInt(status->Items[1], values->global_completion_status);
      SetString(status->Items[2], OctetsText(values->global_task_name));
      SetInt(status->Items[3], values->local_work_amount);
      SetInt(status->Items[4], values->local_completion_status);
      SetString(status->Items[5], OctetsText(values->local_task_name));
    });
    return platform::S_OK;
  });
}

THResult TTransactEngine::CancelJob(std::int32_t jobID, std::int16_t* cancelled) noexcept {
  return CallGuard("TransactEngine.CancelJob", [&] {
    CheckOut(cancelled);
    // False from the server is reported as kComFalse with S_OK, not as a failure.
    const bool done = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->cancel_job(session, jobID);
    });
    *cancelled = done ? kComTrue : kComFalse;
    return platform::S_OK;
  });
}

THResult TTransactEngine::ProcessJobData(std::int32_t length, const std::uint8_t* data, std::int32_t* resultLength,
                                         std::uint8_t** result) noexcept {
  return CallGuard("TransactEngine.ProcessJobData", [&] {
    // Both pointers are checked before either is written. The outputs are then reset, so a later
    // failure leaves a null buffer and length 0.
    CheckOut(resultLength);
    CheckOut(result);
    *result = nullptr;
    *resultLength = 0;
    // Length 0 with null data passes and sends an empty payload.
    if (length < 0 || (length > 0 && data == nullptr))
      throw ECallFailure(platform::E_INVALIDARG, "the payload is missing");
    const OlmLink::Bytes_var answer = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->process_job(session, ToBytes(data, length));
    });
    GiveBytes(answer.in(), resultLength, result);
    return platform::S_OK;
  });
}

THResult TTransactEngine::FetchJobData(std::int32_t jobID, std::int32_t* resultLength, std::uint8_t** result) noexcept {
  return CallGuard("TransactEngine.FetchJobData", [&] {
    CheckOut(resultLength);
    CheckOut(result);
    *result = nullptr;
    *resultLength = 0;
    // The same remote call as in FetchJob, but the answer goes out as bytes with a length, so zero
    // bytes inside it do not cut it short.
    const OlmLink::Bytes_var answer = Invoke([&](OlmLink::TransactEngine_ptr stub, CORBA::Long session) {
      return stub->fetch_job(session, jobID);
    });
    GiveBytes(answer.in(), resultLength, result);
    return platform::S_OK;
  });
}

}  // namespace olm::corelink
