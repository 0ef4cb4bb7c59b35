/*
 * Offers the application server over CORBA by turning servant calls into the same THttpCall
 * requests that the router handles. Start brings up an ORB on the loopback address and registers
 * three servants, which share one TFaceCalls. That object builds each request, runs it through the
 * router, and turns delays, drops and error statuses into waiting or CORBA exceptions. It also
 * maps the 32-bit session numbers of the CORBA interface back to the 64-bit identifiers the server
 * uses. Stop releases delayed answers before it destroys the ORB.
 */
#include "standins/appserver/corba_face.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>
#include <pugixml.hpp>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "corelink_idl/olm_link.hh"
#include "platform/exception.h"
#include "standins/corelink/octets.h"
#include "standins/appserver/gzip_frame.h"
#include "standins/appserver/router.h"
#include "standins/appserver/task_handler.h"
#include "standins/appserver/task_runner.h"

namespace olm::appserver {

namespace {

constexpr const char* kCorbaHost = "127.0.0.1";

// Works byte by byte, so a UTF-8 letter becomes several escapes: the bytes D0 A4 give "%D0%A4",
// and "a=b" gives "a%3Db". The cast to unsigned char matters, since std::isalnum is undefined for
// negative values and a negative one would index kHex out of range.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

using corelink::OctetsText;
using corelink::ToOctets;

// The result is allocated for the ORB, which frees a returned sequence once the reply is sent.
OlmLink::Bytes* ToBytes(const std::string& text) { return new OlmLink::Bytes(ToOctets<OlmLink::Bytes>(text)); }

OlmLink::Utf8 TextOf(const std::string& text) { return ToOctets<OlmLink::Utf8>(text); }

[[noreturn]] void RaiseServerError(const std::string& text) { throw OlmLink::ServerError(TextOf(text)); }

// The root element of an XML answer, or nothing.
std::optional<pugi::xml_document> ParseAnswer(const std::string& text) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return std::nullopt;
  // Text without a root element counts as no answer too, so callers may use document_element()
  // unchecked.
  if (!document.document_element()) return std::nullopt;
  return document;
}

// A missing attribute reads as 0, so callers that must tell absence from zero test the attribute
// itself first.
std::int32_t IntAttr(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_int(); }

// The port of the first IIOP profile of an object reference.
int PortOf(CORBA::Object_ptr object) {
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  int port = 0;
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  // The loop ends at the first IIOP profile with a nonzero port; without one the result stays 0.
  for (CORBA::ULong i = 0; i < profiles.length() && port == 0; ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    port = body.address.port;
  }
  ior->release();
  return port;
}

}  // namespace

// What the three servants share: the router, the session map, and the stop
// signal that ends held-back answers.
class TFaceCalls {
 public:
  explicit TFaceCalls(TServerState& state) : FState(state), FRouter(state) {}

  // A form call of `method` with the session and `fields`; the answer body.
  std::string Form(const std::string& method, CORBA::Long session,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
    // For example, method "job_fetch", session 7 and job 3 give
    // "method=job_fetch&sessionid=7&job_id=3". Names and values are encoded so that "&" or "="
    // inside a task cannot split a field.
    std::string body = "method=" + PercentEncode(method) + "&sessionid=" + std::to_string(FullSession(session));
    for (const auto& [name, value] : fields) body += "&" + PercentEncode(name) + "=" + PercentEncode(value);
    THttpCall call;
    call.Body = std::move(body);
    return Serve(call);
  }

  // A raw "job_process" call; learns the sessions that login tasks open.
  std::string ProcessJob(CORBA::Long session, std::string task) {
    THttpCall call;
    call.Headers = {{"method", "job_process"}, {"sessionid", std::to_string(FullSession(session))}};
    // Copied, not moved: NoteLogin needs the task again after the call.
    call.Body = task;
    std::string answer = Serve(call);
    NoteLogin(task, answer);
    return answer;
  }

  std::optional<TSession> Session(CORBA::Long session) { return FState.Sessions.Find(FullSession(session)); }

  void Stop() {
    // The flag changes under the lock Hold waits with, so a stop cannot slip in between its check
    // and its sleep. It is not reset, so later delays end at once.
    std::lock_guard lock(FStopLock);
    FStopping = true;
    FStopSignal.notify_all();
  }

 private:
  std::string Serve(THttpCall& call) {
    call.Path = "/";
    call.LocalAddress = kCorbaHost;
    // The router has finished its work before the delay or drop takes effect. The client of a
    // dropped call therefore cannot know whether it was carried out, which COMPLETED_MAYBE
    // expresses. A drop is checked before the status, so it hides an error answer.
    const TAnswer answer = FRouter.Handle(call);
    if (answer.Delay.count() > 0) Hold(answer.Delay);
    if (answer.Drop) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    if (answer.Status != 200) RaiseServerError(answer.Body.empty() ? "HTTP " + std::to_string(answer.Status) : answer.Body);
    return answer.Body;
  }

  void Hold(std::chrono::milliseconds delay) {
    std::unique_lock lock(FStopLock);
    // The predicate sends a spurious wake-up back to waiting; the wait ends early just for a stop.
    FStopSignal.wait_for(lock, delay, [this] { return FStopping; });
  }

  // The session whose identifier has these low 32 bits; the value itself when no
  // login of this face opened one.
  int64_t FullSession(CORBA::Long session) {
    // Going through uint32_t avoids sign extension: session -1 looks up 4294967295. If a login
    // returned 4294967301, its low half is 5, and a later call with session 5 gets 4294967301
    // back.
    const auto low = static_cast<std::uint32_t>(session);
    std::lock_guard lock(FSessionLock);
    const auto it = FSessions.find(low);
    return it == FSessions.end() ? static_cast<int64_t>(low) : it->second;
  }

  // Works on a finished answer, so whatever cannot be decoded or parsed here is ignored and the
  // client still gets its answer.
  void NoteLogin(const std::string& task, const std::string& answer) {
    TParsedTask parsed;
    try {
      parsed = ParseTask(DecompressFrame(task));
    } catch (const std::exception&) {
      return;
    }
    if (!parsed.Root || parsed.Name != "SESSIONPROVIDER" || (parsed.Action != "login" && parsed.Action != "crtlogin"))
      return;
    std::optional<pugi::xml_document> result;
    try {
      result = ParseAnswer(DecompressFrame(answer));
    } catch (const std::exception&) {
      return;
    }
    if (!result) return;
    const std::string id = result->document_element().attribute("SESSION_ID").as_string();
    int64_t full = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), full);
    // The whole attribute must be one decimal number that fits int64_t; "12x" or an empty text
    // records nothing.
    if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return;
    std::lock_guard lock(FSessionLock);
    // A later login with the same low 32 bits replaces the earlier entry.
    FSessions[static_cast<std::uint32_t>(full)] = full;
  }

  TServerState& FState;
  // Built from the same state as FState, which is held by reference and must outlive this object.
  TRouter FRouter;
  std::mutex FSessionLock;
  std::map<std::uint32_t, int64_t> FSessions;
  std::mutex FStopLock;
  std::condition_variable FStopSignal;
  bool FStopping = false;
};

namespace {

// Every servant method catches what the router's decoding may raise besides the
// protocol's own exceptions, so nothing unexpected reaches the ORB.
template <class TBody>
auto Guarded(TBody body) {
  // The CORBA branch comes first so that a ServerError raised inside body keeps its own text and
  // is not wrapped as an internal error.
  try {
    return body();
  } catch (const CORBA::Exception&) {
    throw;
  } catch (const std::exception& error) {
    RaiseServerError(std::string("Внутренняя ошибка сервера: ") + error.what());
  }
}

class TSessionServant final : public POA_OlmLink::SessionProvider {
 public:
  explicit TSessionServant(TFaceCalls& calls) : FCalls(calls) {}
  CORBA::Boolean check_session(CORBA::Long session) override {
    // Both methods of this servant ask the session store directly. They do not pass through Serve,
    // so its delays and drops do not touch them.
    return Guarded([&] { return FCalls.Session(session).has_value(); });
  }
  OlmLink::Utf8* user_name(CORBA::Long session) override {
    return Guarded([&] {
      const std::optional<TSession> open = FCalls.Session(session);
      // An unknown session gives an empty name, not an exception.
      return new OlmLink::Utf8(TextOf(open ? open->UserName : std::string()));
    });
  }

 private:
  TFaceCalls& FCalls;
};

OlmLink::FieldList FieldsOf(const pugi::xml_node& list) {
  OlmLink::FieldList fields;
  for (const pugi::xml_node& field : list.children()) {
    // Text and comment nodes between the fields are skipped. An absent list arrives as a null
    // node, which has no children and yields an empty sequence.
    if (field.type() != pugi::node_element) continue;
    const CORBA::ULong index = fields.length();
    fields.length(index + 1);
    fields[index].type = IntAttr(field, "type");
    fields[index].name = TextOf(field.attribute("name").as_string());
    fields[index].len = IntAttr(field, "len");
    fields[index].scale = IntAttr(field, "scale");
  }
  return fields;
}

class TDataSetServant final : public POA_OlmLink::DataSetProvider {
 public:
  explicit TDataSetServant(TFaceCalls& calls) : FCalls(calls) {}
  OlmLink::Metadata* get_metadata(CORBA::Long session, const OlmLink::Utf8& providerName) override {
    return Guarded([&] {
      const std::string answer = FCalls.Form("get_metadata", session, {{"provider_name", OctetsText(providerName)}});
      const std::optional<pugi::xml_document> document = ParseAnswer(answer);
      // An answer that is not XML is taken as the error message and passed to the client as it
      // stands.
      if (!document) RaiseServerError(answer);
      const pugi::xml_node root = document->document_element();
      // Owned here while it is filled, so an exception halfway frees it; release() then hands it
      // to the ORB.
      auto metadata = std::make_unique<OlmLink::Metadata>();
      metadata->fields = FieldsOf(root.child("fields"));
      metadata->header = FieldsOf(root.child("header"));
      metadata->params = FieldsOf(root.child("params"));
      return metadata.release();
    });
  }

 private:
  TFaceCalls& FCalls;
};

class TEngineServant final : public POA_OlmLink::TransactEngine {
 public:
  explicit TEngineServant(TFaceCalls& calls) : FCalls(calls) {}

  OlmLink::Bytes* process_job(CORBA::Long session, const OlmLink::Bytes& task) override {
    return Guarded([&] { return ToBytes(FCalls.ProcessJob(session, OctetsText(task))); });
  }
  CORBA::Long start_job(CORBA::Long session, const OlmLink::Utf8& task) override {
    return Guarded([&] {
      const std::string answer = FCalls.Form("job_start", session, {{"task", OctetsText(task)}});
      const std::optional<pugi::xml_document> document = ParseAnswer(answer);
      // Presence is tested, not value: a job_id of "0" is accepted, while an answer without the
      // attribute becomes the error text.
      if (!document || !document->document_element().attribute("job_id")) RaiseServerError(answer);
      return static_cast<CORBA::Long>(IntAttr(document->document_element(), "job_id"));
    });
  }
  CORBA::Boolean cancel_job(CORBA::Long session, CORBA::Long job) override {
    return Guarded([&] {
      const std::string answer = FCalls.Form("job_cancel", session, {{"job_id", std::to_string(job)}});
      const std::optional<pugi::xml_document> document = ParseAnswer(answer);
      if (!document || !document->document_element().attribute("ok")) RaiseServerError(answer);
      // A present "ok" of 0 or less means false; a missing one has already raised ServerError.
      return IntAttr(document->document_element(), "ok") > 0;
    });
  }
  OlmLink::JobStatus* get_job_status(CORBA::Long session, CORBA::Long job) override {
    return Guarded([&] {
      const std::string answer = FCalls.Form("job_get_status", session, {{"job_id", std::to_string(job)}});
      const std::optional<pugi::xml_document> document = ParseAnswer(answer);
      // Unparsable text and a document without "status" both end in a null node, so one check
      // covers them.
      const pugi::xml_node status = document ? document->document_element().child("status") : pugi::xml_node();
      if (!status) RaiseServerError(answer);
      auto result = std::make_unique<OlmLink::JobStatus>();
      result->global_work_amount = IntAttr(status, "global_work_amount");
      result->global_completion_status = IntAttr(status, "global_completion_status");
      result->global_task_name = TextOf(status.attribute("global_task_name").as_string());
      result->local_work_amount = IntAttr(status, "local_work_amount");
      result->local_completion_status = IntAttr(status, "local_completion_status");
      result->local_task_name = TextOf(status.attribute("local_task_name").as_string());
      return result.release();
    });
  }
  OlmLink::Bytes* fetch_job(CORBA::Long session, CORBA::Long job) override {
    // The body goes back unparsed, so a failure shows through the status that Serve checks.
    return Guarded([&] { return ToBytes(FCalls.Form("job_fetch", session, {{"job_id", std::to_string(job)}})); });
  }

 private:
  TFaceCalls& FCalls;
};

}  // namespace

// The servants hold references to Calls, so the ORB that runs them must be destroyed before this
// object is.
struct TCorbaFace::TImpl {
  TImpl(TServerState& state, int port) : Calls(state), WantedPort(port) {}

  TFaceCalls Calls;
  int WantedPort;
  int Port = 0;
  CORBA::ORB_var Orb;
};

TCorbaFace::TCorbaFace(TServerState& state, int port) : FImpl(std::make_unique<TImpl>(state, port)) {}

// Stopping here ends the calls in progress while FImpl, which they use, still exists.
TCorbaFace::~TCorbaFace() { Stop(); }

void TCorbaFace::Start() {
  if (!CORBA::is_nil(FImpl->Orb)) return;
  std::vector<std::string> args = {"olm-appserver",
                                   "-ORBendPoint",
                                   std::string("giop:tcp:") + kCorbaHost + ":" +
                                       (FImpl->WantedPort > 0 ? std::to_string(FImpl->WantedPort) : ""),
                                   "-ORBnativeCharCodeSet",
                                   "UTF-8",
                                   "-ORBgiopMaxMsgSize",
                                   "268435456"};
  // These pointers lead into the strings of args, which must stay unchanged until ORB_init
  // returns. The closing null is added after argc is taken, so it is not counted.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  try {
    FImpl->Orb = CORBA::ORB_init(argc, argv.data());
    // Objects in omniINSPOA have their plain id as object key, so a client can address
    // "TransactEngine" by host, port and name without a stringified reference.
    CORBA::Object_var poaObject = FImpl->Orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObject.in());
    const std::pair<const char*, PortableServer::ServantBase*> servants[] = {
        {"SessionProvider", new TSessionServant(FImpl->Calls)},
        {"DataSetProvider", new TDataSetServant(FImpl->Calls)},
        {"TransactEngine", new TEngineServant(FImpl->Calls)},
    };
    for (const auto& [key, servant] : servants) {
      PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(key);
      poa->activate_object_with_id(id.in(), servant);
      servant->_remove_ref();  // the POA keeps the servant from now on
    }
    PortableServer::ObjectId_var engineId = PortableServer::string_to_ObjectId("TransactEngine");
    CORBA::Object_var engine = poa->id_to_reference(engineId.in());
    // Read back from a real reference because the port may have been chosen by the ORB; one
    // servant is enough, as they share the endpoint.
    FImpl->Port = PortOf(engine.in());
    PortableServer::POAManager_var manager = poa->the_POAManager();
    // Requests are let through from here on, when all three servants are registered and the port
    // is known.
    manager->activate();
  } catch (const CORBA::Exception& error) {
    // Takes down a partly started ORB, so FImpl->Orb is nil again; if ORB_init itself failed, this
    // returns at once.
    Stop();
    throw Exception(std::string("the CORBA face cannot start on ") + kCorbaHost + ":" +
                    std::to_string(FImpl->WantedPort) + ": CORBA " + error._name());
  }
}

void TCorbaFace::Stop() {
  if (CORBA::is_nil(FImpl->Orb)) return;
  // Must precede destroy(), which would otherwise wait for each held answer to sit out its full
  // delay.
  FImpl->Calls.Stop();
  try {
    FImpl->Orb->destroy();  // waits for the calls in progress; deletes the servants
  } catch (const CORBA::Exception&) {
  }
  // Marks the face as stopped, so a second call, such as the destructor's, does nothing.
  FImpl->Orb = CORBA::ORB::_nil();
}

// Zero until Start has read the port; Stop leaves the last value in place.
int TCorbaFace::Port() const { return FImpl->Port; }

std::string TCorbaFace::Address() const { return std::string(kCorbaHost) + ":" + std::to_string(FImpl->Port); }

}  // namespace olm::appserver
