// The HTTP GET layer against a real server on 127.0.0.1 (Tests/Support/http_fixture.py) and
// against ports that refuse or never answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Http/HttpGet.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"

using ::testing::HasSubstr;
using plat::http::Failure;

namespace {

class HttpGet : public ::testing::Test {
 protected:
  // no_proxy is set to "*" so that a proxy in the environment can't come between the test and the
  // loopback server. The file written here is what the /files and /gzip paths serve.
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    std::filesystem::create_directories(fRoot("/served"));
    std::ofstream(fRoot("/served/a.txt")) << "hello";
  }
  wdtest::TempRoot fRoot;
};

// The limit is inclusive: 4096 bytes pass and 4097 fail. With ?stream=1 the server gives no
// length, so the limit has to be enforced by counting bytes as they arrive and not just by reading
// the header.
TEST_F(HttpGet, TheBodyLimitHoldsWithAndWithoutALength) {
  wdtest::HttpFixture http(fRoot("/served"));
  ASSERT_NE(http.port(), 0);
  struct Case {
    std::string path;
    bool transferred;
  } cases[] = {
      {"/zeros/4096", true},
      {"/zeros/4097", false},
      {"/zeros/4096?stream=1", true},
      {"/zeros/4097?stream=1", false},
      {"/zeros/0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    plat::http::GetRequest request;
    request.url = http.url(c.path);
    request.maxBodyBytes = 4096;
    plat::http::GetResult r = plat::http::get(request);
    EXPECT_EQ(r.transferred, c.transferred) << r.error;
    if (c.transferred) {
      EXPECT_EQ(r.status, 200);
      // substr(7) cuts off "/zeros/" and stoul stops at the first non-digit, so
      // "/zeros/4096?stream=1" gives 4096.
      EXPECT_EQ(r.body.size(), std::stoul(c.path.substr(7)));
    } else {
      EXPECT_EQ(r.failure, Failure::kBodyTooLarge);
      EXPECT_EQ(r.error, "body over the limit of 4096 bytes");
      // What had arrived before the limit was hit is dropped, so a caller can't take a cut-off
      // body for a whole one.
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(HttpGet, GivesTheFinalStatusAndHeadersByAnyCaseAndTheBytesUndecoded) {
  wdtest::HttpFixture http(fRoot("/served"));
  ASSERT_NE(http.port(), 0);
  plat::http::GetRequest request;
  // Two redirects, then a gzip body whose header name is spelt in a case different from the one
  // asked for.
  request.url = http.url("/redirect/2/gzip/a.txt?header=Content-ENCODING&value=gzip");
  // The result's headers run parallel to this list: entry i answers name i, and a name the final
  // reply lacks gives nullopt.
  request.responseHeaders = {"content-encoding", "LOCATION", "X-None"};
  plat::http::GetResult r = plat::http::get(request);
  ASSERT_TRUE(r.transferred) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.redirects, 2);
  EXPECT_TRUE(r.hasHeaderBlock);
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[0], "gzip");
  EXPECT_EQ(r.headers[1], std::nullopt);  // only the redirects had one
  EXPECT_EQ(r.headers[2], std::nullopt);
  ASSERT_GE(r.body.size(), 2u);
  EXPECT_EQ(r.body[0], 0x1f);  // the gzip magic: not decoded on the way
  EXPECT_EQ(r.body[1], 0x8b);

  request.url = http.url("/status/503");
  r = plat::http::get(request);
  // An error status is still a completed transfer. `transferred` speaks of the exchange and
  // `status` of the server's answer, so callers must check both.
  EXPECT_TRUE(r.transferred);
  EXPECT_EQ(r.status, 503);
}

// The server side stays quiet, so nothing but the one-second stall limit can end the call. Status
// stays 0 because no reply line came in.
TEST_F(HttpGet, ASilentServerEndsTheTransferAtTheStallLimit) {
  wdtest::LoopbackPort silent(wdtest::LoopbackPort::kSilent);
  ASSERT_NE(silent.port(), 0);
  plat::http::GetRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  request.stallTime = std::chrono::seconds(1);
  plat::http::GetResult r = plat::http::get(request);
  EXPECT_FALSE(r.transferred);
  EXPECT_EQ(r.failure, Failure::kTimedOut) << r.error;
  EXPECT_EQ(r.status, 0);
}

// Text that is no URL at all is reported as a scheme failure too, along with the schemes that
// aren't spoken.
TEST_F(HttpGet, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x", "not a url"}) {
    SCOPED_TRACE(url);
    plat::http::GetRequest request;
    request.url = url;
    plat::http::GetResult r = plat::http::get(request);
    EXPECT_FALSE(r.transferred);
    EXPECT_EQ(r.failure, Failure::kScheme) << r.error;
    EXPECT_TRUE(r.body.empty());
  }
}

// The top-level domain "invalid" is reserved and can't resolve. The second URL shows that letter
// case and a trailing dot make no difference. A failed lookup could also count as a connection
// failure, so the error text is what shows the host was screened.
TEST_F(HttpGet, AHostInTheReservedInvalidDomainIsNotLookedUp) {
  for (const char* url : {"https://bundles.vorlane.invalid/version.xml", "http://INVALID./x"}) {
    SCOPED_TRACE(url);
    plat::http::GetRequest request;
    request.url = url;
    plat::http::GetResult r = plat::http::get(request);
    EXPECT_FALSE(r.transferred);
    EXPECT_EQ(r.failure, Failure::kConnect) << r.error;
    EXPECT_NE(r.error.find("reserved \"invalid\" domain"), std::string::npos) << r.error;
  }
}

// A redirect's target is screened like the first URL, absolute or relative to the URL it came from.
TEST_F(HttpGet, ARedirectIntoTheReservedInvalidDomainIsNotFollowed) {
  wdtest::HttpFixture http(fRoot("/served"));
  ASSERT_NE(http.port(), 0);
  for (const char* target : {"http://bundles.vorlane.invalid/version.xml", "//Other.INVALID./x"}) {
    SCOPED_TRACE(target);
    plat::http::GetRequest request;
    // The second target has no scheme and takes "http" from the URL it came from, so it must be
    // resolved before its host can be judged.
    request.url = http.url(std::string("/redirect-to?location=") + target);
    plat::http::GetResult r = plat::http::get(request);
    EXPECT_FALSE(r.transferred);
    EXPECT_EQ(r.failure, Failure::kConnect) << r.error;
    EXPECT_THAT(r.error, HasSubstr("is in the reserved \"invalid\" domain"));
    EXPECT_TRUE(r.body.empty());
  }
  // A redirect elsewhere is still followed.
  plat::http::GetRequest request;
  // The counterpart: a target that is just a path stays on the fixture's host.
  request.url = http.url("/redirect-to?location=/files/a.txt");
  plat::http::GetResult r = plat::http::get(request);
  EXPECT_TRUE(r.transferred) << r.error;
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "hello");
}

}  // namespace
