// Throughput of the HTTP request layer: POSTs of a 16 KiB body whose answers are
// large, through both back ends, reporting requests/s and bytes/s of answers.
//
//   http_request_bench [--url=http://127.0.0.1:PORT] [benchmark flags]
//       posts to that answer server, or to one of its own when no URL is given;
//   http_request_bench --serve
//       runs only the answer server: prints "port <n>" and serves until standard
//       input closes (run_http_bench.sh points curl and the benchmark at it).
//
// The answer server: POST /answer/<n> answers n bytes.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "updater/server/http_request.h"

namespace {

constexpr std::size_t kBodyBytes = 16 * 1024;
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
constexpr std::size_t kChunkBytes = 256 * 1024;

// The request body: the same bytes run_http_bench.sh gives curl.
const std::string& RequestBody() {
  static const std::string body(kBodyBytes, 'x');
  return body;
}

class TAnswerServer {
 public:
  TAnswerServer() : FAnswer(kMaxAnswerBytes, 'a') {
    FServer.set_tcp_nodelay(true);
    FServer.set_keep_alive_max_count(1000000);
    FServer.set_payload_max_length(64 * 1024 * 1024);
    FServer.Post(R"(/answer/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::min<std::size_t>(std::stoul(req.matches[1]), kMaxAnswerBytes);
      const char* data = FAnswer.data();
      res.set_content_provider(size, "application/octet-stream",
                               [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(data + offset, std::min(length, kChunkBytes));
                                 return true;
                               });
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0) throw std::runtime_error("cannot bind the answer server");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  ~TAnswerServer() {
    FServer.stop();
    FThread.join();
  }
  int Port() const { return FPort; }

 private:
  const std::string FAnswer;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
};

std::string gBaseUrl;                    // set by --url, or by the own server
std::unique_ptr<TAnswerServer> gServer;  // when no --url is given

void BM_Post(benchmark::State& state, const char* httpLib) {
  const auto answerBytes = static_cast<std::size_t>(state.range(0));
  const olm::IfxHttpRequestPtr request =
      std::make_shared<olm::TfxHttpRequest>(olm::NewHttpLib(httpLib));
  const std::string url = gBaseUrl + "/answer/" + std::to_string(answerBytes);
  for (auto _ : state) {
    olm::IfxHttpResponsePtr response;
    if (!request->PostData(url, RequestBody(), response, "")) {
      state.SkipWithError(("status " + std::to_string(response->StatusCode())).c_str());
      break;
    }
    std::istream& body = response->Document();
    body.seekg(0, std::ios::end);
    if (static_cast<std::size_t>(body.tellg()) != answerBytes) {
      state.SkipWithError("short answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answerBytes));
}

void AnswerSizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 * 1024)->Arg(1024 * 1024)->Arg(8 * 1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Post, INDY, "INDY")->Apply(AnswerSizes);
BENCHMARK_CAPTURE(BM_Post, WINHTTP, "WINHTTP")->Apply(AnswerSizes);

int Serve() {
  TAnswerServer server;
  std::cout << "port " << server.Port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") return Serve();
    if (arg.rfind("--url=", 0) == 0)
      gBaseUrl = arg.substr(6);
    else
      rest.push_back(argv[i]);
  }
  if (gBaseUrl.empty()) {
    gServer = std::make_unique<TAnswerServer>();
    gBaseUrl = "http://127.0.0.1:" + std::to_string(gServer->Port());
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gServer.reset();
  return 0;
}
