// The helper-process client against helpers that answer wrongly on purpose (in-process scripted
// answers, a helper program that dies in a call or refuses to connect) and against the real
// helper program where the client's own behaviour is what is tested.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "Helper/Shared/Client/WdDMHelper.h"
#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace wdhelper;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr WdHelperResult kOk{kWdHelperDomainKernel, 0};
constexpr WdHelperResult kMissingArgument{kWdHelperDomainPosix, 22};
constexpr WdHelperResult kBadArguments{kWdHelperDomainKernel, 5};
WdHelperResult kernel(int32_t code) { return {kWdHelperDomainKernel, code}; }

std::string badHelperProgram() { return std::string(WD_BINARY_DIR) + "/bin/WdTestBadHelper"; }

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TsStringSharedRef str(const std::string& s) { return hvu::ts::makeTsStringFromStdString(s); }

// A reply of `size` bytes to `request` with the given identifier, return code and bits.
void reply(const hipc::Message& request, hipc::Message* out, size_t size, int32_t code,
           int32_t id = 0, uint32_t bits = kBitsReply) {
  std::vector<uint8_t> bytes(size, 0);
  MsgHeader head = makeHeader(bits, static_cast<uint32_t>(size), 0, id ? id : request.id() + kReplyIdOffset);
  std::memcpy(bytes.data(), &head, sizeof head);
  if (size >= 36) std::memcpy(bytes.data() + 32, &code, 4);
  out->bytes = std::move(bytes);
}

template <typename T>
T as(const hipc::Message& m) {
  T value{};
  EXPECT_TRUE(fromBytes(m.bytes, &value)) << m.bytes.size() << " bytes, expected " << sizeof(T);
  return value;
}

class ScriptedHelperTest : public ::testing::Test {
 protected:
  // Serves the root-helper service with `responder` and connects to it.
  void serve(wdtest::ScriptedHelper::Responder responder, const char* service = kWdRootHelperServiceName) {
    fHelper = std::make_unique<wdtest::ScriptedHelper>(service, std::move(responder));
    ASSERT_TRUE(fHelper->listening());
    fClient = WdHelperInit(service, nullptr, nullptr);
    ASSERT_TRUE(fClient);
    ASSERT_TRUE(WdHelperGetServerMachPort(fClient.get()));
  }
  std::string systemLog() { return wdtest::readFile(fRoot("/var/log/system.log")); }

  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::ScriptedHelper> fHelper;
  WdHelperRef fClient;
};

// ------------------------------------------------------------------------------------------
// Reply checks.

struct ReplyCase {
  const char* name;
  size_t size;
  int32_t code;
  int32_t id;  // 0: the right one
  uint32_t bits;
  int32_t expected;
};

TEST_F(ScriptedHelperTest, RepliesOfARoutineWithOutArgumentsAreCheckedByIdentifierThenShape) {
  const ReplyCase cases[] = {
      {"full reply, code 0", 40, 0, 0, kBitsReply, 0},
      {"error reply with a code", 36, 7, 0, kBitsReply, 7},
      {"error reply with code 0", 36, 0, 0, kBitsReply, kMigTypeError},
      {"full reply with a code", 40, 7, 0, kBitsReply, kMigTypeError},
      {"wrong size", 44, 0, 0, kBitsReply, kMigTypeError},
      {"complex", 40, 0, 0, kBitsReply | kBitsComplex, kMigTypeError},
      {"another request's reply", 40, 0, kRootStartId + kReplyIdOffset, kBitsReply, kMigReplyMismatch},
      {"send-once notification", 24, 0, 71, 0, kMigServerDied},
  };
  size_t next = 0;
  serve([&](hipc::Message& request, hipc::Message* out) {
    const ReplyCase& c = cases[next++];
    reply(request, out, c.size, c.code, c.id, c.bits);
    if (c.expected == 0) {
      uint32_t count = 3;
      std::memcpy(out->bytes.data() + 36, &count, 4);
    }
  });
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t written = 99;
    EXPECT_EQ(WdRootHelperWriteConsole(fClient.get(), "abc", 3, &written), kernel(c.expected));
    EXPECT_EQ(written, c.expected == 0 ? 3u : 99u);
  }
}

TEST_F(ScriptedHelperTest, ARoutineWithoutOutArgumentsReturnsTheCodeOfItsReply) {
  const ReplyCase cases[] = {
      {"success", 36, 0, 0, kBitsReply, 0},
      {"helper's code", 36, 9, 0, kBitsReply, 9},
      {"too long", 40, 0, 0, kBitsReply, kMigTypeError},
      {"mismatch", 36, 0, 12345, kBitsReply, kMigReplyMismatch},
  };
  size_t next = 0;
  serve([&](hipc::Message& request, hipc::Message* out) {
    const ReplyCase& c = cases[next++];
    reply(request, out, c.size, c.code, c.id, c.bits);
  });
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WdRootHelperStart(fClient.get()), kernel(c.expected));
  }
}

TEST_F(ScriptedHelperTest, DataRepliesMustCarryOneBlockThatMatchesTheirDescriptor) {
  auto xml = hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(TSSTR("value"), kTsPropertyListXMLFormat, nullptr));
  std::vector<uint8_t> plist(TsDataGetBytePtr(xml), TsDataGetBytePtr(xml) + TsDataGetLength(xml));
  enum Shape { kGood, kSimpleZero, kSimpleCode, kLengthMismatch, kNoBlock };
  Shape shapes[] = {kGood, kSimpleZero, kSimpleCode, kLengthMismatch, kNoBlock};
  int32_t expected[] = {0, kMigTypeError, 3, kMigTypeError, kMigTypeError};
  size_t next = 0;
  serve([&](hipc::Message& request, hipc::Message* out) {
    Shape shape = shapes[next++];
    if (shape == kSimpleZero || shape == kSimpleCode) return reply(request, out, 36, shape == kSimpleCode ? 3 : 0);
    DataMessage body{};
    body.head = makeHeader(kBitsReply | kBitsComplex, sizeof body, 0, request.id() + kReplyIdOffset);
    body.descriptorCount = 1;
    body.data = {0, kOutOfLineFlags, static_cast<uint32_t>(plist.size())};
    body.ndr = kNdrRecord;
    body.dataLength = static_cast<uint32_t>(plist.size()) + (shape == kLengthMismatch ? 1 : 0);
    out->bytes = toBytes(body);
    if (shape != kNoBlock) out->dataBlocks.push_back(plist);
  });
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(i);
    TsPropertyListRef value = TSSTR("untouched");
    EXPECT_EQ(WdMobileHelperCopyPreference(fClient.get(), TSSTR("com.example"), TSSTR("k"), &value), kernel(expected[i]));
    auto held = TsTypeSharedRef::adopt(value);
    if (expected[i] == 0) {
      EXPECT_EQ(hvu::ts::asStdString(held), "value");
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

// ------------------------------------------------------------------------------------------
// What goes on the wire.

TEST_F(ScriptedHelperTest, RequestsAreLaidOutAsTheProtocolSays) {
  serve([](hipc::Message& request, hipc::Message* out) {
    int32_t id = request.id();
    size_t size = id == kMobileInstallFileId || id == kDMSetAccountDetailsId || id == kDMStartSessionId ||
                          id == kRootWriteConsoleId || id == kDMStartNetworkInitiatedSessionId
                      ? 40
                      : 36;
    reply(request, out, size, 0);
  });
  std::vector<char> text(2000, 'x');
  text[1023] = 'y';
  uint32_t written = 0;
  EXPECT_EQ(WdRootHelperWriteConsole(fClient.get(), text.data(), 2000, &written), kOk);
  EXPECT_EQ(WdMobileHelperSetPreference(fClient.get(), TSSTR("com.example"), TSSTR("key"), nullptr), kOk);
  EXPECT_EQ(WdMobileHelperSetPreference(fClient.get(), TSSTR("com.example"), TSSTR("key"), TSSTR("v")), kOk);
  bool installed = true;
  EXPECT_EQ(WdMobileHelperInstallFile(fClient.get(), "/var/wireless/Library/", "/tmp", "f.plist", &installed), kOk);
  EXPECT_FALSE(installed);
  auto config = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(config, TSSTR("k"), TSSTR("v"));
  bool accepted = true;
  EXPECT_EQ(WdDMHelperSetAccountDetails(fClient.get(), config, &accepted), kOk);
  bool started = true;
  EXPECT_EQ(WdDMHelperStartSession(fClient.get(), 2, 3, &started), kOk);
  EXPECT_EQ(WdRootHelperStart(fClient.get()), kOk);
  EXPECT_EQ(WdDMHelperStartNetworkInitiatedSession(fClient.get(), "alert", 5, &started), kOk);
  TsPropertyListRef list = nullptr;
  EXPECT_EQ(WdDMHelperCopyAPNList(fClient.get(), TSSTR("kHvDeviceManagementAPNList"), &list),
            kernel(kMigTypeError));  // answered with a plain code reply of 0
  ASSERT_EQ(fHelper->requestCount(), 9u);

  auto console = as<WriteConsoleRequest>(fHelper->request(0));
  EXPECT_EQ(console.head.bits, 0x1513u);
  EXPECT_EQ(console.head.size, 1060u);
  EXPECT_EQ(console.head.id, 0x583842);
  EXPECT_EQ(std::memcmp(console.ndr.bytes, kNdrRecord.bytes, 8), 0);
  EXPECT_EQ(console.count, 1024u);  // capped
  EXPECT_EQ(console.data[1023], 'y');

  for (size_t i : {1u, 2u}) {
    hipc::Message m = fHelper->request(i);
    auto pref = as<SetPreferenceRequest>(m);
    EXPECT_EQ(pref.head.bits, 0x80001513u);
    EXPECT_EQ(pref.head.size, 564u);
    EXPECT_EQ(pref.descriptorCount, 1u);
    EXPECT_EQ(pref.data.flags, 0x01000100u);
    EXPECT_STREQ(pref.domain, "com.example");
    EXPECT_STREQ(pref.key, "key");
    ASSERT_EQ(m.dataBlocks.size(), 1u);
    EXPECT_EQ(pref.data.size, m.dataBlocks[0].size());
    EXPECT_EQ(pref.dataLength, m.dataBlocks[0].size());
    std::string block(m.dataBlocks[0].begin(), m.dataBlocks[0].end());
    if (i == 1) {
      EXPECT_EQ(block.size(), 1u);  // no value
    } else {
      EXPECT_EQ(block.rfind("<?xml", 0), 0u) << block;
    }
  }

  auto install = as<InstallFileRequest>(fHelper->request(3));
  EXPECT_EQ(install.head.size, 800u);
  EXPECT_STREQ(install.sourceFolder, "/var/wireless/Library/");
  EXPECT_STREQ(install.destinationFolder, "/tmp");
  EXPECT_STREQ(install.fileName, "f.plist");

  hipc::Message dm = fHelper->request(4);
  auto account = as<DataMessage>(dm);
  EXPECT_EQ(account.head.id, 0x839C93);
  EXPECT_EQ(account.head.size, 52u);
  ASSERT_EQ(dm.dataBlocks.size(), 1u);
  EXPECT_EQ(std::string(dm.dataBlocks[0].begin(), dm.dataBlocks[0].begin() + 8), "bplist00");
  EXPECT_FALSE(accepted);  // the flag word of the reply was 0

  auto session = as<StartSessionRequest>(fHelper->request(5));
  EXPECT_EQ(session.head.id, 0x839C94);
  EXPECT_EQ(session.a, 2);
  EXPECT_EQ(session.b, 3);

  hipc::Message start = fHelper->request(6);
  EXPECT_EQ(start.bytes.size(), 24u);  // header only

  hipc::Message alert = fHelper->request(7);
  auto ni = as<DataMessage>(alert);
  EXPECT_EQ(ni.head.id, 0x839C95);
  EXPECT_EQ(ni.head.bits, 0x80001513u);
  ASSERT_EQ(alert.dataBlocks.size(), 1u);
  EXPECT_EQ(std::string(alert.dataBlocks[0].begin(), alert.dataBlocks[0].end()), "alert");
  EXPECT_EQ(ni.dataLength, 5u);

  auto apn = as<NameRequest>(fHelper->request(8));
  EXPECT_EQ(apn.head.id, 0x839C96);
  EXPECT_STREQ(apn.name, "kHvDeviceManagementAPNList");
}

TEST_F(ScriptedHelperTest, ArgumentsThatAreMissingOrDoNotFitAreRefusedBeforeSending) {
  serve([](hipc::Message& request, hipc::Message* out) { reply(request, out, 36, 0); });
  WdHelper* h = fClient.get();
  const std::string longPath = "/var/wireless/Library/Logs/" + std::string(1000, 'p');  // 1027 bytes
  const std::string longName(256, 'n');
  bool flag = true;
  TsPropertyListRef value = TSSTR("untouched");
  TsStringRef token = nullptr;

  struct Case {
    const char* name;
    std::function<WdHelperResult()> call;
    WdHelperResult expected;
  } cases[] = {
      {"install: no source", [&] { return WdMobileHelperInstallFile(h, nullptr, "/tmp", "f", &flag); }, kMissingArgument},
      {"install: no destination", [&] { return WdMobileHelperInstallFile(h, "/a", nullptr, "f", &flag); },
       kMissingArgument},
      {"install: no name", [&] { return WdMobileHelperInstallFile(h, "/a", "/tmp", nullptr, &flag); }, kMissingArgument},
      {"install: no flag", [&] { return WdMobileHelperInstallFile(h, "/a", "/tmp", "f", nullptr); }, kMissingArgument},
      {"install: name too long", [&] { return WdMobileHelperInstallFile(h, "/a", "/tmp", longName.c_str(), &flag); },
       kBadArguments},
      {"path request: no path", [&] { return WdHelperSendPathRequest(h, nullptr, &flag); }, kMissingArgument},
      {"path request: empty path", [&] { return WdHelperSendPathRequest(h, "", &flag); }, kMissingArgument},
      {"path request: no flag", [&] { return WdHelperSendPathRequest(h, "/var/x", nullptr); }, kMissingArgument},
      {"path request: too long", [&] { return WdHelperSendPathRequest(h, longName.c_str(), &flag); }, kBadArguments},
      {"syslog capture: too long", [&] { return WdRootHelperSyslogCapture(h, longPath.c_str()); }, kBadArguments},
      {"bundle link: too long", [&] { return WdMobileHelperEstablishBundleLink(h, "/t", longPath.c_str(), nullptr); },
       kBadArguments},
      {"bundle link: no target", [&] { return WdMobileHelperEstablishBundleLink(h, nullptr, "/l", nullptr); },
       kMissingArgument},
      {"remove bundle: too long", [&] { return WdMobileHelperRemoveBundle(h, longPath.c_str(), ""); }, kBadArguments},
      {"set preference: key too long",
       [&] { return WdMobileHelperSetPreference(h, TSSTR("com.example"), str(longName), kTsBooleanTrue); },
       kBadArguments},
      {"set preference: value not a property list",
       [&] {
         auto url = TsTypeSharedRef::adopt(TsURLCreateWithFileSystemPath("/x", false));
         return WdMobileHelperSetPreference(h, TSSTR("com.example"), TSSTR("k"), url);
       },
       kBadArguments},
      {"copy preference: domain too long",
       [&] { return WdMobileHelperCopyPreference(h, str(longName), TSSTR("k"), &value); }, kOk},
      {"copy preference: no out value", [&] { return WdMobileHelperCopyPreference(h, TSSTR("d"), TSSTR("k"), nullptr); },
       kBadArguments},
      {"set token: no key", [&] { return WdMobileHelperSetVoicemailToken(h, nullptr, TSSTR("t")); }, kBadArguments},
      {"set token: token too long",
       [&] { return WdMobileHelperSetVoicemailToken(h, TSSTR("k"), str(longName)); }, kBadArguments},
      {"copy token: no out", [&] { return WdMobileHelperCopyVoicemailToken(h, TSSTR("k"), nullptr); }, kBadArguments},
      {"country code: no out", [&] { return WdMobileHelperCopyCountryCode(h, nullptr); }, kBadArguments},
      {"apn list: name too long", [&] { return WdDMHelperCopyAPNList(h, str(longName), &value); }, kBadArguments},
      {"write console: no data", [&] { return WdRootHelperWriteConsole(h, nullptr, 4, nullptr); }, kMissingArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
  EXPECT_EQ(value, nullptr);  // the copies that did not fit gave no value
  EXPECT_FALSE(flag);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(fHelper->requestCount(), 0u);
}

TEST_F(ScriptedHelperTest, AccountDetailsWithoutConfigurationSendNothingAndLogBothLines) {
  serve([](hipc::Message& request, hipc::Message* out) {
    reply(request, out, 40, 0);  // flag 0: refused
  }, kWdDMHelperServiceName);
  bool accepted = true;
  EXPECT_EQ(WdDMHelperSetAccountDetails(fClient.get(), nullptr, &accepted), kOk);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(fHelper->requestCount(), 0u);
  std::string log = systemLog();
  EXPECT_EQ(countOf(log, "<err>: Failed to set DM account details - No data provided!"), 1u) << log;
  EXPECT_EQ(countOf(log, "<err>: Failed to set DM account details (result:0)"), 1u) << log;

  // A helper that refuses a configuration gives the result line alone.
  auto config = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(config, TSSTR("k"), TSSTR("v"));
  EXPECT_EQ(WdDMHelperSetAccountDetails(fClient.get(), config, &accepted), kOk);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(fHelper->requestCount(), 1u);
  log = systemLog();
  EXPECT_EQ(countOf(log, "No data provided!"), 1u);
  EXPECT_EQ(countOf(log, "Failed to set DM account details (result:0)"), 2u);
}

// ------------------------------------------------------------------------------------------
// Connecting and helpers that go away.

TEST(HelperConnect, WithoutAHelperTwoAttemptsFailAndTheObjectHasNoServerPort) {
  wdtest::TempRoot root;
  WdHelperRef helper = WdRootHelperCreate();
  ASSERT_TRUE(helper);
  EXPECT_FALSE(WdHelperGetServerMachPort(helper.get()));
  EXPECT_EQ(WdRootHelperStart(helper.get()), kernel(hipc::kSendInvalidDest));
  std::string log = wdtest::readFile(root("/var/log/system.log"));
  EXPECT_EQ(countOf(log, "<err>: Unable to locate service: com.vorlane.wendmire.root-helper. Are the Wendmire helper "
                         "processes present on the system?"),
            2u)
      << log;
  EXPECT_EQ(countOf(log, "<err>: Unable to initialize the helper object for service com.vorlane.wendmire.root-helper"),
            1u);
  char expected[96];
  std::snprintf(expected, sizeof expected, "<WdHelper %p,0 [(nil)]>{}", static_cast<void*>(helper.get()));
  EXPECT_EQ(WdHelperCopyDescription(helper.get()), expected);
}

TEST(HelperConnect, AHelperThatRefusesTheConnectLeavesAnObjectWithoutServerPort) {
  wdtest::TempRoot root;
  wdtest::HelperProcess bad(badHelperProgram(), {"--service", "test.refuse", "--mode", "refuse-connect"});
  ASSERT_TRUE(bad.ready());
  WdHelperRef helper = WdHelperInit("test.refuse", nullptr, nullptr);
  ASSERT_TRUE(helper);
  EXPECT_FALSE(WdHelperGetServerMachPort(helper.get()));
  std::string log = wdtest::readFile(root("/var/log/system.log"));
  EXPECT_EQ(countOf(log, "Unable to locate service"), 0u);
  EXPECT_EQ(countOf(log, "Unable to initialize the helper object for service test.refuse"), 1u) << log;
}

struct Invalidation {
  std::atomic<int> calls{0};
  WdHelper* helper = nullptr;
  void* context = nullptr;
  std::promise<void> done;
  static void callback(void* context, WdHelper* helper) {
    auto* self = static_cast<Invalidation*>(context);
    self->helper = helper;
    self->context = context;
    if (++self->calls == 1) self->done.set_value();
  }
};

TEST(HelperConnect, AHelperThatDiesDuringACallGivesServerDiedAndInvalidatesOnce) {
  wdtest::TempRoot root;
  wdtest::HelperProcess bad(badHelperProgram(), {"--service", "test.die", "--mode", "die"});
  ASSERT_TRUE(bad.ready());
  Invalidation inv;
  WdHelperRef helper = WdHelperInit("test.die", &Invalidation::callback, &inv);
  ASSERT_TRUE(WdHelperGetServerMachPort(helper.get()));
  EXPECT_EQ(WdRootHelperStart(helper.get()), kernel(kMigServerDied));
  inv.done.get_future().wait();
  EXPECT_EQ(inv.helper, helper.get());
  EXPECT_EQ(inv.context, &inv);
  EXPECT_FALSE(WdHelperGetServerMachPort(helper.get()));
  EXPECT_EQ(WdRootHelperStart(helper.get()), kernel(hipc::kSendInvalidDest));
  EXPECT_EQ(inv.calls.load(), 1);
}

TEST(HelperConnect, AHelperThatDiedBeforeTheCallMakesTheSendFail) {
  wdtest::TempRoot root;
  auto helperProcess = std::make_unique<wdtest::HelperProcess>(
      wdtest::helperProgram(), std::vector<std::string>{"--service", "dm", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helperProcess->ready());
  Invalidation inv;
  WdHelperRef helper = WdDMHelperCreate(&Invalidation::callback, &inv);
  hipc::SendRight port = WdHelperGetServerMachPort(helper.get());
  ASSERT_TRUE(port);
  helperProcess->stop(SIGKILL);  // reaped: the helper is gone
  bool started = true;
  // A port taken before the death fails at the send, as does the object once invalidated.
  EXPECT_EQ(WdMobileHelperSendHeartbeatState(port, true), kernel(hipc::kSendInvalidDest));
  inv.done.get_future().wait();
  EXPECT_EQ(WdDMHelperStartSession(helper.get(), 1, 3, &started), kernel(hipc::kSendInvalidDest));
  EXPECT_FALSE(started);
  EXPECT_EQ(inv.calls.load(), 1);
}

TEST(HelperConnect, ReleasingTheObjectDoesNotCallTheCallback) {
  wdtest::TempRoot root;
  wdtest::HelperProcess helperProcess(wdtest::helperProgram(), {"--service", "dm", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helperProcess.ready());
  Invalidation inv;
  WdHelperRef helper = WdDMHelperCreate(&Invalidation::callback, &inv);
  ASSERT_TRUE(WdHelperGetServerMachPort(helper.get()));
  helper.reset();
  // The helper notices the client's ports go; a new client is served as before.
  WdHelperRef again = WdDMHelperCreate();
  bool started = true;
  EXPECT_EQ(WdDMHelperStartSession(again.get(), 1, 3, &started), kernel(kHelperNotSupported));
  EXPECT_EQ(inv.calls.load(), 0);
}

TEST(HelperConnect, ManyThreadsShareOneObject) {
  wdtest::TempRoot root;
  wdtest::HelperProcess helperProcess(wdtest::helperProgram(), {"--service", "root", "--log-file", root("/helper.log")});
  ASSERT_TRUE(helperProcess.ready());
  WdHelperRef helper = WdRootHelperCreate();
  constexpr int kThreads = 8, kCalls = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string line = "thread " + std::to_string(t) + "\n";
      for (int i = 0; i < kCalls; ++i) {
        uint32_t written = 0;
        if (WdRootHelperWriteConsole(helper.get(), line.data(), static_cast<uint32_t>(line.size()), &written) == kOk &&
            written == line.size()) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  std::string console = wdtest::readFile(root("/dev/console"));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(countOf(console, "thread " + std::to_string(t) + "\n"), static_cast<size_t>(kCalls));
  }
}

}  // namespace
