#pragma once
// A stand-in server started in-process on an ephemeral port, and a plain HTTP
// client (cpp-httplib) that speaks to it the way the updater does: form or raw
// bodies, tasks with their trust code, answers read by the test's own gzip reader.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/appserver/app_server.h"

namespace olm::appserver::test {

using TFields = std::vector<std::pair<std::string, std::string>>;

// A task element as the client builds it: TRUST_CODE and zip_result are added
// last, the trust code computed here independently of the server.
struct TTask {
  TTask(std::string name, TFields attrs, std::string inner = {}, bool zip = false, bool trust = true)
      : Name(std::move(name)), Attrs(std::move(attrs)), Inner(std::move(inner)), Zip(zip), Trust(trust) {}

  std::string Name;
  TFields Attrs;
  std::string Inner;  // raw XML of the children
  bool Zip = false;
  bool Trust = true;

  std::string Xml() const;
};

// MD5 in lower-case hex (OpenSSL directly).
std::string Md5Lower(const std::string& bytes);
std::string XmlEscape(const std::string& text);
// Every byte but ASCII letters and digits as %XX.
std::string FormEncode(const TFields& fields);

// The payload of an answer: "gzipv2" answers inflated with zlib's own gzip
// decoder (not the server's reader); raises std::runtime_error when broken.
std::string ReadAnswer(const std::string& body);

struct TReply {
  bool Ok = false;  // an HTTP answer arrived
  httplib::Error Error = httplib::Error::Success;
  int Status = 0;
  std::string Body;
  std::string ContentType;
  std::string Location;
};

class TServerTest : public ::testing::Test {
 protected:
  void TearDown() override;

  void StartServer(TServerConfig config = {});
  TAppServer& Server() { return *FServer; }
  httplib::Client& Client();

  TReply PostForm(const TFields& fields, const std::string& path = "/");
  TReply PostRaw(const std::string& method, int64_t sessionId, const std::string& body);
  TReply PostBody(const std::string& body, const std::string& contentType);
  // job_process in form shape; the answer payload (decoded when framed).
  std::string Process(const TTask& task, int64_t sessionId);
  std::string Call(const std::string& method, int64_t sessionId, const TFields& own = {});
  int64_t Login(const std::string& user, const std::string& password);
  int64_t LoginNobody() { return Login("nobody", ""); }

  void Control(const nlohmann::json& message);
  nlohmann::json Requests();
  nlohmann::json LastRequest();

 private:
  std::unique_ptr<TAppServer> FServer;
  std::unique_ptr<httplib::Client> FClient;
};

// Attribute of the root of an XML text; empty when absent.
std::string RootAttr(const std::string& xml, const std::string& name);

}  // namespace olm::appserver::test
