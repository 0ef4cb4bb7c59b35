#include "quill/service/http_listener.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "platform/exception.h"
#include "platform/spool_file.h"

namespace olm {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TErrorCode = boost::system::error_code;

std::string OpenSslErrors() {
  std::string text;
  for (unsigned long code; (code = ERR_get_error()) != 0;) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    AppendWithSeparator(text, buffer, "; ");
  }
  return text;
}

// The TLS context of the HTTPS port: TLS 1.2 at least, no compression or
// renegotiation, no client certificates, the certificate and the key that match it.
void SetupTls(SSL_CTX& ctx, const TTlsFiles& files) {
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(&ctx, SSL_VERIFY_NONE, nullptr);
  // Idle connections hold no read and write buffers.
  SSL_CTX_set_mode(&ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(&ctx, files.Certificate.c_str()) != 1)
    throw Exception("Не удалось загрузить сертификат " + files.Certificate.string() + ": " + OpenSslErrors());
  if (SSL_CTX_use_PrivateKey_file(&ctx, files.PrivateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(&ctx) != 1)
    throw Exception("Не удалось загрузить закрытый ключ " + files.PrivateKey.string() + ": " + OpenSslErrors());
}

// --- Translation of the request -------------------------------------------------

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }
std::string Text(beast::string_view text) { return {text.data(), text.size()}; }

bool IsParseError(TErrorCode ec) {
  return ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; in a query, "+" stands for a blank.
std::string DecodeUrl(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += query && c == '+' ? ' ' : c;
    }
  }
  return out;
}

// "a=1&b=2" into name/value pairs, in order.
void ParseQuery(std::string_view text, THeaderList& into) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      into.emplace_back(DecodeUrl(item.substr(0, eq), true),
                        eq == std::string_view::npos ? std::string() : DecodeUrl(item.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

// The request as the router sees it; `body` is moved in. A form body is taken as
// fields (url-encoded ones join the parameters) and leaves no body.
template <class TFields>
TQuillRequest Translate(const http::request_header<TFields>& head, std::string body, int port) {
  TQuillRequest to;
  to.Method = Text(head.method_string());
  const std::string_view target = View(head.target());
  const std::size_t question = target.find('?');
  to.Path = DecodeUrl(target.substr(0, question), false);
  if (question != std::string_view::npos) ParseQuery(target.substr(question + 1), to.Params);
  for (const auto& field : head) to.Headers.emplace_back(Text(field.name_string()), Text(field.value()));
  to.LocalPort = port;
  const std::string contentType = to.Header("Content-Type");
  if (StartsText("application/x-www-form-urlencoded", contentType))
    ParseQuery(body, to.Params);
  else if (!StartsText("multipart/form-data", contentType))
    to.Body = std::move(body);
  return to;
}

// --- The body of a request ------------------------------------------------------

// The bytes of one body: in memory up to a threshold, beyond it in a spool file, so
// that a large body costs no memory until it is complete and handed over.
class TBodySink {
 public:
  explicit TBodySink(std::size_t inMemory) : FInMemory(inMemory) {}

  void Append(const char* data, std::size_t size) {
    if (!FSpool && FMemory.size() + size > FInMemory) {
      FSpool = std::make_unique<platform::TSpoolFile>();
      FSpool->Append(FMemory.data(), FMemory.size());
      std::string().swap(FMemory);
    }
    if (FSpool)
      FSpool->Append(data, size);
    else
      FMemory.append(data, size);
  }
  std::string Take() {
    if (!FSpool) return std::move(FMemory);
    std::string text = FSpool->ReadAll();
    FSpool.reset();
    return text;
  }

 private:
  std::size_t FInMemory;
  std::string FMemory;
  std::unique_ptr<platform::TSpoolFile> FSpool;
};

// --- Connections ----------------------------------------------------------------

// Where a connection is; the ones still waiting for their head (or their TLS
// handshake) are dropped first when the listener is full, then the ones still
// sending a body. Connections being answered are never dropped.
enum class EStage { Handshake, Head, Body, Working, Answering, Closing };

class TConnection;

// The open connections in the order they came; I/O thread only.
class TConnectionTable {
 public:
  using TPlace = std::list<TConnection*>::iterator;

  std::size_t Size() const { return FList.size(); }
  TPlace Add(TConnection* connection) { return FList.insert(FList.end(), connection); }
  void Remove(TPlace place) { FList.erase(place); }
  // Closes the oldest connection of the first stage that has one, among those that
  // may be dropped; false when none may.
  bool DropOne();
  void CloseAll();

 private:
  std::list<TConnection*> FList;
};

struct TListenerContext {
  asio::io_context& Io;
  asio::thread_pool& Workers;
  const TQuillRouter& Router;
  const THttpLimits& Limits;
  TConnectionTable& Table;
  int Port;
};

class TConnection {
 public:
  explicit TConnection(TListenerContext& context) : FContext(context), FPlace(context.Table.Add(this)) {}
  virtual ~TConnection() {
    if (FInTable) FContext.Table.Remove(FPlace);
  }
  EStage Stage() const { return FStage; }
  // Leaves the table and closes the socket; the pending operations end with an
  // error and release the connection.
  void Drop() {
    if (FInTable) FContext.Table.Remove(FPlace);
    FInTable = false;
    FStage = EStage::Closing;
    CloseSocket();
  }

 protected:
  virtual void CloseSocket() = 0;

  TListenerContext& FContext;
  EStage FStage = EStage::Head;

 private:
  TConnectionTable::TPlace FPlace;
  bool FInTable = true;
};

bool TConnectionTable::DropOne() {
  for (const EStage stage : {EStage::Closing, EStage::Handshake, EStage::Head, EStage::Body}) {
    for (TConnection* connection : FList) {
      if (connection->Stage() != stage) continue;
      connection->Drop();
      return true;
    }
  }
  return false;
}

void TConnectionTable::CloseAll() {
  while (!FList.empty()) FList.front()->Drop();
}

// What the HTTP layer refuses. Every refusal is answered, where the connection
// still allows an answer, as the service answers a failed request: status 200 and
// the JSON error with the message (the web client's pages read only the body).
struct TRefusal {
  const char* Message;
};

constexpr TRefusal kBadRequest{"Запрос отклонён: неверная разметка HTTP-запроса"};
constexpr TRefusal kBadLength{"Запрос отклонён: неверный заголовок Content-Length"};
constexpr TRefusal kBadEncoding{"Запрос отклонён: неверный заголовок Transfer-Encoding или разметка тела"};
constexpr TRefusal kTimeout{"Запрос отклонён: клиент не передал запрос за отведённое время"};
constexpr TRefusal kTooLarge{"Запрос отклонён: тело запроса больше 64 МБ"};
constexpr TRefusal kLongUrl{"Запрос отклонён: слишком длинная строка запроса (URL)"};
constexpr TRefusal kLongHead{"Запрос отклонён: слишком длинные заголовки запроса"};
constexpr TRefusal kNoSpool{"Не удалось сохранить тело запроса во временный файл"};

// One connection over `TStream` (a TCP socket, or TLS over one). All of it runs on
// the I/O thread except the router, which runs on a worker with a copy of the
// request. Kept alive by the pending operation that refers to it.
template <class TStream>
class TSession final : public TConnection, public std::enable_shared_from_this<TSession<TStream>> {
 public:
  using TParser = http::request_parser<http::buffer_body>;

  // `tls`: the context of the HTTPS port; null for plain HTTP.
  TSession(TListenerContext& context, tcp::socket socket, asio::ssl::context* tls)
      : TConnection(context),
        FRaw(std::move(socket)),
        FTls(tls),
        FDeadline(context.Io),
        FBuffer(context.Limits.MaxHeadBytes + 4096),
        FBody(context.Limits.BodyInMemoryBytes) {}

  void Run() {
    if constexpr (kTls) {
      // The TLS state (some 80 KB) is made only once the client sends something, so
      // that idle connections cost little more than their socket.
      FStage = EStage::Handshake;
      Arm(FContext.Limits.Handshake, false);
      FRaw.async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](TErrorCode ec) {
        if (ec || self->FStage == EStage::Closing) return self->CloseSocket();
        self->FStream.emplace(std::move(self->FRaw), *self->FTls);
        self->FStream->async_handshake(asio::ssl::stream_base::server,
                                       [self](TErrorCode error) { self->OnHandshake(error); });
      });
    } else {
      FStream.emplace(std::move(FRaw));
      ReadHead();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<TStream, tcp::socket>;

  tcp::socket& Socket() {
    if (!FStream) return FRaw;
    if constexpr (kTls)
      return FStream->next_layer();
    else
      return *FStream;
  }

  void CloseSocket() override {
    TErrorCode ignored;
    Socket().close(ignored);
    FDeadline.cancel();
  }

  // One deadline at a time. At expiry a read is cancelled so that the refusal can
  // still be answered (`answerable`); anything else is closed.
  void Arm(std::chrono::steady_clock::duration after, bool answerable) {
    FDeadline.expires_after(after);
    FAnswerable = answerable;
    FDeadline.async_wait([self = this->shared_from_this(), generation = ++FGeneration](TErrorCode ec) {
      if (ec || generation != self->FGeneration) return;
      self->FTimedOut = true;
      TErrorCode ignored;
      if (self->FAnswerable)
        self->Socket().cancel(ignored);
      else
        self->CloseSocket();
    });
  }
  void Disarm() {
    ++FGeneration;
    FDeadline.cancel();
  }

  void OnHandshake(TErrorCode ec) {
    Disarm();
    if (ec) return CloseSocket();
    ReadHead();
  }

  void ReadHead() {
    FStage = EStage::Head;
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FContext.Limits.MaxHeadBytes));
    FParser->body_limit(FContext.Limits.MaxBodyBytes);
    Arm(FContext.Limits.Head, true);
    http::async_read_header(*FStream, FBuffer, *FParser,
                            [self = this->shared_from_this()](TErrorCode ec, std::size_t) { self->OnHead(ec); });
  }

  void OnHead(TErrorCode ec) {
    if (FStage == EStage::Closing) return;
    if (FTimedOut) {
      // An idle connection that sent nothing is simply closed.
      if (FBuffer.size() == 0) return CloseSocket();
      return Refuse(kTimeout);
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return Refuse(RequestLineTooLong() ? kLongUrl : kLongHead);
    if (ec == http::error::body_limit) return Refuse(kTooLarge);
    if (ec == http::error::bad_content_length) return Refuse(kBadLength);
    if (ec == http::error::bad_transfer_encoding) return Refuse(kBadEncoding);
    if (IsParseError(ec)) return Refuse(kBadRequest);
    if (ec) return CloseSocket();  // the client has gone
    if (FParser->get().target().size() > FContext.Limits.MaxRequestLineBytes) return Refuse(kLongUrl);
    // A transfer coding that does not end in chunked leaves the body's end unknown.
    if (FParser->get().count(http::field::transfer_encoding) > 0 && !FParser->chunked())
      return Refuse(kBadEncoding);
    FStage = EStage::Body;
    FBodyDeadline = std::chrono::steady_clock::now() + FContext.Limits.Body;
    if (!FParser->is_done() && SameText(Trim(Text(FParser->get()[http::field::expect])), "100-continue"))
      return SendContinue();
    ReadBody();
  }

  // Whether the refused head failed on its request line: the parser takes the
  // request line in as soon as it is complete, so a head without a target is one
  // whose line did not end within the limit.
  bool RequestLineTooLong() const {
    const std::size_t target = FParser->get().target().size();
    return target == 0 || target > FContext.Limits.MaxRequestLineBytes;
  }

  void SendContinue() {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(FContext.Limits.Write, false);
    asio::async_write(*FStream, asio::buffer(kContinue),
                      [self = this->shared_from_this()](TErrorCode ec, std::size_t) {
                        self->Disarm();
                        if (ec) return self->CloseSocket();
                        self->ReadBody();
                      });
  }

  void ReadBody() {
    if (FParser->is_done()) return Dispatch();
    const auto now = std::chrono::steady_clock::now();
    if (now >= FBodyDeadline) return Refuse(kTimeout);
    FChunk.resize(64 << 10);
    // The read buffer starts empty and would otherwise take the body 512 bytes per
    // read, each with its own wait and deadline; its whole room reads it in a few.
    if (FBuffer.capacity() < FBuffer.max_size()) FBuffer.reserve(FBuffer.max_size());
    FParser->get().body().data = FChunk.data();
    FParser->get().body().size = FChunk.size();
    Arm(std::min<std::chrono::steady_clock::duration>(FContext.Limits.BodyIdle, FBodyDeadline - now), true);
    http::async_read_some(*FStream, FBuffer, *FParser,
                          [self = this->shared_from_this()](TErrorCode ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(TErrorCode ec) {
    if (FStage == EStage::Closing) return;
    if (ec == http::error::need_buffer) ec = {};
    const std::size_t got = FChunk.size() - FParser->get().body().size;
    try {
      FBody.Append(FChunk.data(), got);
    } catch (const std::exception&) {
      return Refuse(kNoSpool);
    }
    if (FTimedOut) return Refuse(kTimeout);
    if (ec == http::error::body_limit) return Refuse(kTooLarge);
    if (IsParseError(ec)) return Refuse(kBadEncoding);
    if (ec) return CloseSocket();
    ReadBody();
  }

  // The complete request goes to a worker; its answer comes back to this thread.
  void Dispatch() {
    Disarm();
    FStage = EStage::Working;
    FHeadOnly = FParser->get().method() == http::verb::head;
    std::string body;
    try {
      body = FBody.Take();
    } catch (const std::exception&) {
      return Refuse(kNoSpool);
    }
    FChunk = {};
    asio::post(FContext.Workers, [self = this->shared_from_this(),
                                  request = Translate(FParser->get().base(), std::move(body), FContext.Port)]() mutable {
      TQuillResponse response;
      try {
        response = self->FContext.Router.Handle(request);
      } catch (const std::exception& e) {
        response = self->FContext.Router.RefusalAnswer(request, e.what());
      }
      auto& io = self->FContext.Io;
      asio::post(io, [self = std::move(self), response = std::move(response)]() mutable {
        self->Answer(response, true);
      });
    });
  }

  // The refusal in the router's error form; what the client still sends is read
  // and thrown away for a moment so that it sees the answer.
  void Refuse(const TRefusal& refusal) {
    Disarm();
    TQuillRequest partial;
    if (FParser)
      for (const auto& field : FParser->get())
        partial.Headers.emplace_back(Text(field.name_string()), Text(field.value()));
    Answer(FContext.Router.RefusalAnswer(partial, refusal.Message), false);
  }

  void Answer(const TQuillResponse& from, bool requestComplete) {
    if (FStage == EStage::Closing) return;
    FStage = EStage::Answering;
    FRequestComplete = requestComplete;
    FTimedOut = false;
    FResponse.emplace(static_cast<http::status>(from.Status), 11);
    FResponse->set(http::field::content_type, from.ContentType);
    for (const auto& [name, value] : from.Headers) FResponse->insert(name, value);
    FResponse->keep_alive(false);
    FResponse->body() = from.Body;
    FResponse->prepare_payload();
    if (FHeadOnly) FResponse->body().clear();
    Arm(FContext.Limits.Write, false);
    http::async_write(*FStream, *FResponse,
                      [self = this->shared_from_this()](TErrorCode ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(TErrorCode ec) {
    Disarm();
    FResponse.reset();
    if (ec) return CloseSocket();
    FStage = EStage::Closing;
    TErrorCode ignored;
    const bool pending = !FRequestComplete || FBuffer.size() > 0 || Socket().available(ignored) > 0;
    if constexpr (kTls) {
      Arm(FContext.Limits.Linger, false);
      FStream->async_shutdown([self = this->shared_from_this()](TErrorCode) { self->CloseSocket(); });
    } else {
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (!pending) return CloseSocket();
      FLingerDeadline = std::chrono::steady_clock::now() + FContext.Limits.Linger;
      Linger();
    }
  }

  // Reads and drops until the client closes or the linger time is over: closing
  // with unread data would reset the connection and could lose the answer.
  void Linger() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= FLingerDeadline) return CloseSocket();
    FChunk.resize(16 << 10);
    Arm(FLingerDeadline - now, false);
    Socket().async_read_some(asio::buffer(FChunk), [self = this->shared_from_this()](TErrorCode ec, std::size_t) {
      if (ec) return self->CloseSocket();
      self->Linger();
    });
  }

  tcp::socket FRaw;                // until the stream is made
  asio::ssl::context* FTls;
  std::optional<TStream> FStream;
  asio::steady_timer FDeadline;
  std::uint64_t FGeneration = 0;
  bool FAnswerable = false;
  bool FTimedOut = false;
  bool FRequestComplete = false;
  bool FHeadOnly = false;
  beast::flat_buffer FBuffer;
  std::optional<TParser> FParser;
  std::vector<char> FChunk;
  TBodySink FBody;
  std::chrono::steady_clock::time_point FBodyDeadline, FLingerDeadline;
  std::optional<http::response<http::string_body>> FResponse;
};

}  // namespace

// One I/O thread and the connections it owns.
struct TShard {
  // Declared first: connections leave the table and use the context when destroyed,
  // which may happen as the I/O context goes.
  TConnectionTable Table;
  std::unique_ptr<TListenerContext> Context;
  std::unique_ptr<asio::io_context> Io;
  // Keeps the thread running while the shard has no connection.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
  std::thread Thread;
};

struct THttpListener::TImpl {
  std::string Address;
  int Port = 0;
  std::optional<TTlsFiles> Tls;
  const TQuillRouter& Router;
  THttpLimits Limits;
  std::size_t ShardCap = 0;  // connections per shard

  std::vector<std::unique_ptr<TShard>> Shards;  // the first one accepts
  std::size_t NextShard = 0;
  std::unique_ptr<asio::thread_pool> Workers;
  std::unique_ptr<asio::ssl::context> TlsContext;
  std::unique_ptr<tcp::acceptor> Acceptor;
  std::unique_ptr<asio::steady_timer> RetryTimer;

  explicit TImpl(const TQuillRouter& router) : Router(router) {}

  TShard& First() { return *Shards.front(); }

  // Connections go to the shards in turn; each accepted socket belongs to the I/O
  // context of its shard from the start.
  void Accept() {
    TShard& target = *Shards[NextShard++ % Shards.size()];
    Acceptor->async_accept(*target.Io, [this, &target](TErrorCode ec, tcp::socket socket) {
      OnAccept(ec, target, std::move(socket));
    });
  }

  void OnAccept(TErrorCode ec, TShard& target, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !Acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors (or another passing failure): make room and try again a
      // moment later.
      First().Table.DropOne();
      RetryTimer->expires_after(std::chrono::milliseconds(50));
      RetryTimer->async_wait([this](TErrorCode waitError) {
        if (!waitError) Accept();
      });
      return;
    }
    if (&target == &First())
      Admit(target, std::move(socket));
    else
      asio::post(*target.Io, [this, &target, socket = std::move(socket)]() mutable { Admit(target, std::move(socket)); });
    Accept();
  }

  // On the shard's thread: a place for the connection (closing an idle one when
  // full), then its session.
  void Admit(TShard& shard, tcp::socket socket) {
    TErrorCode ignored;
    if (shard.Table.Size() >= ShardCap && !shard.Table.DropOne()) {
      socket.close(ignored);
      return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    if (TlsContext)
      std::make_shared<TSession<asio::ssl::stream<tcp::socket>>>(*shard.Context, std::move(socket), TlsContext.get())
          ->Run();
    else
      std::make_shared<TSession<tcp::socket>>(*shard.Context, std::move(socket), nullptr)->Run();
  }

  // Runs `action` on every shard's thread and waits for all of them.
  template <class TAction>
  void OnEveryShard(TAction action) {
    std::vector<std::future<void>> done;
    for (auto& shard : Shards) {
      auto task = std::make_shared<std::packaged_task<void()>>([&action, raw = shard.get()] { action(*raw); });
      done.push_back(task->get_future());
      asio::post(*shard->Io, [task] { (*task)(); });
    }
    for (auto& future : done) future.wait();
  }
};

THttpListener::THttpListener(std::string address, int port, std::optional<TTlsFiles> tls,
                             const TQuillRouter& router, THttpLimits limits)
    : FImpl(std::make_unique<TImpl>(router)) {
  FImpl->Address = std::move(address);
  FImpl->Port = port;
  FImpl->Tls = std::move(tls);
  FImpl->Limits = limits;
}

THttpListener::~THttpListener() { Stop(); }

void THttpListener::Start() {
  TImpl& impl = *FImpl;
  // Both ports draw on the process's descriptors; each connection takes one, and a
  // spool file may take another.
  const std::size_t files = platform::RaiseOpenFileLimit();
  const std::size_t fit = files > 144 ? (files - 64) / 5 : 16;
  impl.Limits.MaxConnections = std::max<std::size_t>(16, std::min(impl.Limits.MaxConnections, fit));

  std::unique_ptr<asio::ssl::context> tls;
  if (impl.Tls) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SetupTls(*tls->native_handle(), *impl.Tls);
  }
  std::vector<std::unique_ptr<TShard>> shards;
  for (unsigned i = 0; i < std::max(1u, impl.Limits.IoThreads); ++i) {
    shards.push_back(std::make_unique<TShard>());
    shards.back()->Io = std::make_unique<asio::io_context>(1);
  }
  const auto address = asio::ip::make_address(impl.Address);
  auto acceptor = std::make_unique<tcp::acceptor>(*shards.front()->Io);
  TErrorCode ec;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl.Port));
  acceptor->open(endpoint.protocol(), ec);
  // Only SO_REUSEADDR: a second listener on the same port must fail (SO_REUSEPORT
  // would let two copies of the service share it).
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.reset();
    throw EOSError::FromCode(ec.value(), "\r\n" + impl.Address + ":" + std::to_string(impl.Port));
  }
  impl.TlsContext = std::move(tls);
  impl.Shards = std::move(shards);
  impl.ShardCap = std::max<std::size_t>(8, impl.Limits.MaxConnections / impl.Shards.size());
  impl.Acceptor = std::move(acceptor);
  impl.RetryTimer = std::make_unique<asio::steady_timer>(*impl.First().Io);
  impl.Workers = std::make_unique<asio::thread_pool>(std::max(1u, impl.Limits.Workers));
  for (auto& shard : impl.Shards)
    shard->Context = std::make_unique<TListenerContext>(
        TListenerContext{*shard->Io, *impl.Workers, impl.Router, impl.Limits, shard->Table, impl.Port});
  impl.Accept();
  for (auto& shard : impl.Shards) {
    shard->Work.emplace(shard->Io->get_executor());
    shard->Thread = std::thread([io = shard->Io.get()] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // A failure inside one connection's handler must not end the listener.
        }
      }
    });
  }
}

void THttpListener::Stop() {
  TImpl& impl = *FImpl;
  if (impl.Shards.empty()) return;
  // Closing happens on the I/O threads, which own the connections.
  impl.OnEveryShard([&impl](TShard& shard) {
    if (&shard == &impl.First()) {
      TErrorCode ignored;
      impl.Acceptor->close(ignored);
      impl.RetryTimer->cancel();
    }
    shard.Table.CloseAll();
  });
  impl.Workers->join();
  for (auto& shard : impl.Shards) {
    shard->Work.reset();
    shard->Io->stop();
  }
  for (auto& shard : impl.Shards)
    if (shard->Thread.joinable()) shard->Thread.join();
  // Destroys what the stopped contexts still hold (and so the last connections,
  // which still use their shard's context and table).
  impl.Acceptor.reset();
  impl.RetryTimer.reset();
  for (auto& shard : impl.Shards) shard->Io.reset();
  impl.Shards.clear();
  impl.Workers.reset();
  impl.TlsContext.reset();
}

}  // namespace olm
