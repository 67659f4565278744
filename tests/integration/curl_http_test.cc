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

// A TCP socket bound to a free port of 127.0.0.1; the address in *addr.
int BoundLoopbackSocket(sockaddr_in* addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  *addr = {};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len), 0);
  return fd;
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

  std::unique_ptr<HttpRequest> Open(const std::string& object, const std::string& verb = "GET",
                                    const std::string& version = "HTTP/1.0",
                                    HttpSessionOptions options = {}) {
    sessions_.push_back(http_.OpenSession(options));
    return sessions_.back()->OpenRequest(verb, "127.0.0.1", server_.port(), object, version);
  }

  // One GET to the reference server, read in chunks of chunk bytes.
  Reply Fetch(const std::string& object, std::size_t chunk = 32000) {
    auto request = Open(object);
    request->AddHeaders(kStandardHeaders);
    Reply reply;
    reply.sent = request->Send("", &reply.error);
    if (!reply.sent) return reply;
    reply.status = request->StatusCode();
    ReadAll(*request, chunk, &reply);
    return reply;
  }

  CurlHttp http_;
  ReferenceServerProcess server_;
  std::vector<std::unique_ptr<HttpSession>> sessions_;  // kept while their requests live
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
  r = Fetch("/zavrik/update/resource?rid=onemore", 1 << 20);
  EXPECT_EQ(r.reads, (std::vector<long long>{32001, 0}));
}

// The resident memory of this process in bytes, from /proc.
long long ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(CurlHttpTest, ALargeBodyComesWholeAndInOrderWithoutBeingHeld) {
  const std::string big = RandomBytes((4u << 20) + 17, 4);
  server_.WriteFile("data/12/3.edm", big);
  StartServer();
  auto request = Open("/zavrik/update/data/12/3.edm");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  // Let the server fill the socket buffers before reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long before = ResidentBytes();
  long long peak = before;
  std::size_t total = 0;
  std::size_t shortReads = 0;
  char buffer[1024];
  for (;;) {
    long long n = request->Read(buffer, sizeof buffer, &error);
    ASSERT_GE(n, 0) << error.message;
    if (n == 0) break;
    if (n != 1024) ++shortReads;
    ASSERT_EQ(big.compare(total, static_cast<std::size_t>(n), buffer, static_cast<std::size_t>(n)),
              0)
        << "at byte " << total;
    total += static_cast<std::size_t>(n);
    if (total % (256u << 10) == 0) peak = std::max(peak, ResidentBytes());
  }
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(shortReads, 1u);  // the last 17 bytes
  // Holding the body would take 4 MiB; a streaming client needs some tens
  // of KiB, however much the server has already sent.
  EXPECT_LT(peak - before, 1ll << 20);
}

// A one-shot server on a thread: answers one connection with a header
// block, then sends the body in pieces with pauses between them.
class TricklingServer {
 public:
  TricklingServer(std::string head, std::vector<std::string> pieces,
                  std::chrono::milliseconds pause)
      : head_(std::move(head)), pieces_(std::move(pieces)), pause_(pause) {
    sockaddr_in addr;
    listener_ = BoundLoopbackSocket(&addr);
    ::listen(listener_, 1);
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
  const std::clock_t cpuBefore = std::clock();
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  Reply r;
  ReadAll(*request, 1024, &r);
  const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  EXPECT_EQ(r.reads, (std::vector<long long>{1024, 1024, 952, 0}));
  EXPECT_EQ(r.body, body);
  // The reads wait on the socket for the 600 ms the body takes; they do not spin.
  EXPECT_LT(cpuSeconds, 0.2);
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

TEST_F(CurlHttpTest, ARefusedConnectIsCannotConnectAndAnUnansweredOneTimesOut) {
  // A port that was free a moment ago: nothing listens there.
  sockaddr_in addr;
  ::close(BoundLoopbackSocket(&addr));
  HttpSessionOptions options;
  options.connectTimeoutMs = 2000;
  options.connectRetries = 2;
  auto session = http_.OpenSession(options);
  auto request = session->OpenRequest("GET", "127.0.0.1", ntohs(addr.sin_port),
                                      "/zavrik/update/profile?", "HTTP/1.0");
  HttpError error;
  EXPECT_FALSE(request->Send("", &error));
  EXPECT_EQ(error.code, http_error::kCannotConnect);
  EXPECT_FALSE(error.message.empty());

  // A listening socket whose accept queue is full: further connection
  // attempts get no answer at all.
  int listener = BoundLoopbackSocket(&addr);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  options.connectTimeoutMs = 200;
  auto quickSession = http_.OpenSession(options);
  auto unanswered = quickSession->OpenRequest("GET", "127.0.0.1", ntohs(addr.sin_port),
                                              "/zavrik/update/profile?", "HTTP/1.0");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(unanswered->Send("", &error));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error.code, http_error::kTimeout) << error.message;
  // One attempt and two retries of 200 ms each.
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(CurlHttpTest, TheRequestGoesOutAsAskedWithEachHeaderOnce) {
  StartServer();
  std::string body = "a=1&list=";
  for (int i = 0; i < 400; ++i) body += "item" + std::to_string(i) + "%7C";
  HttpSessionOptions options;
  options.agent = "Zavrik Session";
  auto request = Open("/zavrik/update/keep?a=1", "POST", "HTTP/1.0", options);
  request->AddHeaders(kStandardHeaders);
  request->AddHeaders(kStandardHeaders);
  request->AddHeaders(
      "user-agent: Someone Else\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  Reply r;
  r.sent = request->Send(body, &r.error);
  ASSERT_TRUE(r.sent) << r.error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  ReadAll(*request, 1024, &r);
  EXPECT_EQ(r.body, "OK\n");
  EXPECT_EQ(server_.ReadFile("keep-received.txt"), body + "\n");
  // Without headers of its own a request carries the session's agent.
  request = Open("/zavrik/update/profile?a=2", "GET", "HTTP/1.1", options);
  ASSERT_TRUE(request->Send("", &r.error)) << r.error.message;

  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["version"], "HTTP/1.0");
  EXPECT_EQ(log[0]["query"], "a=1");
  EXPECT_EQ(log[0]["body"], body);
  const auto& first = log[0]["headers"];
  EXPECT_EQ(first["User-Agent"], "Tessary Conduit");
  EXPECT_EQ(first["Accept"], "*/*");
  EXPECT_EQ(first["Content-Length"], std::to_string(body.size()));
  EXPECT_FALSE(first.contains("user-agent"));
  EXPECT_FALSE(first.contains("Expect"));
  EXPECT_EQ(log[1]["version"], "HTTP/1.1");
  EXPECT_EQ(log[1]["headers"]["User-Agent"], "Zavrik Session");
  EXPECT_FALSE(log[1]["headers"].contains("Accept"));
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

  std::unique_ptr<HttpRequest> OpenViaProxy(const std::string& object) {
    HttpSessionOptions options;
    options.viaProxy = true;
    options.proxy = proxy_.HostPort();
    options.agent = "Zavrik Session";
    return Open(object, "GET", "HTTP/1.0", options);
  }

  // Sends again and expects the page through the proxy.
  void ExpectPageAfterSend(HttpRequest& request) {
    HttpError error;
    ASSERT_TRUE(request.Send("", &error)) << error.message;
    EXPECT_EQ(request.StatusCode(), 200);
    Reply r;
    ReadAll(request, 32000, &r);
    EXPECT_EQ(r.body, "through the proxy\n");
  }

  TinyproxyProcess proxy_{"conduit", "s3cret"};
};

TEST_F(CurlHttpProxyTest, CredentialsAnswerTheProxysDemand) {
  auto request = OpenViaProxy("/zavrik/update/profile?via=proxy");
  request->AddHeaders(kStandardHeaders);
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 407);

  // tinyproxy refuses wrong Basic credentials with 401 rather than 407.
  request->SetProxyCredentials("conduit", "wrong");
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_TRUE(request->StatusCode() == 401 || request->StatusCode() == 407)
      << request->StatusCode();
  EXPECT_TRUE(server_.RequestLog().empty());

  request->SetProxyCredentials("conduit", "s3cret");
  ExpectPageAfterSend(*request);
  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["query"], "via=proxy");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Tessary Conduit");
}

TEST_F(CurlHttpProxyTest, CredentialsGivenLaterReplaceAnAddedCredentialsHeader) {
  auto request = OpenViaProxy("/zavrik/update/profile?");
  // "conduit:wrong" in Base64.
  request->AddHeaders(std::string(kStandardHeaders) +
                      "Proxy-authorization: Basic Y29uZHVpdDp3cm9uZw==\r\n\r\n");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_NE(request->StatusCode(), 200);
  request->SetProxyCredentials("conduit", "s3cret");
  ExpectPageAfterSend(*request);

  proxy_.Stop();  // a proxy that is not there cannot be connected
  request = OpenViaProxy("/zavrik/update/profile?");
  EXPECT_FALSE(request->Send("", &error));
  EXPECT_EQ(error.code, http_error::kCannotConnect);
}

}  // namespace
}  // namespace hhsync
