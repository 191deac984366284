// The stepped HTTP read stream against the test server on 127.0.0.1 (its canned replies and
// saved requests), against ports that refuse or never answer, and under a test clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Http/TsReadStream.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"

using namespace plat::http;
using namespace std::chrono_literals;

namespace {

// 1 + 2 + 4 + 8 + 16: the five low bits of the event mask given to setClient.
constexpr unsigned kAllEvents = 31;

// What run() saw of a stream. After a run `last` equals the back of `events`; it is kept apart
// because tests mostly ask how the stream ended.
struct Outcome {
  std::vector<StreamEvent> events;  // consecutive repeats folded
  std::vector<long> reads;          // sizes of the reads
  std::vector<uint8_t> body;
  StreamEvent last = kStreamEventNone;
};

// Steps the stream to its end, an error or a quiet `deadline`.
Outcome run(TsReadStream& stream, dispatch::Nanos quiet = 20s) {
  Outcome o;
  for (;;) {
    // The deadline is set anew for every wait, so `quiet` limits the gap between events and not
    // the whole transfer.
    StreamEvent e = stream.waitForEvent(dispatch::Time::after(quiet));
    // Folds repeats, since how many times bytes become available depends on timing. Three reads in
    // a row leave a single entry in `events`, but three in `reads`.
    if (o.events.empty() || o.events.back() != e) o.events.push_back(e);
    o.last = e;
    if (e == kStreamEventHasBytesAvailable) {
      // Twice the 4096 bytes the stream hands out at most, so the sizes in `reads` show the
      // stream's own limit and not this buffer's.
      uint8_t buffer[8192];
      long n = stream.read(buffer, sizeof buffer);
      o.reads.push_back(n);
      if (n > 0) o.body.insert(o.body.end(), buffer, buffer + n);
      continue;
    }
    // Nothing to do for these two: the body was given by setBody, and the stream sends it by
    // itself while being waited on.
    if (e == kStreamEventOpenCompleted || e == kStreamEventCanAcceptBytes) continue;
    // Reached at the end, on an error, or when the wait ran out with no event.
    return o;
  }
}

std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that. Byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 modulo 256. Chunks of 4096 that were lost or swapped therefore show up
  // in a comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

// Prepares a folder with a 10000-byte reply and the canned answers by path before a test starts
// its server on it. http_proxy is cleared for every test because one of them sets it for the whole
// process.
class HttpReadStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "", 1);
    ::unsetenv("http_proxy");
    std::filesystem::create_directories(fRoot("/served"));
    std::vector<uint8_t> reply = bytes(10000);
    std::ofstream(fRoot("/served/reply.bin"), std::ios::binary).write(reinterpret_cast<const char*>(reply.data()), reply.size());
    replies(R"({
      "/mms": {"status": 200, "reason": "OK", "content_type": "application/vnd.wap.mms-message", "body_file": "reply.bin"},
      "/busy": {"status": 503, "reason": "Service Unavailable", "content_type": "text/html"},
      "/moved": {"status": 302, "reason": "Found", "content_type": null},
      "/untyped": {"status": 200, "content_type": null, "body_file": "reply.bin"},
      "/close": {"close": true},
      "/never": {"never_read": true},
      "/slow": {"status": 200, "content_type": "text/plain", "slow_read": true},
      "/slow-steps": {"status": 200, "content_type": "text/plain", "slow_read": 6000}
    })");
  }
  void replies(const std::string& json) { std::ofstream(fRoot("/served/replies.json")) << json; }
  // Handed to the fixture as the place for the requests it receives, which tests read back through
  // savedRequest, counting from 1.
  std::string saved() const { return fRoot("/saved"); }

  wdtest::TempRoot fRoot;
};

TEST_F(HttpReadStream, APostGoesOutWithItsFieldsInOrderAndTheReplyComesInChunks) {
  wdtest::HttpFixture http(fRoot("/served"), saved());
  ASSERT_NE(http.port(), 0);
  const std::vector<uint8_t> body = bytes(50000);
  TsReadStream stream("POST", http.url("/mms"));
  stream.setHeader("Content-Type", "application/vnd.wap.mms-message");
  stream.setHeader("Accept", "*/*");
  stream.setHeader("Accept-Language", "*");
  // Same field in another case: the value is replaced, while the first spelling and its place in
  // the order stay. The saved request is checked for all three.
  stream.setHeader("accept", "application/vnd.wap.mms-message");
  stream.setHeader("User-Agent", "wd/1.0");
  stream.setBody(body);
  ASSERT_TRUE(stream.setClient(kAllEvents));
  ASSERT_TRUE(stream.open());
  Outcome o = run(stream);

  EXPECT_EQ(o.last, kStreamEventEndEncountered);
  // At least opening, room to write, bytes to read and the end; folding keeps repeats from padding
  // the count.
  ASSERT_GE(o.events.size(), 4u);
  EXPECT_EQ(o.events[0], kStreamEventOpenCompleted);
  EXPECT_EQ(o.events[1], kStreamEventCanAcceptBytes);
  EXPECT_EQ(o.body, bytes(10000));
  // 10000 bytes thus need three reads or more, for example 4096 + 4096 + 1808.
  for (long n : o.reads) EXPECT_TRUE(n > 0 && n <= 4096) << n;
  EXPECT_EQ(stream.statusCode(), 200);
  EXPECT_EQ(stream.statusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(stream.headerValue("content-type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(stream.headerValue("X-Nothing"), std::nullopt);
  EXPECT_EQ(stream.bytesWritten(), 50000);
  // After the end a read gives 0 and not an error, even without a buffer.
  EXPECT_EQ(stream.read(nullptr, 0), 0);
  stream.close();
  EXPECT_EQ(stream.socket(), -1);

  wdtest::SavedRequest r = http.savedRequest(1);
  EXPECT_EQ(r.line, "POST /mms HTTP/1.1");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"application/vnd.wap.mms-message"});
  EXPECT_TRUE(r.values("accept").empty());
  EXPECT_EQ(r.values("Content-Type"), std::vector<std::string>{"application/vnd.wap.mms-message"});
  // curl may add an Expect field to a large POST by itself and then hold the body back for the
  // server's go-ahead; none may go out here.
  EXPECT_TRUE(r.values("Expect").empty());
  // The stream doesn't offer compression, so the body it hands on is what the server stored.
  EXPECT_TRUE(r.values("Accept-Encoding").empty());
  std::vector<std::string> order;
  // Filters out the fields the HTTP library adds, leaving the relative order of the four set
  // above.
  for (const auto& [name, value] : r.headers) {
    if (name == "Content-Type" || name == "Accept" || name == "Accept-Language" || name == "User-Agent") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Content-Type", "Accept", "Accept-Language", "User-Agent"}));
}

// A reply of any status ends the stream normally. So does a server that closes without replying
// ("/close"): hasResponseHeader is then what tells it from an empty reply. The slow paths read the
// 12000-byte upload haltingly, and all of it must still go out.
TEST_F(HttpReadStream, RepliesAreReadOutAsTheyCame) {
  wdtest::HttpFixture http(fRoot("/served"), saved());
  ASSERT_NE(http.port(), 0);
  struct Case {
    std::string method, path;
    StreamEvent last;
    bool header;
    long status;
    std::string statusLine;
    std::optional<std::string> type;
    size_t bodySize;
    // Body size of the request; the GET rows set it to 0, so bytes(0) matches their empty saved
    // body.
    size_t sent = 300;
  } cases[] = {
      {"POST", "/busy", kStreamEventEndEncountered, true, 503, "HTTP/1.0 503 Service Unavailable", "text/html", 0},
      {"GET", "/moved", kStreamEventEndEncountered, true, 302, "HTTP/1.0 302 Found", std::nullopt, 0, 0},
      {"GET", "/untyped", kStreamEventEndEncountered, true, 200, "HTTP/1.0 200 OK", std::nullopt, 10000, 0},
      {"POST", "/close", kStreamEventEndEncountered, false, 0, "", std::nullopt, 0},
      {"POST", "/slow", kStreamEventEndEncountered, true, 200, "HTTP/1.0 200 OK", "text/plain", 0, 12000},
      {"POST", "/slow-steps", kStreamEventEndEncountered, true, 200, "HTTP/1.0 200 OK", "text/plain", 0, 12000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TsReadStream stream(c.method, http.url(c.path));
    stream.setClient(kAllEvents);
    if (c.method == "POST") stream.setBody(bytes(c.sent));
    ASSERT_TRUE(stream.open());
    Outcome o = run(stream);
    EXPECT_EQ(o.last, c.last);
    EXPECT_EQ(stream.hasResponseHeader(), c.header);
    EXPECT_EQ(stream.statusCode(), c.status);
    EXPECT_EQ(stream.statusLine(), c.statusLine);
    EXPECT_EQ(stream.headerValue("Content-Type"), c.type);
    EXPECT_EQ(o.body.size(), c.bodySize);
    // The server numbers saved requests from 1 and handles one per case, so ++n picks this case's
    // own.
    wdtest::SavedRequest r = http.savedRequest(++n);
    EXPECT_EQ(r.line, c.method + " " + c.path + " HTTP/1.1");
    EXPECT_EQ(r.body, bytes(c.sent));
    EXPECT_EQ(stream.bytesWritten(), static_cast<int64_t>(c.sent));
  }
  EXPECT_EQ(http.savedCount(), n);  // the 302 was not followed
}

TEST_F(HttpReadStream, AProxyIsUsedOnlyWhenGiven) {
  wdtest::HttpFixture http(fRoot("/served"), saved());
  ASSERT_NE(http.port(), 0);
  {
    // The host isn't looked up here, because the connection goes to the proxy. The full URL in the
    // saved request line shows that the request was sent in proxy form.
    TsReadStream stream("POST", "http://mmsc.example.test/mms");
    EXPECT_TRUE(stream.setProxy("127.0.0.1", static_cast<uint16_t>(http.port())));
    stream.setClient(kAllEvents);
    ASSERT_TRUE(stream.open());
    EXPECT_EQ(run(stream).last, kStreamEventEndEncountered);
    EXPECT_EQ(stream.statusCode(), 200);
    EXPECT_EQ(http.savedRequest(1).line, "POST http://mmsc.example.test/mms HTTP/1.1");
  }
  {
    // The environment's proxy does not apply.
    wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(refusing.port())).c_str(), 1);
    // Were the variable honoured, this request would go to the refusing port and end in an error.
    TsReadStream stream("GET", http.url("/mms"));
    stream.setClient(kAllEvents);
    ASSERT_TRUE(stream.open());
    EXPECT_EQ(run(stream).last, kStreamEventEndEncountered);
    EXPECT_EQ(stream.statusCode(), 200);
    EXPECT_EQ(http.savedRequest(2).line, "GET /mms HTTP/1.1");
  }
  TsReadStream stream("GET", http.url("/mms"));
  // Refused settings: a proxy needs both a host and a port other than 0.
  EXPECT_FALSE(stream.setProxy("", 8080));
  EXPECT_FALSE(stream.setProxy("proxy.example.test", 0));
}

// A failed open is reported twice: by its return value and as an error event that is ready at
// once, hence the wait of 0 s. Code that just steps the stream still learns of it.
TEST_F(HttpReadStream, OnlyWebUrlsThatParseOpen) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http://host name/x", "http://host/a\x01", "gopher://h/",
                          "not a url", ""}) {
    SCOPED_TRACE(url);
    TsReadStream stream("GET", url);
    stream.setClient(kAllEvents);
    EXPECT_FALSE(stream.open());
    EXPECT_EQ(stream.waitForEvent(dispatch::Time::after(0s)), kStreamEventErrorOccurred);
    EXPECT_EQ(stream.errorCode(), 3);  // CURLE_URL_MALFORMAT
  }
  TsReadStream put("PUT", "http://127.0.0.1/");
  // The URL is fine here, so it is the method that gets refused.
  EXPECT_FALSE(put.open());
}

TEST_F(HttpReadStream, ARefusingPortIsAnErrorAndASilentOneLetsTheDeadlinePass) {
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  TsReadStream refused("GET", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/mms");
  refused.setClient(kAllEvents);
  // open succeeds even though nobody listens: it just starts the transfer, and the refusal arrives
  // later as an event.
  ASSERT_TRUE(refused.open());
  EXPECT_EQ(run(refused).last, kStreamEventErrorOccurred);
  EXPECT_EQ(refused.errorCode(), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_STREQ(refused.errorDomain(), "curl");
  EXPECT_FALSE(refused.errorText().empty());
  EXPECT_FALSE(refused.hasResponseHeader());

  wdtest::LoopbackPort silent(wdtest::LoopbackPort::kSilent);
  TsReadStream quiet("GET", "http://127.0.0.1:" + std::to_string(silent.port()) + "/mms");
  quiet.setClient(kAllEvents);
  ASSERT_TRUE(quiet.open());
  Outcome o = run(quiet, 300ms);
  // A passed deadline is no error. The stream reports None and keeps its socket, so the caller
  // decides whether to wait on or close.
  EXPECT_EQ(o.events, (std::vector<StreamEvent>{kStreamEventOpenCompleted, kStreamEventNone}));
  EXPECT_GE(quiet.socket(), 0);
}

TEST_F(HttpReadStream, AStalledUploadWaitsOnVirtualTimeAndShowsItsUnsentBytes) {
  wdtest::HttpFixture http(fRoot("/served"), saved());
  ASSERT_NE(http.port(), 0);
  // 16 MiB, meant to be more than the socket buffers on both sides take, so that the upload gets
  // stuck with part of the body unsent.
  const size_t size = size_t{16} << 20;
  TsReadStream stream("POST", http.url("/never"));
  stream.setClient(kAllEvents);
  stream.setBody(std::vector<uint8_t>(size, 'x'));
  ASSERT_TRUE(stream.open());
  // Until the buffers are full and nothing moves any more.
  Outcome o = run(stream, 500ms);
  ASSERT_EQ(o.last, kStreamEventNone);
  EXPECT_EQ(http.savedRequest(1).line, "POST /never HTTP/1.1");
  EXPECT_LT(stream.bytesWritten(), static_cast<int64_t>(size));
  ASSERT_GE(stream.socket(), 0);
  ASSERT_TRUE(stream.pendingSendBytes().has_value());
  EXPECT_GT(*stream.pendingSendBytes(), 0);

  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  // Preset to an error, so that None at the end can only have come from the wait.
  StreamEvent e = kStreamEventErrorOccurred;
  std::thread waiter([&] {
    // A last piece of the body may still go out: only the deadline may end the wait.
    const dispatch::Time deadline = dispatch::Time::after(60s);
    // Goes round with one fixed deadline; computing it anew after an event would push the end past
    // the 60 s advanced below.
    do {
      e = stream.waitForEvent(deadline);
    } while (e == kStreamEventCanAcceptBytes);
  });
  // Advancing before the thread is blocked would let it compute its deadline from the later time,
  // and the wait would then not end at 60 s.
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(59s);
  // After 59 s the thread must still be waiting, or back in its wait after a piece went out. The
  // last second then ends it.
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(1s);
  waiter.join();
  EXPECT_EQ(e, kStreamEventNone);
  stream.close();
  EXPECT_EQ(stream.socket(), -1);
  // Without a socket there is no count to give, which is kept distinct from a count of 0.
  EXPECT_EQ(stream.pendingSendBytes(), std::nullopt);
}

}  // namespace
