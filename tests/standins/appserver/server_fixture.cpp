/*
 * Runs an application server inside the test process and talks to it over HTTP on the loopback
 * address. The helpers build on one another: Login sends a task through Process, Process goes
 * through Call, and Call posts a form and unpacks the answer. StartServer has to come before any
 * request, because the client is made on first use from the running server's port. The posting
 * functions hand a failed transfer back as data, while Call and Control make the test fail.
 */
#include "tests/standins/appserver/server_fixture.h"

#include <openssl/evp.h>

#include <pugixml.hpp>
#include <stdexcept>

#include "common/password_digest.h"
#include "tests/support/gzip_reader.h"

namespace olm::appserver::test {

std::string Md5Lower(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TTask::Xml() const {
  // The digest covers the task's name followed by the values of these attributes in the order of
  // this list, whatever their order in Attrs. TEST with the action echo gives the MD5 of
  // "TESTecho". Absent attributes add nothing, and the values go in before XML escaping.
  std::string trustText = Name;
  for (const char* key : {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    for (const auto& [name, value] : Attrs)
      if (name == key) trustText += value;
  std::string xml = "<" + Name;
  for (const auto& [name, value] : Attrs) xml += " " + name + "=\"" + XmlEscape(value) + "\"";
  if (Trust) xml += " TRUST_CODE=\"" + Md5Lower(trustText) + "\"";
  xml += std::string(" zip_result=\"") + (Zip ? "1" : "0") + "\"";
  // Inner is inserted as it stands, so the caller has to supply well-formed XML.
  return Inner.empty() ? xml + "/>" : xml + ">" + Inner + "</" + Name + ">";
}

std::string FormEncode(const TFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=";
    // Taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. A space, 0x20,
    // becomes "%20", and a UTF-8 letter is written as one escape per byte. Names are not encoded.
    for (unsigned char c : value) {
      if (std::isalnum(c) && c < 128) {
        body += static_cast<char>(c);
      } else {
        body += '%';
        body += kHex[c >> 4];
        body += kHex[c & 15];
      }
    }
  }
  return body;
}

std::string ReadAnswer(const std::string& body) {
  // The magic is six bytes long and the gzip member follows it directly. A body without it is
  // returned unchanged.
  if (body.rfind("gzipv2", 0) != 0) return body;
  std::optional<std::string> out = olm::test::ZlibGunzip(std::string_view(body).substr(6));
  if (!out) throw std::runtime_error("broken gzip member");
  return std::move(*out);
}

void TServerTest::TearDown() {
  // The client goes first, so that its connection is closed before the server stops.
  FClient.reset();
  if (FServer) FServer->Stop();
}

void TServerTest::StartServer(TServerConfig config) {
  FClient.reset();  // a client of an earlier server would call its port
  FServer = std::make_unique<TAppServer>(std::move(config));
  FServer->Start();
}

httplib::Client& TServerTest::Client() {
  if (!FClient) {
    FClient = std::make_unique<httplib::Client>("127.0.0.1", FServer->Port());
    FClient->set_read_timeout(std::chrono::seconds(30));
  }
  return *FClient;
}

namespace {

TReply ToReply(const httplib::Result& result) {
  TReply reply;
  // The error is stored before the early return, since without a response there is nothing else to
  // read and result must not be dereferenced.
  reply.Error = result.error();
  if (!result) return reply;
  reply.Ok = true;
  reply.Status = result->status;
  reply.Body = result->body;
  reply.ContentType = result->get_header_value("Content-Type");
  reply.Location = result->get_header_value("Location");
  return reply;
}

}  // namespace

TReply TServerTest::PostForm(const TFields& fields, const std::string& path) {
  return ToReply(Client().Post(path.c_str(), FormEncode(fields),
                               "application/x-www-form-urlencoded;charset=utf-8"));
}

TReply TServerTest::PostBody(const std::string& body, const std::string& contentType) {
  return ToReply(Client().Post("/", body, contentType.c_str()));
}

TReply TServerTest::PostRaw(const std::string& method, int64_t sessionId, const std::string& body) {
  // Method and session travel as headers here, which leaves the body free for arbitrary bytes.
  const httplib::Headers headers = {{"method", method}, {"sessionid", std::to_string(sessionId)}};
  return ToReply(Client().Post("/", headers, body, "application/octet-stream"));
}

std::string TServerTest::Process(const TTask& task, int64_t sessionId) {
  return Call("job_process", sessionId, {{"task", task.Xml()}});
}

std::string TServerTest::Call(const std::string& method, int64_t sessionId, const TFields& own) {
  TFields fields = {{"method", method}, {"sessionid", std::to_string(sessionId)}};
  fields.insert(fields.end(), own.begin(), own.end());
  const TReply reply = PostForm(fields);
  // These are EXPECT checks because gtest's ASSERT cannot be used in a function that returns a
  // value. After a failure the body is still read and returned.
  EXPECT_TRUE(reply.Ok) << httplib::to_string(reply.Error);
  EXPECT_EQ(reply.Status, 200);
  return ReadAnswer(reply.Body);
}

int64_t TServerTest::Login(const std::string& user, const std::string& password) {
  // There is no session yet, so the login goes out under session 0, with the digest of the
  // password in place of its text.
  const std::string answer = Process(
      {"SESSIONPROVIDER", {{"action", "login"}, {"LOGIN", user}, {"PASSWORD", PasswordDigest(password)}}},
      0);
  const std::string id = RootAttr(answer, "SESSION_ID");
  if (id.empty()) ADD_FAILURE() << "login failed: " << answer;
  return id.empty() ? 0 : std::stoll(id);
}

void TServerTest::Control(const nlohmann::json& message) {
  const httplib::Result result = Client().Post("/control", message.dump(), "application/json");
  // A failed ASSERT leaves this function but not the test that called it.
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
}

nlohmann::json TServerTest::Requests() {
  const httplib::Result result = Client().Get("/control/requests");
  // A failed request looks like an empty log, and LastRequest then returns a null value.
  if (!result || result->status != 200) return nlohmann::json::array();
  return nlohmann::json::parse(result->body);
}

nlohmann::json TServerTest::LastRequest() {
  const nlohmann::json all = Requests();
  return all.empty() ? nlohmann::json() : all.back();
}

std::string RootAttr(const std::string& xml, const std::string& name) {
  pugi::xml_document document;
  // Text that does not parse and a missing attribute both give an empty string, so callers test
  // for empty.
  if (!document.load_string(xml.c_str())) return {};
  return document.document_element().attribute(name.c_str()).value();
}

}  // namespace olm::appserver::test
