// Throughput of the server calls over HTTP: "TEST"/"blob" tasks with large answers
// through TfxHTTPConnection::ProcessJob (so reading the "gzipv2" framing counts),
// for both back ends, plain and "gzipv2" answers, against the stand-in application
// server. Reports requests/s and bytes/s of the decoded answers.
//
//   http_request_bench [--url=http://127.0.0.1:PORT/] [--bodies=DIR] [benchmark flags]
//
// Without --url it starts a stand-in server of its own in this process. With
// --bodies it first writes the form body of every case, built as the connection
// builds it, to DIR/<plain|gzipv2>-<answer bytes>.form (run_http_bench.sh posts
// them with curl).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/password_digest.h"
#include "common/strings.h"
#include "common/variant.h"
#include "common/xml_text.h"
#include "standins/appserver/app_server.h"
#include "updater/server/http/http_connection.h"
#include "updater/server/http/http_params.h"

namespace {

const std::vector<int64_t> kAnswerSizes = {64 * 1024, 1024 * 1024, 8 * 1024 * 1024};

std::string gUrl;  // set by --url, or by the own server

// A task element as the job runner sends it: attributes, TRUST_CODE (MD5 of the
// name and the identifying attributes) and zip_result.
std::string TaskXml(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs,
                    bool zipResult) {
  std::string trust = name;
  for (const char* key : {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    for (const auto& [attr, value] : attrs)
      if (attr == key) trust += value;
  std::string xml = "<" + name;
  for (const auto& [attr, value] : attrs) xml += " " + attr + "=\"" + value + "\"";
  xml += " TRUST_CODE=\"" + olm::LowerCaseAscii(olm::Md5Hex(trust)) + "\"";
  return xml + " zip_result=\"" + (zipResult ? "1" : "0") + "\"/>";
}

std::string BlobTask(int64_t size, bool gzipAnswer) {
  return TaskXml("TEST", {{"action", "blob"}, {"size", std::to_string(size)}}, gzipAnswer);
}

// A connection over one back end with the anonymous user "nobody" logged in.
std::shared_ptr<olm::TfxHTTPConnection> LoggedInConnection(const char* httpLib) {
  olm::THttpConnectionSettings settings;
  settings.URL = gUrl;
  settings.HttpLib = httpLib;
  auto connection = std::make_shared<olm::TfxHTTPConnection>(settings);
  const std::string answer = connection->ProcessJob(
      TaskXml("SESSIONPROVIDER",
              {{"action", "login"}, {"LOGIN", "nobody"}, {"PASSWORD", olm::PasswordDigest("")},
               {"BUDGET_ID", "0"}, {"CURDATE", "2024-03-01"}},
              false),
      false);
  connection->SetSessionID(std::stoll(olm::ExtractVal(answer, "SESSION_ID=\"", "\"")));
  return connection;
}

void BM_ProcessJob(benchmark::State& state, const char* httpLib, bool gzipAnswer) {
  const int64_t answerBytes = state.range(0);
  const std::string task = BlobTask(answerBytes, gzipAnswer);
  std::shared_ptr<olm::TfxHTTPConnection> connection;
  try {
    connection = LoggedInConnection(httpLib);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  for (auto _ : state) {
    std::string answer;
    try {
      answer = connection->ProcessJob(task, false);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    if (static_cast<int64_t>(answer.size()) != answerBytes) {
      state.SkipWithError("answer of the wrong size");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * answerBytes);
}

void AnswerSizes(benchmark::internal::Benchmark* b) {
  for (const int64_t size : kAnswerSizes) b->Arg(size);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ProcessJob, INDY_plain, "INDY", false)->Apply(AnswerSizes);
BENCHMARK_CAPTURE(BM_ProcessJob, INDY_gzipv2, "INDY", true)->Apply(AnswerSizes);
BENCHMARK_CAPTURE(BM_ProcessJob, WINHTTP_plain, "WINHTTP", false)->Apply(AnswerSizes);
BENCHMARK_CAPTURE(BM_ProcessJob, WINHTTP_gzipv2, "WINHTTP", true)->Apply(AnswerSizes);

// The form bodies of the cases as FormCall builds them ("method", "sessionid",
// "task"), with the session of a fresh login.
void WriteBodies(const std::filesystem::path& dir) {
  const int64_t session = LoggedInConnection("INDY")->SessionID();
  std::filesystem::create_directories(dir);
  for (const bool gzipAnswer : {false, true}) {
    for (const int64_t size : kAnswerSizes) {
      olm::TfxHttpParams params;
      params.SetValue("method", olm::TVariant(std::string("job_process")));
      params.SetValue("sessionid", olm::TVariant(session));
      params.SetValue("task", olm::TVariant(BlobTask(size, gzipAnswer)));
      const auto file = dir / ((gzipAnswer ? "gzipv2-" : "plain-") + std::to_string(size) + ".form");
      std::ofstream(file, std::ios::binary) << params.EncodeFormParams();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string bodiesDir;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--url="))
      gUrl = arg.substr(6);
    else if (arg.starts_with("--bodies="))
      bodiesDir = arg.substr(9);
    else
      rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;

  // The own server lives until the cases have run; its log keeps only the latest calls.
  std::unique_ptr<olm::appserver::TAppServer> server;
  if (gUrl.empty()) {
    server = std::make_unique<olm::appserver::TAppServer>(olm::appserver::TServerConfig{});
    server->Start();
    gUrl = server->Url();
  }
  if (!bodiesDir.empty()) WriteBodies(bodiesDir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
