// The libcurl internet client on 127.0.0.1: against the real reference
// server, peers that record the raw bytes or answer as a hostile server
// would, sockets that never answer, and tinyproxy. Full-size reads and cut
// connections are checked through the server link's byte-exact fetches
// (server_link_test.cc).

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

#include "net/server_link.h"
#include "support/processes.h"
#include "support/raw_server.h"

namespace hhsync {
namespace {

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

// The result of every read in chunks of chunk bytes until one returns 0 or
// fails (the last entry), and the bytes read.
std::vector<long long> ReadAll(HttpRequest& request, std::size_t chunk, std::string* body) {
  std::vector<long long> reads;
  std::vector<char> buffer(chunk);
  HttpError error;
  for (long long n = 1; n > 0 && reads.size() < 100000;) {
    reads.push_back(n = request.Read(buffer.data(), chunk, &error));
    if (n > 0) body->append(buffer.data(), static_cast<std::size_t>(n));
  }
  return reads;
}

class CurlHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http_.Initialise()); }

  // A request to 127.0.0.1:port (the reference server's when 0).
  std::unique_ptr<HttpRequest> Open(const std::string& object, const std::string& verb = "GET",
                                    const std::string& version = "HTTP/1.0",
                                    HttpSessionOptions options = {}, uint16_t port = 0) {
    sessions_.push_back(http_.OpenSession(options));
    return sessions_.back()->OpenRequest(verb, "127.0.0.1", port ? port : server_.port(), object,
                                         version);
  }
  // Sends a request for url through a session with options, as the program
  // does (with its standard headers); the status, 0 when it failed.
  int Fetch(const std::string& url, HttpSessionOptions options = {},
            const std::string& verb = "GET", const std::string& body = "") {
    ParsedUrl parsed;
    EXPECT_TRUE(ParseHttpUrl(url, &parsed)) << url;
    auto session = http_.OpenSession(options);
    auto request = session->OpenRequest(verb, parsed.host, parsed.port, parsed.object, "HTTP/1.0");
    request->AddHeaders(kStandardHeaders);
    if (verb == "POST") {
      request->AddHeaders("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n");
    }
    HttpError error;
    if (!request->Send(body, &error)) {
      lastError_ = error;
      return 0;
    }
    return request->StatusCode();
  }

  CurlHttp http_;
  test::ReferenceServerProcess server_;
  std::vector<std::unique_ptr<HttpSession>> sessions_;  // kept while their requests live
  HttpError lastError_;                                 // of the last Fetch that failed
};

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
  ASSERT_TRUE(server_.Start());
  auto request = Open("/zavrik/update/data/12/3.edm");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  // Let the server fill the socket buffers before reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long before = ResidentBytes();
  long long peak = before;
  std::size_t total = 0, shortReads = 0;
  char buffer[1024];
  for (long long n; (n = request->Read(buffer, sizeof buffer, &error)) != 0;) {
    ASSERT_GT(n, 0) << error.message;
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
#if defined(HHSYNC_SANITIZE)
  // AddressSanitizer keeps freed blocks resident in its quarantine, so the
  // resident size says nothing about what the client holds there.
  GTEST_SKIP() << "resident memory not measured under AddressSanitizer (peak grew by "
               << (peak - before) << " bytes)";
#else
  // Far below the body, with room for the allocator: holding it would show.
  EXPECT_LT(peak - before, 3ll << 20);
#endif
}

TEST_F(CurlHttpTest, ABodyThatTricklesInIsStillReadInFullSizeReads) {
  const std::string body = RandomBytes(3000, 6);
  // An answer in pieces that cut across every 1024-byte read, 150 ms apart.
  test::RawServer server([&body](int fd, const test::RawRequest&) {
    test::RawServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n");
    const std::size_t cuts[] = {0, 700, 1400, 1405, 3000};
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      test::RawServer::Send(fd, body.substr(cuts[i], cuts[i + 1] - cuts[i]));
    }
  });
  auto request = Open("/zavrik/update/profile?", "GET", "HTTP/1.0", {}, server.port());
  HttpError error;
  const std::clock_t cpuBefore = std::clock();
  EXPECT_TRUE(request->Send("", &error)) << error.message;
  std::string got;
  EXPECT_EQ(ReadAll(*request, 1024, &got), (std::vector<long long>{1024, 1024, 952, 0}));
  const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  EXPECT_EQ(got, body);
  // The reads wait on the socket for the 600 ms the body takes; they do not spin.
  // Spinning through the wait would take about 0.6 s of CPU.
  EXPECT_LT(cpuSeconds, 0.45);
}

TEST_F(CurlHttpTest, ARefusedConnectIsCannotConnectAndAnUnansweredOneTimesOut) {
  // A port that was free a moment ago: nothing listens there.
  sockaddr_in addr;
  ::close(BoundLoopbackSocket(&addr));
  HttpSessionOptions options;
  options.connectTimeoutMs = 2000;
  options.connectRetries = 2;
  HttpError error;
  EXPECT_FALSE(Open("/", "GET", "HTTP/1.0", options, ntohs(addr.sin_port))->Send("", &error));
  EXPECT_EQ(error.code, http_error::kCannotConnect);

  // A listening socket whose accept queue is full: further connection
  // attempts get no answer at all.
  int listener = BoundLoopbackSocket(&addr);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  options.connectTimeoutMs = 200;
  auto unanswered = Open("/", "GET", "HTTP/1.0", options, ntohs(addr.sin_port));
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
  ASSERT_TRUE(server_.Start());
  std::string body = "a=1&list=";
  for (int i = 0; i < 400; ++i) body += "item" + std::to_string(i) + "%7C";
  HttpSessionOptions options;
  options.agent = "Zavrik Session";
  auto request = Open("/zavrik/update/keep?a=1", "POST", "HTTP/1.0", options);
  request->AddHeaders(kStandardHeaders);
  request->AddHeaders(kStandardHeaders);
  request->AddHeaders("user-agent: Someone Else\r\nContent-Type: text/plain\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n");
  HttpError error;
  ASSERT_TRUE(request->Send(body, &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  std::string reply;
  ReadAll(*request, 1024, &reply);
  EXPECT_EQ(reply, "OK\n");
  // Without headers of its own a request carries the session's agent.
  ASSERT_TRUE(Open("/zavrik/update/profile?", "GET", "HTTP/1.1", options)->Send("", &error));

  auto log = server_.RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], body);
  EXPECT_EQ(log[0]["headers"],
            (nlohmann::json{{"Host", "127.0.0.1:" + std::to_string(server_.port())},
                            {"User-Agent", "Tessary Conduit"},
                            {"Accept", "*/*"},
                            {"Content-Type", "text/plain"},
                            {"Content-Length", std::to_string(body.size())}}))
      << "no second User-Agent, no Expect";
  EXPECT_EQ(log[1]["version"], "HTTP/1.1");
  EXPECT_EQ(log[1]["headers"]["User-Agent"], "Zavrik Session");
  EXPECT_FALSE(log[1]["headers"].contains("Accept"));
}

TEST_F(CurlHttpTest, ProxyCredentialsReplaceAnAddedCredentialsHeader) {
  if (!TinyproxyProcess::Available()) GTEST_SKIP() << "no " << TinyproxyProcess::kBinary;
  TinyproxyProcess proxy("conduit", "s3cret");
  std::string err;
  ASSERT_TRUE(proxy.Start(&err)) << err;
  server_.WriteFile("profile.txt", "through the proxy\n");
  ASSERT_TRUE(server_.Start());
  HttpSessionOptions options;
  options.viaProxy = true;
  options.proxy = proxy.HostPort();
  auto request = Open("/zavrik/update/profile?", "GET", "HTTP/1.0", options);
  // "conduit:wrong" in Base64.
  request->AddHeaders(std::string(kStandardHeaders) +
                      "Proxy-authorization: Basic Y29uZHVpdDp3cm9uZw==\r\n\r\n");
  HttpError error;
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_NE(request->StatusCode(), 200);
  EXPECT_TRUE(server_.RequestLog().empty());
  request->SetProxyCredentials("conduit", "s3cret");
  ASSERT_TRUE(request->Send("", &error)) << error.message;
  EXPECT_EQ(request->StatusCode(), 200);
  std::string reply;
  ReadAll(*request, 32000, &reply);
  EXPECT_EQ(reply, "through the proxy\n");
  EXPECT_EQ(server_.RequestLog().size(), 1u);
}

TEST_F(CurlHttpTest, TheRequestTargetGoesOutByteForByte) {
  test::RawServer server;
  ASSERT_TRUE(server.ok());
  const std::string target = "/zavrik/update/profile?su=|s d6#x&p=ac me\tco&pr=n&w\xE9&dt=%20#frag";
  EXPECT_EQ(Fetch(server.Url(target)), 200) << lastError_.message;
  const std::string data = "/zavrik/update/data/1 0&#/v 1#b.edm";
  EXPECT_EQ(Fetch(server.Url(data)), 200) << lastError_.message;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "GET " + target + " HTTP/1.0");
  EXPECT_EQ(requests[1].RequestLine(), "GET " + data + " HTTP/1.0");
  // Only the host, the caller's headers and nothing curl would add.
  EXPECT_EQ(requests[0].HeaderLines(),
            (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                      "Accept: */*", "User-Agent: Tessary Conduit"}));

  // Bytes that would end the request line are refused, not sent.
  EXPECT_EQ(Fetch(server.Url("/a\r\nX-Injected: 1")), 0);
  EXPECT_EQ(lastError_.code, http_error::kInvalidUrl);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(CurlHttpTest, AReplyCutInsideItsHeaderIsABrokenTransferNotAnEmptyBody) {
  for (const std::string cut : {"HTTP/1.1 200 OK\r\nC", "HTTP/1.0 200 OK\r\n",
                                "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}) {
    test::RawServer server(
        [cut](int fd, const test::RawRequest&) { test::RawServer::Send(fd, cut); });
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Fetch(server.Url("/r")), 0) << cut;
    EXPECT_EQ(lastError_.code, http_error::kConnectionAborted) << cut;
  }
}

TEST_F(CurlHttpTest, ABracketedIpv6HostWithItsPortIsReached) {
  test::RawServer server(nullptr, /*ipv6=*/true);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ParsedUrl parsed;
  ASSERT_TRUE(ParseHttpUrl(server.Url("/x y?a=1"), &parsed));
  EXPECT_EQ(parsed.host, "[::1]");
  EXPECT_EQ(parsed.port, server.port());
  EXPECT_EQ(Fetch(server.Url("/x y?a=1")), 200) << lastError_.message;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "GET /x y?a=1 HTTP/1.0");
}

TEST_F(CurlHttpTest, AProxyGetsTheWholeUrlAndOnlyTheCallersHeaders) {
  // The recorder stands in for the proxy: it sees what a proxy would.
  test::RawServer proxy;
  ASSERT_TRUE(proxy.ok());
  HttpSessionOptions options;
  options.viaProxy = true;
  options.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  options.agent = "Zavrik Session";
  EXPECT_EQ(Fetch("http://server.test:8080/z/update/profile?p=a b#c", options), 200);
  EXPECT_EQ(Fetch("http://server.test/z/update/keep?", options, "POST", "p=a&count=0&keep="), 200);
  auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(),
            "GET http://server.test:8080/z/update/profile?p=a b#c HTTP/1.0");
  EXPECT_EQ(requests[0].HeaderLines(),
            (std::vector<std::string>{"Host: server.test:8080", "Accept: */*",
                                      "User-Agent: Tessary Conduit"}))
      << "no Proxy-Connection";
  EXPECT_EQ(requests[1].RequestLine(), "POST http://server.test/z/update/keep? HTTP/1.0");
  EXPECT_EQ(requests[1].HeaderLines(),
            (std::vector<std::string>{
                "Host: server.test", "Accept: */*", "User-Agent: Tessary Conduit",
                "Content-Type: application/x-www-form-urlencoded", "Content-Length: 17"}))
      << "no Proxy-Connection, no Expect";
  EXPECT_EQ(requests[1].body, "p=a&count=0&keep=");
}

TEST(CurlLimitsTest, ASilentOrTricklingServerIsGivenUp) {
  // Headers, then silence; or a byte now and then, below the floor.
  test::RawServer silent([](int fd, const test::RawRequest&) {
    test::RawServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nab");
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  });
  test::RawServer trickle([](int fd, const test::RawRequest&) {
    test::RawServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 100 && test::RawServer::Send(fd, "x"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  CurlHttp http(CurlLimits{1, 1024, 3600});
  ASSERT_TRUE(http.Initialise());
  for (test::RawServer* server : {&silent, &trickle}) {
    auto session = http.OpenSession({});
    auto request = session->OpenRequest("GET", "127.0.0.1", server->port(), "/", "HTTP/1.0");
    HttpError error;
    ASSERT_TRUE(request->Send("", &error)) << error.message;
    char buffer[1024];
    const auto start = std::chrono::steady_clock::now();
    long long n = 0;
    while ((n = request->Read(buffer, sizeof buffer, &error)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error.code, http_error::kTimeout) << error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

}  // namespace
}  // namespace hhsync
