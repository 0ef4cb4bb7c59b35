// The time to sign 100 items: one "Sign" request of 100 "doc" items to a running
// quill, against signing the same 100 payloads in this process with the library
// calls that the openssl command makes (GOST engine, the key loaded once,
// EVP_DigestSign with GOST R 34.11-2012 256 per payload). Prints the median of
// REPEAT rounds of each (the rounds of the three measurements alternate) and their
// ratio; also the same 100 signatures through the
// service's own cryptography layer in this process (the stand-in adapter library
// beside this program), which tells the service's share from the adapter's.
//
//   quill_sign_bench PORT CERT.pem KEY.pem [REPEAT]

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <httplib.h>

#include "quill/crypto/crypto_utils.h"
#include "quill/crypto/tiv_crypto_procs.h"
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 100;

std::string ReadText(const char* file) {
  std::string text;
  if (FILE* f = std::fopen(file, "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<std::string> Payloads() {
  std::vector<std::string> payloads;
  for (int i = 0; i < kItems; ++i) payloads.push_back("Платёжное поручение №" + std::to_string(i) + std::string(900, 'x'));
  return payloads;
}

template <class TRun>
double TimeMs(TRun run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quill_sign_bench PORT CERT.pem KEY.pem [REPEAT]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int repeat = argc > 4 ? std::atoi(argv[4]) : 15;
  const std::vector<std::string> payloads = Payloads();

  // The anchor: the library calls of `openssl dgst -engine gost -md_gost12_256 -sign`.
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr || !ENGINE_init(engine) || !ENGINE_set_default(engine, ENGINE_METHOD_ALL)) {
    std::fprintf(stderr, "the GOST engine is not available\n");
    return 1;
  }
  BIO* keyBio = BIO_new_file(argv[3], "r");
  EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(keyBio);
  const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
  if (key == nullptr || md == nullptr) {
    std::fprintf(stderr, "cannot load the key or the digest\n");
    return 1;
  }
  size_t signatures = 0;
  auto anchorRound = [&] {
    for (const std::string& payload : payloads) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      unsigned char signature[256];
      size_t length = sizeof signature;
      if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
          EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size()) == 1)
        ++signatures;
      EVP_MD_CTX_free(ctx);
    }
  };

  // The cryptography layer alone, with the settings the request below carries.
  const olm::TSignSettings settings{"HASH_ALG_ID=1.2.643.7.1.1.2.2"};
  const olm::PCryptoSignProc proc = olm::NewSignProc(&settings);
  const olm::PCertificateInfo cert = olm::CreateCertificateInfo(olm::ToBytes(ReadText(argv[2])));
  proc->Sign(olm::ToBytes(payloads[0]), cert, true);
  auto layerRound = [&] {
    for (const std::string& payload : payloads) proc->Sign(olm::ToBytes(payload), cert, true);
  };

  // The service: one request of 100 items; the first, unmeasured, fills its cache.
  std::string xml = "<docs>";
  for (int i = 0; i < kItems; ++i)
    xml += "<doc id=\"" + std::to_string(i) + "\"><stringForSign><![CDATA[" + Base64(payloads[static_cast<size_t>(i)]) +
           "]]></stringForSign></doc>";
  xml += "</docs>";
  const std::string body = nlohmann::json{{"Params", "HASH_ALG_ID=1.2.643.7.1.1.2.2"},
                                          {"Cert", Base64(ReadText(argv[2]))},
                                          {"XMLData", xml}}
                               .dump();
  // The round trip is timed; the answer is checked after the clock stops, as the
  // anchors' signatures are not parsed either.
  bool ok = true;
  int status = 0;  // 0 when nothing came back
  std::string answer;
  auto request = [&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto result = client.Post("/?act=Sign", body, "application/json");
    status = result ? result->status : 0;
    answer = result ? std::move(result->body) : std::string();
  };
  auto check = [&] {
    if (status != 200 || answer.rfind("[{", 0) != 0 ||
        nlohmann::json::parse(answer, nullptr, false).size() != kItems) {
      ok = false;
      std::fprintf(stderr, "quill answered %d: %s\n", status, answer.substr(0, 300).c_str());
    }
  };
  request();
  check();
  // The three take turns, round by round: the machine's speed drifts over seconds,
  // and each figure then sees the same drift.
  std::vector<double> anchorTimes, layerTimes, quillTimes;
  for (int i = 0; i < repeat; ++i) {
    anchorTimes.push_back(TimeMs(anchorRound));
    layerTimes.push_back(TimeMs(layerRound));
    quillTimes.push_back(TimeMs(request));
    check();
  }
  const double anchor = Median(anchorTimes), layer = Median(layerTimes), quill = Median(quillTimes);
  EVP_PKEY_free(key);
  ENGINE_finish(engine);
  ENGINE_free(engine);
  if (!ok || signatures != static_cast<size_t>(kItems * repeat)) return 1;
  std::printf("sign_100_items_ms quill=%.1f openssl_calls=%.1f ratio=%.2f\n", quill, anchor, quill / anchor);
  std::printf("sign_100_items_ms crypto_layer_in_process=%.1f quill_over_layer=%.2f\n", layer, quill / layer);
  return 0;
}
