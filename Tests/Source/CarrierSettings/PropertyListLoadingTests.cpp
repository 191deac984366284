// Property lists from files under a temporary platform root and from a real HTTP server on
// 127.0.0.1 (Tests/Support/http_fixture.py), with the log lines of "cb.network".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsURL.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kLogger = "cb.network";
constexpr const char* kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>BundleName</key><string>Carrier One</string>\n"
    "  <key>Versions</key><array><integer>31</integer><integer>2</integer></array>\n"
    "  <key>Enabled</key><true/>\n"
    "</dict>\n</plist>\n";
constexpr const char* kXmlArray =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<array><string>a</string><string>b</string></array>\n</plist>\n";

void writeFile(const std::string& hostPath, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
  std::ofstream(hostPath, std::ios::binary) << bytes;
}

TsTypeSharedRef parse(const std::string& bytes) {
  return TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

std::string binaryForm(const TsTypeSharedRef& plist) {
  auto data = TsDataSharedRef::adopt(TsPropertyListCreateData(plist, kTsPropertyListBinaryFormat, nullptr));
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data)), TsDataGetLength(data));
}

TsSharedRef<TsURLRef> makeURL(const std::string& text) {
  return TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(text));
}

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    fServed = fRoot("/served");
    writeFile(fServed + "/list.xml", kXml);
    fBinary = binaryForm(parse(kXml));
    writeFile(fServed + "/list.bin", fBinary);
    writeFile(fServed + "/array.xml", kXmlArray);
  }
  std::vector<std::string> logs() const { return fLog->textsOf(kLogger); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  std::string fServed;
  std::string fBinary;
};

// ---- Files ----

TEST_F(Loading, FilesGiveTheirDictionaryAndNothingForOtherContent) {
  writeFile(fRoot("/var/b/carrier.plist"), kXml);
  writeFile(fRoot("/var/b/with space/carrier.bin"), fBinary);
  writeFile(fRoot("/var/b/array.plist"), kXmlArray);
  writeFile(fRoot("/var/b/broken.plist"), "<plist><dict><key>x</key>");
  struct Case {
    const char* path;
    bool found;
    const char* url;  // of the "Failed to load the file: " line when nothing is found
  } cases[] = {
      {"/var/b/carrier.plist", true, nullptr},
      {"/var/b/with space/carrier.bin", true, nullptr},
      {"/var/b/array.plist", false, "file:///var/b/array.plist"},
      {"/var/b/broken.plist", false, "file:///var/b/broken.plist"},
      {"/var/b/none.plist", false, "file:///var/b/none.plist"},
  };
  TsTypeSharedRef expected = parse(kXml);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fLog->clear();
    hvu::ts::TsDictionarySharedRef d = copyDictionaryFromFile(c.path);
    EXPECT_EQ(bool(d), c.found);
    if (c.found) {
      EXPECT_TRUE(TsEqual(d, expected));
      EXPECT_THAT(logs(), Not(Contains(HasSubstr("Failed to load the file: "))));
    } else {
      bool logged = false;
      for (const wdtest::LogLine& line : fLog->linesOf(kLogger)) {
        if (line.text == std::string("Failed to load the file: ") + c.url) logged = line.level == 50;
      }
      EXPECT_TRUE(logged);
    }
  }
}

TEST_F(Loading, AnEmptyPathHasNoURL) {
  EXPECT_FALSE(copyDictionaryFromFile(""));
  std::vector<wdtest::LogLine> lines = fLog->linesOf(kLogger);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 50u);
  EXPECT_EQ(lines[0].text, "Failed to get the URL for the file ");
}

// ---- HTTP ----

TEST_F(Loading, FetchesFromARealServer) {
  wdtest::HttpFixture http(fServed);
  ASSERT_NE(http.port(), 0);
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  const std::string port = std::to_string(http.port());
  const size_t overCap = kMaxFetchedBytes + 1;
  const std::string xmlSize = std::to_string(std::string(kXml).size());

  enum Data { kNone, kDict, kOther };
  struct Case {
    const char* name;
    std::string url;
    bool transferred;  // fetchURLData's answer
    Data data;         // what it stored
    std::string log;   // a line of "cb.network" it writes ("" none asked for); "{sizes}" is
                       // replaced by the sizes the server reported
    int requests;      // the server lines the case makes (the redirect hops included)
  };
  const std::vector<Case> cases = {
      {"gzip, name and value in mixed case", http.url("/gzip/list.xml?header=content-encoding&value=GZip"), true,
       kDict, "File " + http.url("/gzip/list.xml?header=content-encoding&value=GZip") + " retrieved, {sizes}", 1},
      {"gzip inside another value", http.url("/gzip/list.xml?header=CONTENT-ENCODING&value=x-gzip"), true, kDict,
       "File " + http.url("/gzip/list.xml?header=CONTENT-ENCODING&value=x-gzip") + " retrieved, {sizes}", 1},
      {"br gives no data", http.url("/encoded/list.xml?value=br"), true, kNone, "", 1},
      {"no encoding", http.url("/plain/list.xml"), true, kDict,
       "File " + http.url("/plain/list.xml") + " retrieved, file size: " + xmlSize + "\n", 1},
      {"binary list", http.url("/plain/list.bin"), true, kDict,
       "File " + http.url("/plain/list.bin") + " retrieved, file size: " + std::to_string(fBinary.size()) + "\n", 1},
      {"a list of another root type", http.url("/plain/array.xml"), true, kOther, "", 1},
      {"redirect chain", http.url("/redirect/3/plain/list.xml"), true, kDict, "", 4},
      {"redirects up to the hop limit", http.url("/redirect/8/plain/list.xml"), true, kDict, "", 9},
      {"a chain over the hop limit", http.url("/redirect/9/plain/list.xml"), false, kNone, "too many redirects", 9},
      {"corrupt gzip", http.url("/corrupt-gzip"), true, kNone, "does not decode", 1},
      {"404", http.url("/status/404"), false, kNone,
       "fetchURLData: " + http.url("/status/404") + ": HTTP status 404", 1},
      {"500", http.url("/status/500"), false, kNone,
       "fetchURLData: " + http.url("/status/500") + ": HTTP status 500", 1},
      {"a body over the cap", http.url("/zeros/" + std::to_string(overCap)), false, kNone, "body over the limit", 1},
      {"a streamed body over the cap", http.url("/zeros/" + std::to_string(overCap) + "?stream=1"), false, kNone,
       "body over the limit", 1},
      {"a decoding over the cap", http.url("/gzip-zeros/" + std::to_string(overCap)), true, kNone,
       "decodes to more than 67108864 bytes", 1},
      {"a redirect to file://", http.url("/redirect-to?location=file://" + fServed + "/list.xml"), false, kNone,
       "not an http or https URL", 1},
      {"a first URL of file://", "file://" + fServed + "/list.xml", false, kNone, "not an http or https URL", 0},
      {"a first URL of ftp://", "ftp://127.0.0.1:" + port + "/list.xml", false, kNone, "not an http or https URL",
       0},
      {"a refused port", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/list.xml", false, kNone,
       "no connection", 0},
  };
  TsTypeSharedRef expected = parse(kXml);
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fLog->clear();
    auto url = makeURL(c.url);
    ASSERT_TRUE(url);
    TsDataSharedRef data;
    EXPECT_EQ(fetchURLData(url, data), c.transferred);
    std::vector<std::string> served = http.waitForRequests(seen + c.requests);
    ASSERT_EQ(served.size(), seen + c.requests);
    std::string sizes;
    const std::string path = c.url.substr(c.url.find('/', std::string("http://").size()));
    auto answered = std::find_if(served.rbegin(), served.rend(),
                                 [&](const std::string& line) { return line.rfind(path + " ", 0) == 0; });
    if (answered != served.rend()) {
      // "<path> ... sent=N plain=M": the bytes on the wire and before encoding.
      const std::string& last = *answered;
      std::string sent = last.substr(last.find(" sent=") + 6);
      sent = sent.substr(0, sent.find(' '));
      std::string plain = last.substr(last.find(" plain=") + 7);
      sizes = "compressed size: " + sent + ", decompressed size: " + plain;
    }
    seen = served.size();
    EXPECT_EQ(data && TsDataGetLength(data) > 0, c.data != kNone);

    TsTypeSharedRef plist = copyPlistFromURL(url, false);
    seen = http.waitForRequests(seen + c.requests).size();
    EXPECT_EQ(bool(plist), c.data != kNone);
    if (c.data == kDict) {
      EXPECT_TRUE(TsEqual(plist, expected));
      // Mutable containers and leaves: the caller may change what it got.
      EXPECT_TRUE(hvu::ts::isMutableObject(plist));
      EXPECT_TRUE(hvu::ts::isMutableObject(TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(plist.get()),
                                                                       "Versions")));
    } else if (c.data == kOther) {
      EXPECT_EQ(TsGetTypeID(plist), kTsTypeIDArray);
    } else {
      EXPECT_THAT(logs(), Contains("Failed to load the file: " + c.url));
    }
    if (!c.log.empty()) {
      std::string line = c.log;
      if (size_t at = line.find("{sizes}"); at != std::string::npos) line.replace(at, 7, sizes);
      if (line.rfind("File ", 0) == 0 || line.rfind("fetchURLData: ", 0) == 0) {
        EXPECT_THAT(logs(), Contains(line));
      } else {
        EXPECT_THAT(logs(), Contains(HasSubstr(line)));
      }
    }
  }
  // Every request the server saw, redirect hops included, was HTTP/1.0 asking for gzip.
  std::vector<std::string> served = http.requests();
  EXPECT_EQ(served.size(), seen);
  for (const std::string& line : served) {
    SCOPED_TRACE(line);
    EXPECT_THAT(line, HasSubstr(" HTTP/1.0 accept-encoding=compress, gzip sent="));
  }
}

}  // namespace
