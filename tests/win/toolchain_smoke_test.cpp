// The libraries of the Windows build, each used once for real in a Windows program:
// a fault in how one was cross-built or linked (a missing DLL, a wrong TLS back end,
// an engine that does not load into this OpenSSL) fails here, before any program
// of ours depends on it.
#include <winsock2.h>
#include <ws2tcpip.h>

#define OPENSSL_SUPPRESS_DEPRECATED  // the GOST engine is an ENGINE
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>  // needs <utility> first (Boost::headers does so)
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <simdjson.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Two lowercase digits per byte, high half first: the byte 0x0A becomes "0a". The expected digests
// in the tests are spelled the same way, so they compare as plain strings.
std::string Hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

// Runs one message through init, update and final. A failure comes back as the text "digest
// failed", which can't equal a hex digest, so the caller's comparison fails with a readable
// message. With an `engine`, that engine carries out the digest; with null, OpenSSL picks the
// implementation.
std::string Digest(const EVP_MD* md, std::string_view message, ENGINE* engine = nullptr) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestInit_ex(ctx.get(), md, engine) != 1 ||
      EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) {
    return "digest failed";
  }
  return Hex(out, size);
}

// gzip of `text` (a gzip header, as a server's Content-Encoding: gzip sends it).
std::string Gzip(const std::string& text) {
  // The zeroed struct leaves the allocator fields null, which tells deflateInit2 to use zlib's own
  // allocator.
  z_stream stream{};
  // 15 selects the largest window (32 KiB), and adding 16 asks for a gzip header and trailer
  // instead of the zlib wrapper.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for this stream, so the single deflate call below can
  // finish and return Z_STREAM_END without a loop for more output space.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the worst-case buffer down to the bytes really written; the server derives Content-Length
  // from this size.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(WinToolchain, ZlibRestoresWhatItCompressedAndKnowsTheCrc) {
  std::string text;
  // As UTF-8 each line is 13 bytes of prefix, the number and a newline, about 72,600 bytes in
  // total. The lines differ only in their number, so packing to under a quarter (about 18,150
  // bytes) is easily reached.
  for (int i = 0; i < 4096; ++i) text += "Строка " + std::to_string(i) + "\n";
  // Both size variables work in two directions: they hold the buffer's capacity before the call
  // and the number of bytes produced after it.
  uLongf packed_size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> packed(packed_size);
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                     static_cast<uLong>(text.size())), Z_OK);
  EXPECT_LT(packed_size, text.size() / 4);
  std::string restored(text.size(), '\0');
  uLongf restored_size = static_cast<uLongf>(restored.size());
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(restored.data()), &restored_size, packed.data(),
                       packed_size), Z_OK);
  EXPECT_EQ(restored, text);
  const std::string_view check = "123456789";
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(check.data()), static_cast<uInt>(check.size())),
            0xCBF43926u);
}

TEST(WinToolchain, PugixmlReadsUtf8Text) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<ROOT NAME=\"Обновление\"><F>a&amp;b</F></ROOT>"));
  // The attribute shows that UTF-8 passes through unchanged, and the element text below that the
  // entity `&amp;` is decoded to a single ampersand.
  EXPECT_STREQ(doc.child("ROOT").attribute("NAME").value(), "Обновление");
  EXPECT_STREQ(doc.child("ROOT").child_value("F"), "a&b");
}

TEST(WinToolchain, SimdjsonAndNlohmannJsonReadTheSameDocument) {
  const std::string text = R"({"act":"SignData","data":"0J/RgNC40LLQtdGC","n":[1,2,3]})";
  simdjson::ondemand::parser parser;
  // simdjson reads in blocks that may run past the end of the text, so it needs a copy with
  // padding behind it. The parser and this copy must outlive `doc` and `act`, because `act` is a
  // view and owns no characters.
  simdjson::padded_string padded(text);
  auto doc = parser.iterate(padded);
  std::string_view act;
  ASSERT_EQ(doc["act"].get_string().get(act), simdjson::SUCCESS);
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(act, parsed["act"].get<std::string>());
  EXPECT_EQ(parsed["n"].size(), 3u);
}

TEST(WinToolchain, AsioRunsPostedWork) {
  boost::asio::io_context io;
  int ran = 0;
  // post only queues the handler; nothing runs until io.run() below. That call executes both
  // handlers on this thread, returns how many it ran, and ends because no work is left.
  boost::asio::post(io, [&] { ++ran; });
  boost::asio::post(io, [&] { ++ran; });
  EXPECT_EQ(io.run(), 2u);
  EXPECT_EQ(ran, 2);
}

struct DigestCase {
  const char* name;
  std::string_view message;
  const char* hex;
};

TEST(WinToolchain, OpenSslDigestsAndOffersTls) {
  const DigestCase cases[] = {
    {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup by name returns null for a digest that this libcrypto doesn't offer, so the
    // ASSERT stops before Digest would use it.
    const EVP_MD* md = EVP_get_digestbyname(c.name);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(Digest(md, c.message), c.hex);
  }
  // Creating a server context needs libssl itself, while the digests above need only libcrypto.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  EXPECT_NE(tls, nullptr);
}

// GOST R 34.11-2012 of the standard's first example message (63 digits).
TEST(WinToolchain, GostEngineLoadsIntoThisOpenSslAndDigests) {
  // The engine DLL by its full path, as Windows names it (drive Z: is the root).
  std::string path = "Z:" OLM_GOST_ENGINE_PATH;
  // The macro is a string literal joined to "Z:" at compile time. A path such as Z:/a/b.dll gets
  // backslashes in place of its slashes here.
  for (auto& ch : path) {
    if (ch == '/') ch = '\\';
  }
  // Registers the built-in "dynamic" engine, a shell that loads another engine from a DLL. The
  // order is fixed: SO_PATH names the DLL, LOAD brings it in, and only then can ENGINE_init start
  // it.
  ENGINE_load_dynamic();
  ENGINE* engine = ENGINE_by_id("dynamic");
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ENGINE_ctrl_cmd_string(engine, "SO_PATH", path.c_str(), 0), 1) << path;
  ASSERT_EQ(ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0), 1) << path;
  ASSERT_EQ(ENGINE_init(engine), 1);
  // After LOAD the same handle has taken on the identity of the loaded engine, so its id is no
  // longer "dynamic".
  EXPECT_STREQ(ENGINE_get_id(engine), "gost");

  const std::string_view m1 = "012345678901234567890123456789012345678901234567890123456789012";
  const struct {
    int nid;
    const char* hex;
  } cases[] = {
    {NID_id_GostR3411_2012_256, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
    {NID_id_GostR3411_2012_512,
     "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
     "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nid);
    // Asks the engine directly by NID, so a digest from elsewhere in OpenSSL can't satisfy the
    // test.
    const EVP_MD* md = ENGINE_get_digest(engine, c.nid);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(Digest(md, m1, engine), c.hex);
  }
  // Gives back the two references separately: ENGINE_finish the functional one from ENGINE_init,
  // ENGINE_free the structural one from ENGINE_by_id.
  ENGINE_finish(engine);
  ENGINE_free(engine);
}

TEST(WinToolchain, CurlIsBuiltOnSchannelWithZlib) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_THAT(info->ssl_version, HasSubstr("Schannel"));
  // `features` is a bit mask, so each capability is tested with its own bit.
  EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
  EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
}

// A one-shot HTTP server on 127.0.0.1 that answers with a gzip-encoded body.
class OneAnswerServer {
 public:
  // Binds to port 0 of the loopback address, so the system picks a free port, and getsockname
  // reads it back. On failure port() stays 0 and no thread starts; the test checks for that before
  // it connects.
  explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener_ == kNoSocket ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "listen failed: " << WSAGetLastError();
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the socket already listens. A client that connects before Serve
    // reaches accept waits in the backlog.
    thread_ = std::thread([this] { Serve(); });
  }
  // Joins before closing, because Serve uses listener_. The join ends only when Serve returns, and
  // accept blocks until a client connects, so a started server needs one request.
  ~OneAnswerServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ != kNoSocket) closesocket(listener_);
  }
  OneAnswerServer(const OneAnswerServer&) = delete;
  OneAnswerServer& operator=(const OneAnswerServer&) = delete;

  int port() const { return port_; }
  // No lock guards request_. Serve stops appending to it before it sends the reply, so read it
  // only once the answer has arrived.
  const std::string& request() const { return request_; }  // after the transfer

 private:
  static constexpr SOCKET kNoSocket = ~SOCKET{0};

  void Serve() {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == kNoSocket) return;
    char buffer[4096];
    // Searches everything received so far and not just the last chunk, because the blank line that
    // ends the headers may be split between two recv calls.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string body = Gzip(answer_);
    // The body may contain zero bytes, so it is handled by size throughout and not as a C string.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    // Ends the sending side first, so the client sees an orderly end of the stream after the
    // queued reply.
    shutdown(client, SD_SEND);
    closesocket(client);
  }

  std::string answer_;
  std::string request_;
  SOCKET listener_ = kNoSocket;
  int port_ = 0;
  std::thread thread_;
};

TEST(WinToolchain, CurlFetchesAndInflatesAnAnswerOverWinsock) {
  WSADATA wsa;
  // Winsock must be started before the server creates its socket, and WSACleanup may run only
  // after that socket is closed. The inner block ensures this by destroying the server before the
  // cleanup calls.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  const std::string answer = "<ANSWER RESULT=\"0\">Готово</ANSWER>";
  std::string received;
  long status = 0;
  {
    OneAnswerServer server(answer);
    ASSERT_NE(server.port(), 0);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    ASSERT_NE(curl, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/task";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. The callback must return the full byte count; a different number
    // makes libcurl abort the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t count, void* user) -> size_t {
                       static_cast<std::string*>(user)->append(data, size * count);
                       return size * count;
                     });
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl.reset();
    EXPECT_THAT(server.request(), HasSubstr("GET /task HTTP/1.1"));
    EXPECT_THAT(server.request(), HasSubstr("Accept-Encoding:"));
  }
  EXPECT_EQ(status, 200);
  // The server sent gzip, so equality with the plain text shows that libcurl decoded the body.
  EXPECT_EQ(received, answer);
  curl_global_cleanup();
  WSACleanup();
}

}  // namespace
