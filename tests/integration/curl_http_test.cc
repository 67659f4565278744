// The libcurl internet client against the real reference server (and
// tinyproxy for the proxy cases), all on 127.0.0.1.

#include "platform/curl/curl_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_server_fixture.h"
#include "support/tinyproxy_fixture.h"

namespace hhsync {
namespace {

using test::ReferenceServerProcess;
using test::TinyproxyProcess;

constexpr const char* kStandardHeaders = "Accept: */*\r\nUser-Agent: Tessary Conduit\r\n";

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

struct Reply {
  bool sent = false;
  HttpError error;
  int status = 0;
  std::vector<long long> reads;  // the result of every read, the last 0 or -1
  std::string body;
};

// Reads the body in reads of chunk bytes until a read returns 0 or fails.
void ReadAll(HttpRequest& request, std::size_t chunk, Reply* reply) {
  std::vector<char> buffer(chunk);
  for (int guard = 0; guard < 100000; ++guard) {
    long long n = request.Read(buffer.data(), chunk, &reply->error);
    reply->reads.push_back(n);
    if (n <= 0) return;
    reply->body.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

class CurlHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http_.Initialise()); }

  void StartServer() {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }

  // One request to the reference server, read in chunks of chunk bytes.
  Reply Fetch(const std::string& object, std::size_t chunk = 32000, const std::string& verb = "GET",
              const std::string& version = "HTTP/1.0",
              const std::string& headers = kStandardHeaders, const std::string& body = "",
              HttpSessionOptions options = {}) {
    auto session = http_.OpenSession(options);
    auto request = session->OpenRequest(verb, "127.0.0.1", server_.port(), object, version);
    request->AddHeaders(headers);
    Reply reply;
    reply.sent = request->Send(body, &reply.error);
    if (!reply.sent) return reply;
    reply.status = request->StatusCode();
    ReadAll(*request, chunk, &reply);
    return reply;
  }

  CurlHttp http_;
  ReferenceServerProcess server_;
};

TEST_F(CurlHttpTest, ReadsReturnTheFullSizeUntilTheBodyEnds) {
  const std::string small = RandomBytes(100, 1);
  const std::string exact = RandomBytes(32000, 2);
  const std::string oneMore = RandomBytes(32001, 3);
  server_.WriteFile("resources/small", small);
  server_.WriteFile("resources/exact", exact);
  server_.WriteFile("resources/onemore", oneMore);
  StartServer();

  Reply r = Fetch("/zavrik/update/resource?rid=small");
  ASSERT_TRUE(r.sent) << r.error.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reads, (std::vector<long long>{100, 0}));
  EXPECT_EQ(r.body, small);

  r = Fetch("/zavrik/update/resource?rid=exact");
  EXPECT_EQ(r.reads, (std::vector<long long>{32000, 0}));
  EXPECT_EQ(r.body, exact);

  r = Fetch("/zavrik/update/resource?rid=onemore");
  EXPECT_EQ(r.reads, (std::vector<long long>{32000, 1, 0}));
  EXPECT_EQ(r.body, oneMore);

  // A read larger than the whole body gets the whole body at once.
  r = Fetch("/zavrik/update/resource?rid=onemore", 1 << 20);
  EXPECT_EQ(r.reads, (std::vector<long long>{32001, 0}));
  EXPECT_EQ(r.body, oneMore);
}

TEST_F(CurlHttpTest, SmallReadsOfALargeBodyComeWholeAndInOrder) {
  // Far more than the client buffers, so the transfer is paused and resumed
  // many times while the caller reads.
  const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 4);
  server_.WriteFile("data/12/3.edm", big);
  StartServer();

  Reply r = Fetch("/zavrik/update/data/12/3.edm", 1024);
  ASSERT_TRUE(r.sent) << r.error.message;
  ASSERT_EQ(r.reads.size(), big.size() / 1024 + 2);
  for (std::size_t i = 0; i + 2 < r.reads.size(); ++i) ASSERT_EQ(r.reads[i], 1024) << i;
  EXPECT_EQ(r.reads[r.reads.size() - 2], 17);
  EXPECT_EQ(r.reads.back(), 0);
  EXPECT_TRUE(r.body == big);

  // Odd sizes that straddle every internal boundary.
  r = Fetch("/zavrik/update/data/12/3.edm", 4099);
  EXPECT_TRUE(r.body == big);
  EXPECT_EQ(r.reads[r.reads.size() - 2], static_cast<long long>(big.size() % 4099));
}

// The resident memory of this process in bytes, from /proc.
long long ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(CurlHttpTest, TheClientHoldsOnlyALittleOfALargeBody) {
  constexpr std::size_t kSize = 16u << 20;
  server_.WriteFile("data/99/1.edm", std::string(kSize, 'e'));
  StartServer();
  auto session = http_.OpenSession({});
  auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(),
                                      "/zavrik/update/data/99/1.edm", "HTTP/1.0");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  // Let the server fill the socket buffers before reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long long before = ResidentBytes();
  long long peak = before;
  std::size_t total = 0;
  char buffer[1024];
  for (;;) {
    long long n = request->Read(buffer, sizeof buffer, &error);
    ASSERT_GE(n, 0) << error.message;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total % (1u << 20) == 0) peak = std::max(peak, ResidentBytes());
  }
  EXPECT_EQ(total, kSize);
  // Holding the body would take 16 MiB; a streaming client needs some tens
  // of KiB, however much the server has already sent.
  EXPECT_LT(peak - before, 1ll << 20);
}

TEST_F(CurlHttpTest, ReadsWaitForABodyThatArrivesLate) {
  server_.WriteFile("profile.txt", "late but whole\n");
  server_.WriteFile("profile.txt.delay", "300");
  StartServer();
  auto start = std::chrono::steady_clock::now();
  Reply r = Fetch("/zavrik/update/profile?x=1", 1024);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reads, (std::vector<long long>{15, 0}));
  EXPECT_EQ(r.body, "late but whole\n");
}

// A one-shot server on a thread: answers one connection with a header
// block, then sends the body in pieces with pauses between them.
class TricklingServer {
 public:
  TricklingServer(std::string head, std::vector<std::string> pieces,
                  std::chrono::milliseconds pause)
      : head_(std::move(head)), pieces_(std::move(pieces)), pause_(pause) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TricklingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    // Read the request up to its blank line.
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) {
      request += c;
    }
    ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
    for (const auto& piece : pieces_) {
      std::this_thread::sleep_for(pause_);
      ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  std::string head_;
  std::vector<std::string> pieces_;
  std::chrono::milliseconds pause_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(CurlHttpTest, ABodyThatTricklesInIsStillReadInFullSizeReads) {
  const std::string body = RandomBytes(3000, 6);
  // Pieces that cut across every 1024-byte read.
  TricklingServer server(
      "HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n",
      {body.substr(0, 700), body.substr(700, 700), body.substr(1400, 5), body.substr(1405)},
      std::chrono::milliseconds(150));
  auto session = http_.OpenSession({});
  auto request = session->OpenRequest("GET", "127.0.0.1", server.port(), "/zavrik/update/profile?",
                                      "HTTP/1.0");
  HttpError error;
  std::clock_t cpuBefore = std::clock();
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  Reply r;
  ReadAll(*request, 1024, &r);
  double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  EXPECT_EQ(r.reads, (std::vector<long long>{1024, 1024, 952, 0}));
  EXPECT_EQ(r.body, body);
  // The reads wait on the socket for the 600 ms the body takes; they do not spin.
  EXPECT_LT(cpuSeconds, 0.2);
}

TEST_F(CurlHttpTest, StatusCodesComeThroughWithTheirBodies) {
  server_.WriteFile("resources/gone", "gone\n");
  server_.WriteFile("resources/gone.status", "404\n");
  server_.WriteFile("resources/broken", "broken\n");
  server_.WriteFile("resources/broken.status", "500");
  StartServer();

  Reply r = Fetch("/zavrik/update/resource?rid=gone");
  ASSERT_TRUE(r.sent);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "gone\n");
  r = Fetch("/zavrik/update/resource?rid=broken");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "broken\n");
  r = Fetch("/zavrik/update/resource?rid=missing");
  EXPECT_EQ(r.status, 404);
}

TEST_F(CurlHttpTest, AConnectionCutMidBodyFailsTheReadThatCannotBeFilled) {
  const std::string body = RandomBytes(10000, 5);
  server_.WriteFile("data/1/1.edm", body);
  server_.WriteFile("data/1/1.edm.cut", "2500");
  StartServer();

  Reply r = Fetch("/zavrik/update/data/1/1.edm", 1000);
  ASSERT_TRUE(r.sent) << r.error.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reads, (std::vector<long long>{1000, 1000, -1}));
  EXPECT_EQ(r.body, body.substr(0, 2000));
  EXPECT_EQ(r.error.code, http_error::kConnectionAborted);
  EXPECT_FALSE(r.error.message.empty());
}

TEST_F(CurlHttpTest, ARefusedConnectionIsCannotConnect) {
  // A port that was free a moment ago: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  uint16_t port = ntohs(addr.sin_port);
  ::close(fd);

  HttpSessionOptions options;
  options.connectTimeoutMs = 2000;
  options.connectRetries = 2;
  auto session = http_.OpenSession(options);
  auto request =
      session->OpenRequest("GET", "127.0.0.1", port, "/zavrik/update/profile?", "HTTP/1.0");
  request->AddHeaders(kStandardHeaders);
  HttpError error;
  EXPECT_FALSE(request->Send("", &error));
  EXPECT_EQ(error.code, http_error::kCannotConnect);
  EXPECT_FALSE(error.message.empty());
}

TEST_F(CurlHttpTest, AConnectThatGetsNoAnswerTimesOutAfterItsRetries) {
  // A listening socket whose accept queue is full: further connection
  // attempts get no answer at all.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }

  HttpSessionOptions options;
  options.connectTimeoutMs = 200;
  options.connectRetries = 2;
  auto session = http_.OpenSession(options);
  auto request = session->OpenRequest("GET", "127.0.0.1", ntohs(addr.sin_port),
                                      "/zavrik/update/profile?", "HTTP/1.0");
  HttpError error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request->Send("", &error));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error.code, http_error::kTimeout) << error.message;
  // One attempt and two retries of 200 ms each.
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(CurlHttpTest, TheRequestedProtocolVersionGoesOut) {
  server_.WriteFile("profile.txt", "p\n");
  StartServer();
  EXPECT_EQ(Fetch("/zavrik/update/profile?a=1", 1024, "GET", "HTTP/1.0").body, "p\n");
  EXPECT_EQ(Fetch("/zavrik/update/profile?a=2", 1024, "GET", "HTTP/1.1").body, "p\n");
  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["version"], "HTTP/1.0");
  EXPECT_EQ(log[0]["query"], "a=1");
  EXPECT_EQ(log[1]["version"], "HTTP/1.1");
}

TEST_F(CurlHttpTest, AHeaderIsAddedOnlyOnceAndTheAgentOnlyWhenNoneIsGiven) {
  server_.WriteFile("profile.txt", "p\n");
  StartServer();
  HttpSessionOptions options;
  options.agent = "Zavrik Session";
  {
    auto session = http_.OpenSession(options);
    auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(),
                                        "/zavrik/update/profile?", "HTTP/1.0");
    request->AddHeaders(kStandardHeaders);
    request->AddHeaders(kStandardHeaders);
    request->AddHeaders("user-agent: Someone Else\r\nX-Extra: 1\r\n\r\n");
    HttpError error;
    ASSERT_TRUE(request->Send("", &error)) << error.message;
    EXPECT_EQ(request->StatusCode(), 200);
  }
  {
    auto session = http_.OpenSession(options);
    auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(),
                                        "/zavrik/update/profile?", "HTTP/1.0");
    HttpError error;
    ASSERT_TRUE(request->Send("", &error)) << error.message;
  }
  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 2u);
  const auto& first = log[0]["headers"];
  EXPECT_EQ(first["User-Agent"], "Tessary Conduit");
  EXPECT_EQ(first["Accept"], "*/*");
  EXPECT_EQ(first["X-Extra"], "1");
  EXPECT_FALSE(first.contains("user-agent"));
  EXPECT_FALSE(first.contains("Expect"));
  const auto& second = log[1]["headers"];
  EXPECT_EQ(second["User-Agent"], "Zavrik Session");
  EXPECT_FALSE(second.contains("Accept"));
}

TEST_F(CurlHttpTest, APostBodyArrivesIntact) {
  StartServer();
  std::string body = "a=1&list=";
  for (int i = 0; i < 400; ++i) body += "item" + std::to_string(i) + "%7C";
  std::string headers = std::string(kStandardHeaders) +
                        "Content-Type: application/x-www-form-urlencoded\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n";
  Reply r = Fetch("/zavrik/update/keep?", 1024, "POST", "HTTP/1.0", headers, body);
  ASSERT_TRUE(r.sent) << r.error.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "OK\n");
  EXPECT_EQ(server_.ReadFile("keep-received.txt"), body + "\n");
  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["version"], "HTTP/1.0");
  EXPECT_EQ(log[0]["body"], body);
  EXPECT_EQ(log[0]["headers"]["Content-Length"], std::to_string(body.size()));
  EXPECT_FALSE(log[0]["headers"].contains("Expect"));
}

class CurlHttpProxyTest : public CurlHttpTest {
 protected:
  void SetUp() override {
    if (!TinyproxyProcess::Available()) GTEST_SKIP() << "no " << TinyproxyProcess::kBinary;
    CurlHttpTest::SetUp();
    server_.WriteFile("profile.txt", "through the proxy\n");
    StartServer();
    std::string error;
    ASSERT_TRUE(proxy_.Start(&error)) << error;
  }

  std::unique_ptr<HttpSession> ProxySession() {
    HttpSessionOptions options;
    options.viaProxy = true;
    options.proxy = proxy_.HostPort();
    options.agent = "Zavrik Session";
    return http_.OpenSession(options);
  }

  TinyproxyProcess proxy_{"conduit", "s3cret"};
};

TEST_F(CurlHttpProxyTest, CredentialsAnswerTheProxysDemand) {
  auto session = ProxySession();
  auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(),
                                      "/zavrik/update/profile?via=proxy", "HTTP/1.0");
  request->AddHeaders(kStandardHeaders);
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 407);
  EXPECT_TRUE(server_.RequestLog().empty());

  // tinyproxy refuses wrong Basic credentials with 401 rather than 407.
  request->SetProxyCredentials("conduit", "wrong");
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_TRUE(request->StatusCode() == 401 || request->StatusCode() == 407)
      << request->StatusCode();
  EXPECT_TRUE(server_.RequestLog().empty());

  request->SetProxyCredentials("conduit", "s3cret");
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  Reply r;
  ReadAll(*request, 1024, &r);
  EXPECT_EQ(r.body, "through the proxy\n");
  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["query"], "via=proxy");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Tessary Conduit");
}

TEST_F(CurlHttpProxyTest, ACredentialsHeaderIsEnoughOnItsOwn) {
  auto session = ProxySession();
  auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(), "/zavrik/update/profile?",
                                      "HTTP/1.0");
  // "conduit:s3cret" in Base64.
  request->AddHeaders(std::string(kStandardHeaders) +
                      "Proxy-authorization: Basic Y29uZHVpdDpzM2NyZXQ=\r\n\r\n");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  Reply r;
  ReadAll(*request, 32000, &r);
  EXPECT_EQ(r.body, "through the proxy\n");
}

TEST_F(CurlHttpProxyTest, CredentialsGivenLaterReplaceAnAddedCredentialsHeader) {
  auto session = ProxySession();
  auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(), "/zavrik/update/profile?",
                                      "HTTP/1.0");
  // "conduit:wrong" in Base64.
  request->AddHeaders(std::string(kStandardHeaders) +
                      "Proxy-authorization: Basic Y29uZHVpdDp3cm9uZw==\r\n\r\n");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_NE(request->StatusCode(), 200);

  request->SetProxyCredentials("conduit", "s3cret");
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  Reply r;
  ReadAll(*request, 32000, &r);
  EXPECT_EQ(r.body, "through the proxy\n");
}

TEST_F(CurlHttpProxyTest, AProxyThatIsNotThereCannotBeConnected) {
  proxy_.Stop();
  auto session = ProxySession();
  auto request = session->OpenRequest("GET", "127.0.0.1", server_.port(), "/zavrik/update/profile?",
                                      "HTTP/1.0");
  HttpError error;
  EXPECT_FALSE(request->Send("", &error));
  EXPECT_EQ(error.code, http_error::kCannotConnect);
}

}  // namespace
}  // namespace hhsync
