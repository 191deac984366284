// The HTTP request service against the test server on 127.0.0.1 and ports that refuse or stay
// silent: the gzip body and header fields as the server saw them, gzip answers decoded, the error
// codes and kinds of every failure, and the completion delivered once on its queue.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Platform/libhvutil/Compression.h"
#include "Platform/libhvutil/HttpRequest.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/Support/TempRoot.h"

namespace {

using hvu::Http::HttpRequest;
using hvu::Http::HttpResponse;
using hvu::Http::RequestType;
using hvu::Http::ResultKind;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The fixture writes the files the server answers from but starts no server: a test constructs its
// own HttpFixture on these directories, or uses a bare port where no HTTP answer is wanted.
class HttpRequestService : public ::testing::Test {
 protected:
  // The proxy variables come first: a proxy configured on the machine running the tests could
  // otherwise answer in place of the local server.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    ::unsetenv("http_proxy");
    std::filesystem::create_directories(fRoot("/served"));
    std::ofstream(fRoot("/served/answer.json")) << R"({"answer":[1,2,3]})";
    std::ofstream(fRoot("/served/page.html")) << "<html>busy</html>";
    // One path per outcome. "/badgzip" announces gzip but sends plain HTML, so its decoding has to
    // fail, and "/moved" points at a path that would answer 200, so a followed redirect would be
    // noticed.
    std::ofstream(fRoot("/served/replies.json")) << R"({
      "/es": {"status": 200, "content_type": "application/json", "body_file": "answer.json", "gzip": true,
              "headers": {"x-protocol-version": "2"}},
      "/plain": {"status": 200, "content_type": "application/json", "body_file": "answer.json"},
      "/busy": {"status": 503, "reason": "Service Unavailable", "content_type": "text/html", "body_file": "page.html"},
      "/error": {"status": 500, "content_type": "text/html", "body_file": "page.html"},
      "/moved": {"status": 302, "headers": {"Location": "/plain"}},
      "/badgzip": {"status": 200, "body_file": "page.html", "headers": {"Content-Encoding": "gzip"}},
      "/close": {"close": true},
      "/hang": {"hang": true}
    })";
    fQueue = dispatch::createSerialQueue("http.request.test");
  }

  // Sends and waits for the completion, which must come on the completion queue.
  std::shared_ptr<HttpResponse> exchange(const std::shared_ptr<HttpRequest>& request, const std::string& interface = "") {
    // Shared because the handler captures it: a promise can't be copied, and the shared pointer
    // also keeps it alive for a handler that runs after this function has returned.
    auto done = std::make_shared<std::promise<std::shared_ptr<HttpResponse>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Kept in the fixture so that a test can read the count after the exchange. It belongs to the
    // latest exchange, as the next call replaces it.
    fCalls = calls;
    // Queue and handler are set before send, since the completion may arrive on another thread as
    // soon as the request is out.
    request->setCompletionQueue(fQueue);
    request->setCompletionHandler([done, calls, queue = fQueue](std::shared_ptr<HttpResponse> response) {
      EXPECT_TRUE(queue->isCurrent());
      // Setting a promise twice throws, so a second completion is just counted here and shows up
      // in fCalls.
      if (calls->fetch_add(1) == 0) done->set_value(std::move(response));
    });
    request->send(interface);
    request->send(interface);  // a second send starts nothing
    // Blocks until the handler has run, so the tests that use this helper see one finished
    // exchange at a time.
    return done->get_future().get();
  }

  // A URL that create refuses gives null; the check here records that with the helper that made
  // the request.
  std::shared_ptr<HttpRequest> post(const std::string& url, const hvu::Http::HeaderMap& headers = {}) {
    auto request = HttpRequest::create(RequestType::kPost, url, headers);
    EXPECT_NE(request, nullptr);
    return request;
  }

  wdtest::TempRoot fRoot;
  dispatch::QueueRef fQueue;
  std::shared_ptr<std::atomic<int>> fCalls;
};

TEST_F(HttpRequestService, OnlyHttpAndHttpsUrlsMakeARequest) {
  // Another scheme, no scheme, nothing at all, a local file, and a scheme without a host.
  for (const char* url : {"ftp://host/x", "host/x", "", "file:///etc/passwd", "http://"}) {
    EXPECT_EQ(HttpRequest::create(RequestType::kPost, url, {}), nullptr) << url;
  }
  // The upper-case scheme shows that its case does not matter.
  for (const char* url : {"http://host/x", "HTTPS://host/"}) {
    EXPECT_NE(HttpRequest::create(RequestType::kPost, url, {}), nullptr) << url;
  }
}

TEST_F(HttpRequestService, AGzipPostGoesOutCompressedAndTheGzipAnswerIsDecoded) {
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  const std::string json = R"([{"action-name":"getEntitlement","request-id":1}])";
  // The names are written in mixed case on purpose, as header names are compared without regard to
  // case.
  auto request = post(http.url("/es"), {{"accept", "application/json"},
                                        {"content-encoding", "gzip"},
                                        {"Content-Type", "application/json"},
                                        {"x-protocol-version", "1"}});
  // The body is handed over plain. The content-encoding header given above is what makes the
  // service compress it, as the next test shows by leaving it out.
  request->setBody(bytesOf(json));
  auto response = exchange(request);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->getResultKind(), ResultKind::kCompleted);
  EXPECT_EQ(response->getStatusCode(), 200);
  EXPECT_EQ(response->getErrorCode(), 0);
  EXPECT_EQ(response->getBodyText(), R"({"answer":[1,2,3]})");
  // The server's file spells the name in lower case; finding it under two other spellings shows
  // that the response's map ignores case.
  ASSERT_EQ(response->getHeaders().count("X-Protocol-Version"), 1u);
  EXPECT_EQ(response->getHeaders().at("X-PROTOCOL-VERSION"), "2");
  EXPECT_EQ(response->getDescription(), http.url("/es"));

  // Saved requests are counted from 1.
  wdtest::SavedRequest saved = http.savedRequest(1);
  EXPECT_EQ(saved.line, "POST /es HTTP/1.1");
  // Comparing the whole list also catches the field being sent twice, once from the caller and
  // once from the service.
  EXPECT_EQ(saved.values("content-encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(saved.values("x-protocol-version"), std::vector<std::string>{"1"});
  // An Expect field would ask the server for an interim answer before the body is sent, which
  // costs a round trip.
  EXPECT_TRUE(saved.values("Expect").empty());
  std::vector<uint8_t> plain;
  // Asserted rather than expected, because the comparison after it means nothing if the body did
  // not decode.
  ASSERT_EQ(hvu::Compression::Decompress(saved.body.data(), saved.body.size(), plain), hvu::Compression::kSucceeded);
  EXPECT_EQ(plain, bytesOf(json));
  // exchange calls send twice, so a count of 1 covers both the ignored second send and the single
  // delivery.
  EXPECT_EQ(fCalls->load(), 1);
}

TEST_F(HttpRequestService, WithoutGzipTheBodyGoesAsItIs) {
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  auto request = post(http.url("/plain"), {{"Content-Type", "application/json"}});
  request->setBody(bytesOf("{}"));
  auto response = exchange(request);
  EXPECT_EQ(response->getStatusCode(), 200);
  EXPECT_EQ(response->getBodyText(), R"({"answer":[1,2,3]})");
  // The raw bytes as they reached the server, with no decoding on the way, so compression nobody
  // asked for would show.
  EXPECT_EQ(http.savedRequest(1).body, bytesOf("{}"));
}

TEST_F(HttpRequestService, AHeaderWithALineBreakOrNulIsLeftOut) {
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  // Sent as it stands, the first value would end its own line and add an X-Extra field. The second
  // is built with an explicit length, because a plain literal would end at its NUL.
  auto request = post(http.url("/plain"), {{"User-Agent", "agent/1\r\nX-Extra: 1"},
                                           {"X-Nul", std::string("a\0b", 3)},
                                           {"X-Bad\nName", "v"},
                                           {"X-Kept", "yes"}});
  EXPECT_EQ(exchange(request)->getStatusCode(), 200);
  wdtest::SavedRequest saved = http.savedRequest(1);
  EXPECT_TRUE(saved.values("X-Extra").empty());
  // Cutting the value at the line break would also keep X-Extra out, but the rule is that the
  // whole field is dropped, so "agent/1" must not arrive either.
  EXPECT_NE(saved.values("User-Agent"), std::vector<std::string>{"agent/1"});
  // Looks through all fields the server received, in case a piece of a dropped one arrived under
  // another name.
  for (const auto& [name, value] : saved.headers) {
    EXPECT_EQ(value.find("agent/1"), std::string::npos) << name;
    EXPECT_NE(name, "X-Nul");
    EXPECT_EQ(name.find("X-Bad"), std::string::npos);
  }
  EXPECT_EQ(saved.values("X-Kept"), std::vector<std::string>{"yes"});
}

TEST_F(HttpRequestService, EveryOutcomeHasItsKindAndErrorCode) {
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/es";
  // An answer from the server counts as completed whatever its status, with error code 0. A
  // transport failure has status 0, no body and a negative code: -1003 for a name that does not
  // resolve (the .invalid domain is reserved for that) and -1 for the other failures here.
  struct Case {
    std::string url;
    ResultKind kind;
    long status;
    int error;
    std::string body;
  } cases[] = {
      {http.url("/busy"), ResultKind::kCompleted, 503, 0, "<html>busy</html>"},
      {http.url("/error"), ResultKind::kCompleted, 500, 0, "<html>busy</html>"},
      {http.url("/moved"), ResultKind::kCompleted, 302, 0, ""},  // not followed
      {http.url("/badgzip"), ResultKind::kTransportFailure, 0, -1, ""},
      {http.url("/close"), ResultKind::kTransportFailure, 0, -1, ""},
      {refused, ResultKind::kTransportFailure, 0, -1, ""},
      {"http://entitlement.example.invalid/es", ResultKind::kTransportFailure, 0, -1003, ""},
  };
  for (const Case& c : cases) {
    auto response = exchange(post(c.url));
    ASSERT_NE(response, nullptr) << c.url;
    EXPECT_EQ(response->getResultKind(), c.kind) << c.url;
    EXPECT_EQ(response->getStatusCode(), c.status) << c.url;
    EXPECT_EQ(response->getErrorCode(), c.error) << c.url;
    EXPECT_EQ(response->getBodyText(), c.body) << c.url;
    // rfind with position 0 matches just at the start, so this is a prefix test: the description
    // begins with the URL and may go on with details of the failure.
    EXPECT_EQ(response->getDescription().rfind(c.url, 0), 0u) << c.url;
  }
  // The long suffix picks the overload for status codes; the next line uses the one for result
  // kinds.
  EXPECT_STREQ(hvu::Http::asString(503L), "Service Unavailable");
  EXPECT_STREQ(hvu::Http::asString(ResultKind::kTimedOut), "TimedOut");
}

TEST_F(HttpRequestService, ATimeoutEndsASilentExchange) {
  // The port has to stay silent: one that refused would end the exchange as a transport failure
  // before any timeout.
  wdtest::LoopbackPort silent(wdtest::LoopbackPort::kSilent);
  auto request = post("http://127.0.0.1:" + std::to_string(silent.port()) + "/es");
  request->setTimeout(0.3);
  auto response = exchange(request);
  // A timeout has a kind of its own, apart from kTransportFailure, so a caller can tell the two
  // without looking at error codes.
  EXPECT_EQ(response->getResultKind(), ResultKind::kTimedOut);
  EXPECT_EQ(response->getStatusCode(), 0);
}

TEST_F(HttpRequestService, AServiceTypeNeedsAnInterfaceFromTheResolver) {
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  auto request = post(http.url("/plain"));
  request->setServiceType("EntitlementTraffic");
  // The resolver is shared by the whole process, so this clears what an earlier user may have set.
  // Without one, a request with a service type fails as not connected although the server is up
  // and reachable.
  hvu::Http::setServiceTypeResolver(nullptr);
  auto response = exchange(request);
  EXPECT_EQ(response->getResultKind(), ResultKind::kTransportFailure);
  EXPECT_EQ(response->getErrorCode(), -1009);

  std::string asked;
  // Captures a local by reference, so the resolver must be taken out again before this test
  // returns. "lo" is the interface that reaches 127.0.0.1.
  hvu::Http::setServiceTypeResolver([&asked](const std::string& type) {
    asked = type;
    return std::string("lo");
  });
  auto bound = post(http.url("/plain"));
  bound->setServiceType("EntitlementTraffic");
  EXPECT_EQ(exchange(bound)->getStatusCode(), 200);
  EXPECT_EQ(asked, "EntitlementTraffic");

  // A missing interface is no network.
  EXPECT_EQ(exchange(post(http.url("/plain")), "wd-no-such0")->getErrorCode(), -1009);
  // Ends the resolver's hold on the local string and leaves none set for the tests that follow.
  hvu::Http::setServiceTypeResolver(nullptr);
}

// The test server's entitlement mode, as the entitlement driver's tests use it through this
// service: answers per action with the request's identifier, one per exchange, and each
// exchange's status, headers, raw body and held reply.
TEST_F(HttpRequestService, TheEntitlementServerAnswersEachActionWithItsRequestId) {
  // A list of answers is used up one per request, while a single object is given again each time.
  // The entries of "exchanges" apply to the requests in order, so the four sends below have to
  // keep this order.
  std::ofstream(fRoot("/served/entitlement.json")) << R"({
    "path": "/es",
    "answers": {"getEntitlement": [{"status": 1000, "n": 1}, {"status": 1000, "n": 2}],
                "updatePushToken": {"status": 1000}},
    "exchanges": [{"headers": {"x-protocol-version": "2"}},
                  {"status": 200, "gzip": false},
                  {"status": 500, "raw": "<html>down</html>", "gzip": false},
                  {"hold": "release", "raw": "late"}]
  })";
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  // Three actions, of which getPhoneNumber has no configured answer: the replies below hold
  // entries for 7 and 8 and none for 9.
  const std::string body =
      R"([{"action-name":"getEntitlement","request-id":7},{"action-name":"updatePushToken","request-id":8},)"
      R"({"action-name":"getPhoneNumber","request-id":9}])";
  auto send = [&] {
    auto request = post(http.url("/es"), {{"Content-Encoding", "gzip"}, {"Accept-Encoding", "gzip"}});
    request->setBody(bytesOf(body));
    return exchange(request);
  };
  auto first = send();
  EXPECT_EQ(first->getStatusCode(), 200);
  EXPECT_EQ(first->getBodyText(),
            R"([{"status": 1000, "n": 1, "response-id": 7}, {"status": 1000, "response-id": 8}])");
  EXPECT_EQ(first->getHeaders().at("x-protocol-version"), "2");
  // "plain" is the request body after decoding, so it can be compared with the JSON although it
  // was sent as gzip.
  EXPECT_EQ(http.savedRequest(1).plain, body);

  auto second = send();
  EXPECT_EQ(second->getBodyText(),
            R"([{"status": 1000, "n": 2, "response-id": 7}, {"status": 1000, "response-id": 8}])");
  // This exchange turns gzip off, so the reply carries no Content-Encoding and its body is read as
  // it came.
  EXPECT_EQ(second->getHeaders().count("Content-Encoding"), 0u);

  auto third = send();
  EXPECT_EQ(third->getStatusCode(), 500);
  EXPECT_EQ(third->getBodyText(), "<html>down</html>");

  // The fourth reply waits for its file: the request is saved, its answer not yet given.
  auto done = std::make_shared<std::promise<std::shared_ptr<HttpResponse>>>();
  // Sent by hand, not through exchange, which would block on the reply that is being held back.
  auto held = post(http.url("/es"), {{"Content-Encoding", "gzip"}});
  held->setBody(bytesOf(body));
  held->setCompletionHandler([done](std::shared_ptr<HttpResponse> r) { done->set_value(std::move(r)); });
  held->send();
  // Checked before the future, so that an answer still pending means a held reply and not a
  // request that has yet to arrive.
  EXPECT_EQ(http.savedRequest(4).plain, body);
  auto answer = done->get_future();
  // A wait of zero just polls.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The file's name is the value of "hold" in the fourth exchange; creating it lets the reply go.
  std::ofstream(fRoot("/served/release")) << "go";
  EXPECT_EQ(answer.get()->getBodyText(), "late");
}

// Real routes in a private network namespace: bound to the link that reaches the server the
// exchange is answered; bound to another link, or towards an address no route reaches, it fails
// as not connected.
TEST_F(HttpRequestService, NoRouteAndTheWrongLinkAreNotConnected) {
  // Comes before the links and the server are made, since a socket belongs to the network
  // namespace it was opened in.
  WDTEST_IN_PRIVATE_NETNS();
  ASSERT_TRUE(wdtest::sh("ip link set lo up"));
  // A veth end has a carrier only while its peer is up too. With both up and an address set, a
  // failure on wdt0 comes from the missing path to the server and not from a dead link.
  ASSERT_TRUE(wdtest::sh("ip link add wdt0 type veth peer name wdtfar0 && ip addr add 10.9.2.1/24 dev wdt0 && ip link set wdt0 up && ip link set wdtfar0 up"));
  wdtest::HttpFixture http(fRoot("/served"), fRoot("/saved"));
  ASSERT_NE(http.port(), 0);
  auto bound = exchange(post(http.url("/plain")), "lo");
  EXPECT_EQ(bound->getResultKind(), ResultKind::kCompleted);
  EXPECT_EQ(bound->getStatusCode(), 200);
  // The same URL that has just been answered over lo; the one difference is the interface it is
  // bound to.
  auto otherLink = exchange(post(http.url("/plain")), "wdt0");
  EXPECT_EQ(otherLink->getResultKind(), ResultKind::kTransportFailure);
  EXPECT_EQ(otherLink->getErrorCode(), -1009) << otherLink->getDescription();
  auto unrouted = exchange(post("http://192.0.2.1/es"));
  EXPECT_EQ(unrouted->getResultKind(), ResultKind::kTransportFailure);
  EXPECT_EQ(unrouted->getErrorCode(), -1009) << unrouted->getDescription();
}

}  // namespace
