#pragma once
// The CORBA face of the stand-in server (omniORB): the services of the protocol
// standins/corelink/idl/olm_link.idl under the persistent object keys
// "SessionProvider", "DataSetProvider" and "TransactEngine" on 127.0.0.1, so that
// "corbaloc:iiop:1.2@127.0.0.1:<port>/<key>" reaches them.
//
// Every call is served as the HTTP face serves the same operation (the router:
// sessions, tasks, jobs, fault switches and the request log are shared), so both
// faces answer alike. Transport faults map to CORBA: a dropped answer is a broken
// connection (COMM_FAILURE), a status other than 200 a ServerError with its text.
//
// The calls carry the low 32 bits of the session identifier; the face maps them
// back to the sessions that its logins opened.
//
// One face per process (omniORB has one ORB). Threads: Start and Stop from the
// owning thread; calls are served on the ORB's threads.

#include <memory>
#include <string>

#include "standins/appserver/server_state.h"

namespace olm::appserver {

class TCorbaFace {
 public:
  // `port` 0: an ephemeral port.
  TCorbaFace(TServerState& state, int port);
  ~TCorbaFace();  // stops a running face
  TCorbaFace(const TCorbaFace&) = delete;
  TCorbaFace& operator=(const TCorbaFace&) = delete;

  // Starts the ORB and activates the services; calls are accepted when it
  // returns. Raises Exception when the ORB cannot start or listen.
  void Start();
  // Stops serving; answers held back by a delay are released at once.
  void Stop();

  int Port() const;
  // "127.0.0.1:<port>", the form of the connection file's Server key.
  std::string Address() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace olm::appserver
