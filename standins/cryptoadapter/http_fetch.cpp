#include "standins/cryptoadapter/http_fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>

namespace olm::cryptoadapter {

namespace {

// Answers larger than this are no time stamp, OCSP answer or revocation list we
// could use.
constexpr std::size_t kMaxAnswer = 16 * 1024 * 1024;

struct TCurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<TBytes*>(target);
  const std::size_t length = size * count;
  if (body->size() + length > kMaxAnswer) return 0;  // aborts the transfer
  body->insert(body->end(), data, data + length);
  return length;
}

// libcurl and the TLS libraries beneath it keep thread-local state and register
// thread-exit destructors. Unloading them with the adapter would leave those
// pointing into unmapped memory for every thread that lives on, so they stay
// loaded for the rest of the process once the adapter has been loaded.
[[gnu::constructor]] void KeepHttpLibraryLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&curl_easy_init), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

TBytes HttpExchange(const std::string& service, const std::string& url, const std::string& contentType,
                    const TBytes* body) {
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) throw EAdapterError(kErrFail, "Не удалось начать обмен по HTTP");
  TBytes answer;
  char error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, TSlistFree> headers;
  if (body != nullptr) {
    headers.reset(curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);  // called from the service's worker threads
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) {
    const std::string reason = error[0] != 0 ? error : curl_easy_strerror(result);
    throw EAdapterError(kErrServiceUnavailable, service + " " + url + " недоступна: " + reason);
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200)
    throw EAdapterError(kErrServiceUnavailable,
                        service + " " + url + " ответила ошибкой HTTP " + std::to_string(status));
  return answer;
}

}  // namespace olm::cryptoadapter
