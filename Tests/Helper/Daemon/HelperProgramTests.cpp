// The helper program as the daemon meets it: the real WendmireHelper on a temporary platform
// root, driven through the client. Every path it is sent is checked; what it refuses leaves the
// disk as it was and writes a log line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "Helper/Daemon/DMHelperService.h"
#include "Helper/Shared/Client/WdDMHelper.h"
#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/HelperIPC/HelperTransport.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace wdhelper;
using hvu::ts::TsTypeSharedRef;

// Tests the helper from the outside: the real program runs on a temporary root, gets calls through
// the client functions or raw messages, and is judged by result codes, files and log lines.
// HelperProgramTest starts one helper with a client for each of three services. HelperSessionTest
// lets the test choose options and environment, which have to be set before the program starts.
// Within a test the root is the shared state: the test plants files and links there and looks at
// them again after the call. Refusals are mostly checked twice, by the code and by what did not
// change on disk.
constexpr WdHelperResult kOk{kWdHelperDomainKernel, 0};
constexpr WdHelperResult kRefused{kWdHelperDomainKernel, kHelperRefused};
constexpr WdHelperResult kNotSupported{kWdHelperDomainKernel, kHelperNotSupported};
constexpr WdHelperResult kNotFound{kWdHelperDomainKernel, kHelperNotFound};
constexpr WdHelperResult kFailed{kWdHelperDomainKernel, kHelperFailed};

// Paths given to the small file functions are device paths such as "/tmp/f.plist"; fRoot turns
// them into places under the temporary root, so tests write the same paths they send to the
// helper.
class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/outside" belongs to no operation. Tests point planted links at it and then check that
    // nothing appeared or changed there.
    for (const char* folder : {"/var/wireless/Library/Logs", "/var/mobile/Library/Preferences", "/outside", "/tmp"}) {
      fs::create_directories(fRoot(folder));
    }
    fProcess = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                       std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fProcess->ready());
    fRootHelper = WdRootHelperCreate();
    fMobile = WdMobileHelperCreate();
    fDM = WdDMHelperCreate();
    // A client that cannot connect stops the test here, where the cause is plain, rather than as
    // an odd result code later.
    ASSERT_TRUE(WdHelperGetServerMachPort(fRootHelper.get()));
    ASSERT_TRUE(WdHelperGetServerMachPort(fMobile.get()));
    ASSERT_TRUE(WdHelperGetServerMachPort(fDM.get()));
  }

  // Reads the file anew on each call, so lines written by the call just made are seen.
  std::string log() { return wdtest::readFile(fRoot("/helper.log")); }
  // Makes missing parent folders and replaces an existing file's contents.
  void write(const std::string& device, const std::string& text) {
    fs::create_directories(fs::path(fRoot(device)).parent_path());
    std::ofstream(fRoot(device), std::ios::binary) << text;
  }
  std::string read(const std::string& device) { return wdtest::readFile(fRoot(device)); }
  // lstat looks at the name itself, so a dangling link counts as existing. The checks that no link
  // was made depend on this.
  bool exists(const std::string& device) {
    struct stat st{};
    return ::lstat(fRoot(device).c_str(), &st) == 0;
  }
  // The error code overload does not throw: a plain file or a missing name gives an empty path,
  // which a test uses to show that a link was replaced by a file.
  std::string linkTarget(const std::string& device) {
    std::error_code ec;
    return fs::read_symlink(fRoot(device), ec).string();
  }
  // Returns the permission bits without the file type. A missing file gives 0, as st starts
  // zeroed, and so fails a comparison with a real mode.
  mode_t mode(const std::string& device) {
    struct stat st{};
    ::lstat(fRoot(device).c_str(), &st);
    return st.st_mode & 07777;
  }

  // Members are destroyed in reverse order: the clients go first, then the helper process, and the
  // folder last, when nothing uses it any more.
  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::HelperProcess> fProcess;
  WdHelperRef fRootHelper, fMobile, fDM;
};

// ------------------------------------------------------------------------------------------
// Root helper.

TEST_F(HelperProgramTest, ConsoleWritesAreCappedAt1024BytesAndReportTheHelpersCount) {
  std::string text(2000, 'c');
  // Marks the last byte that may pass: 1024 bytes are indexes 0 to 1023. A cap that is one too
  // short would lose the 'z', and one too long would add a 'c' after it.
  text[1023] = 'z';
  uint32_t written = 0;
  // Too much text is no error: the call succeeds and the count tells the caller how much was
  // taken, here 1024 of 2000.
  EXPECT_EQ(WdRootHelperWriteConsole(fRootHelper.get(), text.data(), 2000, &written), kOk);
  EXPECT_EQ(written, 1024u);
  EXPECT_EQ(read("/dev/console"), text.substr(0, 1024));
  EXPECT_EQ(WdRootHelperStart(fRootHelper.get()), kOk);
  EXPECT_NE(log().find("root-helper: the daemon has started"), std::string::npos);
}

TEST_F(HelperProgramTest, SyslogCaptureCopiesTheSystemLogIntoTheLogsFolderOnly) {
  write("/var/log/system.log", "line one\nline two\n");
  const std::string target = "/var/wireless/Library/Logs/HalvessaTrace/log-bb-2026-syslogpre";
  fs::create_directories(fRoot("/var/wireless/Library/Logs/HalvessaTrace"));
  EXPECT_EQ(WdRootHelperSyslogCapture(fRootHelper.get(), target.c_str()), kOk);
  // Only the beginning is compared, so lines that reach system.log after these two do not break
  // the test.
  EXPECT_EQ(read(target).rfind("line one\nline two\n", 0), 0u);

  // Four ways to miss the logs folder: another tree, the folder above it, a path that starts
  // inside and climbs out by dot-dot, and a path that is not absolute.
  for (const char* outside : {"/outside/capture", "/var/wireless/Library/capture",
                              "/var/wireless/Library/Logs/../../../outside/capture", "relative/capture"}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(WdRootHelperSyslogCapture(fRootHelper.get(), outside), kRefused);
  }
  EXPECT_FALSE(exists("/outside/capture"));
  EXPECT_FALSE(exists("/var/wireless/Library/capture"));
  EXPECT_NE(log().find("syslog capture: refusing path \"/outside/capture\""), std::string::npos) << log();
}

// The packet-data interfaces, on real links in a private network namespace (needs root or
// unprivileged user namespaces, /dev/net/tun and ip): the probe runs the helper there.
TEST(RootHelperInterfaces, UpDownAndRefusalsInAPrivateNamespace) {
  if (!wdtest::netns::privateNamespaceAvailable()) GTEST_SKIP() << "no private network namespace, /dev/net/tun or ip here";
  wdtest::TempRoot root;
  // The probe binary gets the helper program and the log path. It works in its own network
  // namespace but on this test's root, so the log can be read here after it has ended.
  const auto args = wdtest::netns::inPrivateNamespace(
      {std::string(WD_BINARY_DIR) + "/bin/root_helper_netns_probe", wdtest::helperProgram(), root("/helper.log")});
  wdtest::ChildProcess child(args, {.captureStderr = true});
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << child.output();
  EXPECT_NE(child.output().find("ok\n"), std::string::npos) << child.output();
  // One line per call, naming the interface, the addresses and the MTU.
  const std::string log = wdtest::readFile(root("/helper.log"));
  EXPECT_NE(log.find("root-helper: configure interface pdp_ip0 up: address 10.64.0.5 peer 10.64.0.5 mtu 1450: done"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("root-helper: configure interface pdp_ip3 down: address 10.64.0.5: no such interface"),
            std::string::npos)
      << log;
  // The unit is the number at the end of the name: 300 is refused for its range, while pdp_ip3
  // above is a valid unit that has no interface.
  EXPECT_NE(log.find("root-helper: configure interface pdp_ip300 up: address 10.64.0.5 peer 10.64.0.5 mtu 1450: "
                     "refused: unit 300 is above 255"),
            std::string::npos)
      << log;
  // An address the link may not take is refused with its reason.
  for (const char* line : {"configure interface pdp_ip1 up: address 127.0.0.1 peer 127.0.0.1 mtu 1450: refused: "
                           "address 127.0.0.1 is a loopback address",
                           "configure interface pdp_ip1 up: address 10.64.1.1 peer 255.255.255.255 mtu 1450: refused: "
                           "peer 255.255.255.255 is the broadcast address",
                           "configure interface pdp_ip1 up: address 10.9.0.1 peer 10.9.0.1 mtu 1450: refused: "
                           "address 10.9.0.1 is held by en0",
                           "configure interface pdp_ip1 up: address 10.64.1.1 peer 10.8.0.1 mtu 1450: refused: "
                           "peer 10.8.0.1 is held by ptp0",
                           "configure interface pdp_ip2 IPv6 up: mtu 1500: done",
                           "configure interface pdp_ip0 IPv6 down: done",
                           "removed 1 packet-data interfaces an earlier helper left"}) {
    EXPECT_NE(log.find(std::string("root-helper: ") + line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(HelperProgramTest, OperationsWithoutMeaningHereAnswerNotSupported) {
  // Starts as true so that the checks below prove the call wrote false; a flag that began false
  // would pass even if it were never touched.
  bool flag = true;
  TsStringRef code = nullptr;
  EXPECT_EQ(WdRootHelperExecuteCommand(fRootHelper.get(), 3, 1234), kNotSupported);
  EXPECT_EQ(WdMobileHelperRequestCivicInfo(fMobile.get(), 37.3, -122.0), kNotSupported);
  EXPECT_EQ(WdMobileHelperCopyCountryCode(fMobile.get(), &code), kNotSupported);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(WdMobileHelperSetTelephonyLogging(fMobile.get(), 1), kNotSupported);
  EXPECT_EQ(WdDMHelperStartSession(fDM.get(), 1, 3, &flag), kNotSupported);
  EXPECT_FALSE(flag);
  flag = true;
  EXPECT_EQ(WdDMHelperStartNetworkInitiatedSession(fDM.get(), "alert", 5, &flag), kNotSupported);
  EXPECT_FALSE(flag);
  // The exception in this group: a heartbeat is accepted. It also takes the port itself rather
  // than the helper reference.
  EXPECT_EQ(WdMobileHelperSendHeartbeatState(WdHelperGetServerMachPort(fMobile.get()), true), kOk);
}

// ------------------------------------------------------------------------------------------
// Mobile helper: preferences and tokens.

TEST_F(HelperProgramTest, PreferencesOfTheMobileUserRoundTripAndANullValueRemovesTheKey) {
  // A nested value with a number and a non-ASCII string, so the round trip covers types and text
  // encoding as well as the key.
  auto value = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(value, TSSTR("number"), hvu::ts::makeTsNumber(int32_t{42}));
  TsDictionarySetValue(value, TSSTR("text"), TSSTR("h\xC3\xA9llo"));
  EXPECT_EQ(WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.example.prefs"), TSSTR("Key"), value), kOk);
  EXPECT_TRUE(exists("/var/mobile/Library/Preferences/com.example.prefs.plist"));

  TsPropertyListRef copied = nullptr;
  EXPECT_EQ(WdMobileHelperCopyPreference(fMobile.get(), TSSTR("com.example.prefs"), TSSTR("Key"), &copied), kOk);
  // The copy belongs to the caller. Adopting it here releases it at the end of the statement, so
  // the variable can be used for the next call.
  EXPECT_TRUE(TsEqual(TsTypeSharedRef::adopt(copied), value));
  EXPECT_EQ(WdMobileHelperCopyPreference2(fMobile.get(), TSSTR("com.example.prefs"), TSSTR("Key"), &copied), kOk);
  EXPECT_TRUE(TsEqual(TsTypeSharedRef::adopt(copied), value));

  EXPECT_EQ(WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.example.prefs"), TSSTR("Key"), nullptr), kOk);
  // Any non-null value would do. The call has to overwrite it with null, which shows that a
  // missing key is reported as success with no value, not as an error.
  copied = TSSTR("untouched");
  EXPECT_EQ(WdMobileHelperCopyPreference(fMobile.get(), TSSTR("com.example.prefs"), TSSTR("Key"), &copied), kOk);
  EXPECT_EQ(copied, nullptr);
}

TEST_F(HelperProgramTest, APreferencesDomainThatIsNotOneFileNameIsRefused) {
  // Each name breaks the rule in its own way: it climbs, holds a separator, starts with a dot, is
  // dot-dot, or holds a space.
  for (const char* domain : {"../evil", "a/b", ".hidden", "..", "x y"}) {
    SCOPED_TRACE(domain);
    auto d = hvu::ts::makeTsStringFromStdString(domain);
    EXPECT_EQ(WdMobileHelperSetPreference(fMobile.get(), d, TSSTR("k"), kTsBooleanTrue), kRefused);
    TsPropertyListRef copied = TSSTR("untouched");
    EXPECT_EQ(WdMobileHelperCopyPreference(fMobile.get(), d, TSSTR("k"), &copied), kRefused);
    EXPECT_EQ(copied, nullptr);
  }
  // Where "../evil" would have landed: one folder up from Preferences, with ".plist" added.
  EXPECT_FALSE(exists("/var/mobile/Library/evil.plist"));
  EXPECT_NE(log().find("refusing preferences domain \"../evil\""), std::string::npos);
}

TEST_F(HelperProgramTest, TheGlobalDomainIsTheOneDotNameServed) {
  EXPECT_EQ(WdMobileHelperSetPreference(fMobile.get(), kTsPreferencesAnyApplication, TSSTR("k"), TSSTR("v")), kOk);
  EXPECT_TRUE(exists("/var/mobile/Library/Preferences/.GlobalPreferences.plist"));
  TsPropertyListRef copied = nullptr;
  EXPECT_EQ(WdMobileHelperCopyPreference(fMobile.get(), kTsPreferencesAnyApplication, TSSTR("k"), &copied), kOk);
  EXPECT_TRUE(TsEqual(copied, TSSTR("v")));
  TsRelease(copied);
  // Near misses of the global name: a dot at the end, two dots in front, other letter case. The
  // exception is for the exact name, not for names that resemble it.
  for (const char* domain : {".GlobalPreferences.", "..GlobalPreferences", ".globalpreferences"}) {
    SCOPED_TRACE(domain);
    auto d = hvu::ts::makeTsStringFromStdString(domain);
    EXPECT_EQ(WdMobileHelperSetPreference(fMobile.get(), d, TSSTR("k"), kTsBooleanTrue), kRefused);
  }
}

TEST_F(HelperProgramTest, VoicemailTokensAreStoredForTheMobileUserOnly) {
  // Copies a token, takes over its reference and returns the code with the text, so one comparison
  // covers both.
  auto copy = [&](TsStringRef key) {
    TsStringRef token = nullptr;
    WdHelperResult r = WdMobileHelperCopyVoicemailToken(fMobile.get(), key, &token);
    auto held = hvu::ts::TsStringSharedRef::adopt(token);
    return std::make_pair(r, hvu::ts::asStdString(held));
  };
  EXPECT_EQ(WdMobileHelperSetVoicemailToken(fMobile.get(), TSSTR("account1"), TSSTR("token-1")), kOk);
  EXPECT_EQ(WdMobileHelperSetVoicemailToken(fMobile.get(), TSSTR("account2"), TSSTR("token-2")), kOk);
  EXPECT_EQ(copy(TSSTR("account1")), std::make_pair(kOk, std::string("token-1")));
  // A null key does not fall back to some stored account: with account1 and account2 both present
  // the answer is still not found.
  EXPECT_EQ(copy(nullptr).first, kNotFound);
  EXPECT_EQ(WdMobileHelperSetVoicemailToken(fMobile.get(), TSSTR(""), TSSTR("default")), kOk);
  EXPECT_EQ(copy(nullptr), std::make_pair(kOk, std::string("default")));
  // Tokens are secrets, so the store must be readable and writable by its owner alone.
  EXPECT_EQ(mode("/var/mobile/Library/Wendmire/VoicemailTokens.plist"), 0600u);

  // Clearing by key removes that one entry. The null key below clears the rest, which is why
  // account2 is found after the first clear and not after the second.
  EXPECT_EQ(WdMobileHelperClearVoicemailToken(fMobile.get(), TSSTR("account1")), kOk);
  EXPECT_EQ(copy(TSSTR("account1")).first, kNotFound);
  EXPECT_EQ(copy(TSSTR("account2")).second, "token-2");
  EXPECT_EQ(WdMobileHelperClearVoicemailToken(fMobile.get(), nullptr), kOk);
  EXPECT_EQ(copy(TSSTR("account2")).first, kNotFound);
}

// ------------------------------------------------------------------------------------------
// Mobile helper: the folders its operations write into.

// A folder outside the platform root that a planted link points at; it must stay as it is.
class OutsideFolder {
 public:
  OutsideFolder() {
    std::string tmpl = (fs::temp_directory_path() / "wdoutside-XXXXXX").string();
    // mkdtemp writes the final name into the string, so it needs a mutable buffer. A failure
    // leaves the path empty, and the test asserts on that before it plants a link.
    fPath = ::mkdtemp(tmpl.data()) ? tmpl : "";
    ::chmod(fPath.c_str(), 0755);
  }
  ~OutsideFolder() {
    // The error code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::error_code ec;
    fs::remove_all(fPath, ec);
  }
  const std::string& path() const { return fPath; }
  // True only for a real folder that is empty and still has mode 0755. The constructor sets that
  // mode itself, so a helper that followed the link and changed permissions is caught even if it
  // wrote no file.
  bool untouched() const {
    struct stat st{};
    return ::lstat(fPath.c_str(), &st) == 0 && (st.st_mode & 07777) == 0755 && fs::is_empty(fPath);
  }

 private:
  std::string fPath;
};

TEST_F(HelperProgramTest, AnOperationFolderReplacedByALinkIsRefusedAndNothingOutsideChanges) {
  write("/var/wireless/Library/Logs/Baseband/a.txt", "a");
  auto setToken = [&] { return WdMobileHelperSetVoicemailToken(fMobile.get(), TSSTR("account"), TSSTR("token")); };
  auto setPreference = [&] {
    return WdMobileHelperSetPreference(fMobile.get(), TSSTR("com.vorlane.test"), TSSTR("key"), TSSTR("value"));
  };
  // Gives the log copy the same signature as the two others, so the table can hold all three. A
  // confirmed copy counts as success; otherwise the call's own code is returned.
  auto copyLogs = [&] {
    bool confirmed = false;
    WdHelperResult r = WdHelperSendPathRequest(fMobile.get(), "/var/wireless/Library/Logs/Baseband", &confirmed);
    return confirmed ? kOk : r;
  };
  // Pairs a folder with the operation that writes into it and the file that proves it worked.
  struct Case {
    const char* folder;
    std::function<WdHelperResult()> operation;
    const char* written;  // what the operation writes when the folder is real
  } cases[] = {
      {"/var/mobile/Library/Wendmire", setToken, "/var/mobile/Library/Wendmire/VoicemailTokens.plist"},
      {"/var/mobile/Library/Preferences", setPreference, "/var/mobile/Library/Preferences/com.vorlane.test.plist"},
      {"/var/mobile/Library/Logs", copyLogs, "/var/mobile/Library/Logs/Wendmire/Baseband/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    OutsideFolder outside;
    ASSERT_FALSE(outside.path().empty());
    // The name has to be free first, so that the refusal of the bundle link comes from the name
    // itself and not from a folder already standing there.
    fs::remove_all(fRoot(c.folder));
    // The link operation does not make a link in the folder's place...
    EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), "/var/mobile/Library/Carrier Bundles/A.bundle",
                                                c.folder, nullptr),
              kRefused);
    EXPECT_FALSE(exists(c.folder));
    // ...and one made by hand makes the operation refuse, rather than write where it points.
    fs::create_symlink(outside.path(), fRoot(c.folder));
    // The code says refused and the outside folder is still empty, so the helper noticed the link
    // before it wrote anything.
    EXPECT_EQ(c.operation(), kRefused);
    EXPECT_TRUE(outside.untouched());
    // A link further up the way counts the same.
    fs::remove(fRoot(c.folder));
    // Moves the whole Library aside and puts a link in its place. The path still leads to the same
    // files, yet the operation must refuse, because a parent is a link.
    fs::rename(fRoot("/var/mobile/Library"), fRoot("/var/mobile/Library.real"));
    fs::create_symlink(fRoot("/var/mobile/Library.real"), fRoot("/var/mobile/Library"));
    EXPECT_EQ(c.operation(), kRefused);
    // The pointer sum drops the common front: "/var/mobile/Library/Wendmire" leaves "/Wendmire",
    // so the check looks at "/var/mobile/Library.real/Wendmire", where a followed link would have
    // made the folder.
    EXPECT_FALSE(exists(std::string("/var/mobile/Library.real") + (c.folder + std::strlen("/var/mobile/Library"))));
    // fs::remove deletes the link and not what it points at, so the rename below can give the real
    // folder its name back.
    fs::remove(fRoot("/var/mobile/Library"));
    fs::rename(fRoot("/var/mobile/Library.real"), fRoot("/var/mobile/Library"));
    // With the real folder back the operation works.
    EXPECT_EQ(c.operation(), kOk);
    EXPECT_TRUE(exists(c.written));
    EXPECT_TRUE(outside.untouched());
  }
  EXPECT_NE(log().find("is a link or not a folder"), std::string::npos);
}

TEST_F(HelperProgramTest, TheNextStartRemovesStaleTokenStoreTemporariesAndNothingElse) {
  ASSERT_EQ(WdMobileHelperSetVoicemailToken(fMobile.get(), TSSTR("account"), TSSTR("token")), kOk);
  // SIGKILL cannot be caught, so the helper gets no chance to tidy up, just as in the crash this
  // test imitates.
  fProcess->stop(SIGKILL);
  const std::string folder = "/var/mobile/Library/Wendmire/";
  // What helpers killed between writing a copy and renaming it leave, and look-alikes.
  write(folder + ".VoicemailTokens.plist.0123456789ab", "half a store");
  write(folder + ".VoicemailTokens.plist.ba9876543210", "another");
  // Each look-alike misses one part of the pattern: three characters where twelve belong, another
  // store's name, no dot in front, and capital hex digits.
  const std::vector<std::string> kept = {".VoicemailTokens.plist.abc", ".Other.plist.0123456789ab",
                                         "VoicemailTokens.plist.0123456789ab", ".VoicemailTokens.plist.0123456789AB"};
  for (const std::string& name : kept) write(folder + name, "kept");
  // The name fits the pattern but it is a folder, and the link below fits it too. Only plain files
  // may go.
  fs::create_directories(fRoot(folder + ".VoicemailTokens.plist.cccccccccccc"));
  write("/outside/secret", "secret");
  fs::create_symlink(fRoot("/outside/secret"), fRoot(folder + ".VoicemailTokens.plist.dddddddddddd"));

  // The new helper appends to the same log and is the one that does the cleaning, so it must be
  // ready before the files are checked.
  fProcess = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                     std::vector<std::string>{"--log-file", fRoot("/helper.log")});
  ASSERT_TRUE(fProcess->ready());
  EXPECT_FALSE(exists(folder + ".VoicemailTokens.plist.0123456789ab"));
  EXPECT_FALSE(exists(folder + ".VoicemailTokens.plist.ba9876543210"));
  for (const std::string& name : kept) EXPECT_EQ(read(folder + name), "kept") << name;
  EXPECT_TRUE(fs::is_directory(fRoot(folder + ".VoicemailTokens.plist.cccccccccccc")));
  EXPECT_TRUE(fs::is_symlink(fRoot(folder + ".VoicemailTokens.plist.dddddddddddd")));
  // The link was left and its target was not emptied or removed through it.
  EXPECT_EQ(read("/outside/secret"), "secret");
  EXPECT_NE(log().find("removed the stale temporary file .VoicemailTokens.plist.0123456789ab"), std::string::npos);
  // The store itself is untouched.
  WdHelperRef mobile = WdMobileHelperCreate();
  // A new client is used, because fMobile was connected to the helper that was killed.
  TsStringRef token = nullptr;
  EXPECT_EQ(WdMobileHelperCopyVoicemailToken(mobile.get(), TSSTR("account"), &token), kOk);
  EXPECT_EQ(hvu::ts::asStdString(hvu::ts::TsStringSharedRef::adopt(token)), "token");
}

// ------------------------------------------------------------------------------------------
// Mobile helper: installing files.

TEST_F(HelperProgramTest, InstallFileCopiesAStagedFileIntoItsDestination) {
  write("/var/wireless/Library/overlay.plist", "overlay contents");
  ::chmod(fRoot("/var/wireless/Library/overlay.plist").c_str(), 0600);
  bool installed = false;
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library/",
                                      "/var/mobile/Library/Carrier Bundles/Overlay/", "overlay.plist", &installed),
            kOk);
  EXPECT_TRUE(installed);
  EXPECT_EQ(read("/var/mobile/Library/Carrier Bundles/Overlay/overlay.plist"), "overlay contents");
  // The staged file had mode 0600. The copy has 0644, so the helper sets the mode itself and does
  // not take it over from the source.
  EXPECT_EQ(mode("/var/mobile/Library/Carrier Bundles/Overlay/overlay.plist"), 0644u);
  EXPECT_TRUE(exists("/var/wireless/Library/overlay.plist"));  // the caller removes its source

  installed = false;
  // The same source folder without its final slash: both spellings are accepted, as is /tmp as a
  // destination.
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library", "/tmp", "overlay.plist", &installed), kOk);
  EXPECT_TRUE(installed);
  EXPECT_EQ(read("/tmp/overlay.plist"), "overlay contents");
}

TEST_F(HelperProgramTest, InstallFileRefusesPathsOutsideItsFoldersAndFollowsNoLink) {
  write("/var/wireless/Library/f.plist", "staged");
  write("/var/mobile/Library/f.plist", "not staged");
  write("/outside/secret", "secret");
  write("/outside/victim", "victim");
  fs::create_directories(fRoot("/var/mobile/Library/Carrier Bundles/ICCIDCache"));
  // Replaces an allowed destination by a link, so the path is right by name and wrong by where it
  // leads.
  fs::create_symlink(fRoot("/outside"), fRoot("/var/mobile/Library/Carrier Bundles/Overlay"));
  fs::create_symlink(fRoot("/outside/secret"), fRoot("/var/wireless/Library/link.plist"));

  // One broken part per row, the others valid, so a row that is accepted points at the missing
  // check. In the dot-dot row the destination climbs from ICCIDCache over Carrier Bundles and
  // Library to /var/mobile.
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* file;
  } refused[] = {
      {"source outside the staging folder", "/var/mobile/Library", "/tmp", "f.plist"},
      {"source below the staging folder", "/var/wireless/Library/Logs", "/tmp", "f.plist"},
      {"destination outside", "/var/wireless/Library", "/var/wireless/Library/Logs", "f.plist"},
      {"destination through a link", "/var/wireless/Library", "/var/mobile/Library/Carrier Bundles/Overlay",
       "f.plist"},
      {"destination by dot-dot", "/var/wireless/Library", "/var/mobile/Library/Carrier Bundles/ICCIDCache/../../..",
       "f.plist"},
      {"file name with a folder", "/var/wireless/Library", "/tmp", "../mobile/f.plist"},
      {"file name dot-dot", "/var/wireless/Library", "/tmp", ".."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Set to true again in each turn, so the check after the call proves that a refusal clears it.
    bool installed = true;
    EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), c.from, c.to, c.file, &installed), kRefused);
    EXPECT_FALSE(installed);
  }
  EXPECT_FALSE(exists("/outside/f.plist"));
  EXPECT_FALSE(exists("/tmp/f.plist"));
  EXPECT_FALSE(exists("/var/wireless/Library/Logs/f.plist"));

  // A staged link is not followed: nothing is installed.
  bool installed = true;
  // The answer differs from the cases above: folder and file name are valid, so the call succeeds,
  // and `installed` alone says that nothing was copied.
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library", "/tmp", "link.plist", &installed), kOk);
  EXPECT_FALSE(installed);
  EXPECT_FALSE(exists("/tmp/link.plist"));

  // A link planted at the destination name is replaced, its target left alone.
  fs::create_symlink(fRoot("/outside/victim"), fRoot("/tmp/f.plist"));
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library", "/tmp", "f.plist", &installed), kOk);
  EXPECT_TRUE(installed);
  // Writing through the planted link would have changed this file.
  EXPECT_EQ(read("/outside/victim"), "victim");
  EXPECT_EQ(linkTarget("/tmp/f.plist"), "");
  EXPECT_EQ(read("/tmp/f.plist"), "staged");

  std::string text = log();
  EXPECT_NE(text.find("install file: refusing path \"/var/mobile/Library\""), std::string::npos) << text;
  EXPECT_NE(text.find("install file: refusing path \"/var/mobile/Library/Carrier Bundles/Overlay\""),
            std::string::npos);
}

TEST_F(HelperProgramTest, AStagingFolderReplacedByALinkIsNoStagingFolder) {
  // The daemon's user owns its home: it could swap its staging folder for a link into the mobile
  // user's folders, to have the helper read a file it may not read itself.
  write("/var/mobile/Library/Preferences/private.plist", "private");
  fs::remove_all(fRoot("/var/wireless/Library"));
  fs::create_symlink(fRoot("/var/mobile/Library/Preferences"), fRoot("/var/wireless/Library"));
  bool installed = true;
  // Here the folder is the link, so the answer is a refusal. In the test before, a link as the
  // staged file was answered with success and nothing installed.
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library", "/tmp", "private.plist", &installed),
            kRefused);
  EXPECT_FALSE(installed);
  EXPECT_FALSE(exists("/tmp/private.plist"));
}

// ------------------------------------------------------------------------------------------
// Mobile helper: bundle links.

TEST_F(HelperProgramTest, BundleLinksAreMadeAndReplacedInTheLinkFoldersOnly) {
  const char* link = "/var/mobile/Library/Carrier Bundle.bundle";
  EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), "/System/Library/Carrier Bundles/Tablor/A.bundle", link,
                                              nullptr),
            kOk);
  // Under the test's platform root the link holds the target relative to its folder, so it
  // stays inside the root.
  EXPECT_EQ(linkTarget(link), "../../../System/Library/Carrier Bundles/Tablor/A.bundle");
  // The name is taken by the link made above; a link may be replaced by another one without being
  // removed first.
  EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), "/System/Library/Carrier Bundles/Tablor/B.bundle", link,
                                              ""),
            kOk);
  EXPECT_EQ(linkTarget(link), "../../../System/Library/Carrier Bundles/Tablor/B.bundle");
  const char* prefs = "/var/mobile/Library/Preferences/com.vorlane.carrier.plist";
  const char* overlay = "/var/mobile/Library/Carrier Bundles/Overlay/carrier.plist";
  EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), overlay, prefs, "com.vorlane.carrier"), kOk);
  // Both folders lie in /var/mobile/Library, so one ".." is enough. The first link needed three,
  // from /var/mobile/Library up to the root.
  EXPECT_EQ(linkTarget(prefs), "../Carrier Bundles/Overlay/carrier.plist");
  // Converts the stored relative text back to a device path and gets the target as it was asked
  // for.
  EXPECT_EQ(plat::linkTargetDevicePath(prefs, linkTarget(prefs)), overlay);

  fs::create_symlink(fRoot("/outside"), fRoot("/var/mobile/Library/Evil"));
  fs::create_directories(fRoot("/var/mobile/Library/Folder.bundle"));
  const char* bundle = "/var/mobile/Library/Carrier Bundles/Tablor/C.bundle";
  // Either the link or the target is wrong in a row, never both, so each refusal can be traced to
  // one rule.
  struct Case {
    const char* name;
    const char* target;
    const char* link;
  } refused[] = {
      {"outside the link folders", bundle, "/var/mobile/Library/Carrier Bundles/x.bundle"},
      {"in another user's home", bundle, "/var/wireless/Library/x.bundle"},
      {"through a linked folder", bundle, "/var/mobile/Library/Evil/x.bundle"},
      {"by dot-dot", bundle, "/var/mobile/Library/../../../outside/x.bundle"},
      {"over a real folder", bundle, "/var/mobile/Library/Folder.bundle"},
      {"relative", bundle, "Library/x.bundle"},
      // Names other operations use as their folders.
      {"the voicemail folder", bundle, "/var/mobile/Library/Wendmire"},
      {"the preferences folder", bundle, "/var/mobile/Library/Preferences"},
      {"the logs folder", bundle, "/var/mobile/Library/Logs"},
      {"the bundle tree", bundle, "/var/mobile/Library/Carrier Bundles"},
      {"the per-host preferences", bundle, "/var/mobile/Library/Preferences/ByHost"},
      // Targets outside the two bundle trees.
      {"a target outside the bundle trees", "/outside", "/var/mobile/Library/x.bundle"},
      {"a relative target", "Carrier Bundles/Tablor/C.bundle", "/var/mobile/Library/x.bundle"},
      {"a target leaving a tree by dot-dot", "/System/Library/Carrier Bundles/../../../outside",
       "/var/mobile/Library/x.bundle"},
      {"the bundle tree itself", "/System/Library/Carrier Bundles/", "/var/mobile/Library/x.bundle"},
      {"a tree's look-alike", "/System/Library/Carrier Bundles2/x", "/var/mobile/Library/x.bundle"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), c.target, c.link, nullptr), kRefused);
  }
  // Several rows use this link name with a bad target. lstat would find even a dangling link here.
  EXPECT_FALSE(exists("/var/mobile/Library/x.bundle"));
  EXPECT_FALSE(exists("/var/mobile/Library/Wendmire"));
  EXPECT_TRUE(fs::is_empty(fRoot("/outside")));
  EXPECT_TRUE(fs::is_directory(fRoot("/var/mobile/Library/Folder.bundle")));
  EXPECT_NE(log().find("establish bundle link: refusing path \"/var/mobile/Library/Evil/x.bundle\""),
            std::string::npos);
}

// A target named inside the user's bundle tree is judged by what it reaches: links planted in
// the tree that lead out of it, directly or through a chain that stays inside by name, are
// refused; a link that stays in a tree is followed.
TEST_F(HelperProgramTest, ABundleLinkTargetIsJudgedByWhatItReaches) {
  const std::string tree = "/var/mobile/Library/Carrier Bundles";
  write("/outside/carrier.plist", "outside");
  write(tree + "/Tablor/C.bundle/carrier.plist", "inside");
  // Leads out directly, with a target that names the outside folder.
  fs::create_symlink(fRoot("/outside"), fRoot(tree + "/Out.bundle"));
  // "d/l" leads back to the tree, so the chain's text stays inside by name but climbs out.
  fs::create_directories(fRoot(tree + "/d"));
  fs::create_symlink("..", fRoot(tree + "/d/l"));
  // Read as text, four ".." cancel d/l/d/l and give "outside" within the tree. On disk each d/l
  // leads back to the tree, and the four ".." then climb from Carrier Bundles over Library, mobile
  // and var to the root, so the link reaches /outside.
  fs::create_symlink("d/l/d/l/../../../../outside", fRoot(tree + "/Chain.bundle"));
  // Climbs out to a name that does not exist. It must be refused now, since someone could create
  // the target after the link was made.
  fs::create_symlink("../../../../outside/later", fRoot(tree + "/Dangling.bundle"));
  fs::create_symlink("Tablor/C.bundle", fRoot(tree + "/Alias.bundle"));
  ASSERT_EQ(read(tree + "/Chain.bundle/carrier.plist"), "outside");  // the chain really leads out

  const char* link = "/var/mobile/Library/Carrier Bundle.bundle";
  // Covers the links themselves, a file reached through them and a way to the chain that passes
  // other links first. No refusal may leave the link behind.
  for (const std::string& target : {tree + "/Out.bundle", tree + "/Out.bundle/carrier.plist", tree + "/Chain.bundle",
                                    tree + "/Chain.bundle/carrier.plist", tree + "/d/l/d/l/Chain.bundle",
                                    tree + "/Dangling.bundle"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), target.c_str(), link, nullptr), kRefused);
    EXPECT_FALSE(exists(link));
  }
  // The log gives the resolved place. canonical() is applied to the expected path too, because the
  // temporary root may itself lie behind a link.
  EXPECT_NE(log().find("establish bundle link: refusing path \"" + tree + "/Chain.bundle\": the target leaves the "
                       "bundle trees: it resolves to " + fs::canonical(fRoot("/outside")).string()),
            std::string::npos)
      << log();

  const std::string alias = tree + "/Alias.bundle";
  EXPECT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), alias.c_str(), link, nullptr), kOk);
  // The alias is followed to judge it, but the new link stores the name that was asked for, not
  // the place it resolves to.
  EXPECT_EQ(plat::linkTargetDevicePath(link, linkTarget(link)), alias);
  EXPECT_EQ(read(std::string(link) + "/carrier.plist"), "inside");
}

TEST_F(HelperProgramTest, RemoveBundleRemovesLinksAndTheBundleTreeButNothingElse) {
  const char* link = "/var/mobile/Library/Operator Bundle.bundle";
  ASSERT_EQ(WdMobileHelperEstablishBundleLink(fMobile.get(), "/System/Library/Carrier Bundles/Tablor/A.bundle", link,
                                              nullptr),
            kOk);
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), link, ""), kOk);
  EXPECT_FALSE(exists(link));
  // Removing it twice gives not found: the path is allowed and just has nothing there, which a
  // caller can tell from a refusal.
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), link, ""), kNotFound);

  write("/var/mobile/Library/Carrier Bundles/Overlay/old.plist", "old");
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), "/var/mobile/Library/Carrier Bundles/Overlay/old.plist", nullptr),
            kOk);
  EXPECT_FALSE(exists("/var/mobile/Library/Carrier Bundles/Overlay/old.plist"));
  write("/var/mobile/Library/Carrier Bundles/X.bundle/carrier.plist", "c");
  // Failed and not refused: the path is allowed, but a folder that still holds a file is not
  // removed. After the file has gone the same call succeeds.
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), "/var/mobile/Library/Carrier Bundles/X.bundle", nullptr),
            kFailed);  // not empty yet: the caller empties it depth first
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), "/var/mobile/Library/Carrier Bundles/X.bundle/carrier.plist",
                                       nullptr),
            kOk);
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), "/var/mobile/Library/Carrier Bundles/X.bundle", nullptr), kOk);
  EXPECT_FALSE(exists("/var/mobile/Library/Carrier Bundles/X.bundle"));

  write("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist", "prefs");
  write("/var/wireless/Library/zivdata", "data");
  fs::create_symlink(fRoot("/outside"), fRoot("/var/mobile/Library/Carrier Bundles/Escape"));
  write("/outside/kept", "kept");
  // A file in the preferences folder, a file of another user, the tree's own root, a way through a
  // link and a way out by dot-dot. The last one names the same file as the first.
  for (const char* path : {"/var/mobile/Library/Preferences/com.vorlane.wendmire.plist", "/var/wireless/Library/zivdata",
                           "/var/mobile/Library/Carrier Bundles", "/var/mobile/Library/Carrier Bundles/Escape/kept",
                           "/var/mobile/Library/Carrier Bundles/../Preferences/com.vorlane.wendmire.plist"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), path, ""), kRefused);
  }
  EXPECT_EQ(read("/var/mobile/Library/Preferences/com.vorlane.wendmire.plist"), "prefs");
  EXPECT_EQ(read("/var/wireless/Library/zivdata"), "data");
  EXPECT_EQ(read("/outside/kept"), "kept");
  // The link itself may go: it lies in the bundle tree.
  EXPECT_EQ(WdMobileHelperRemoveBundle(fMobile.get(), "/var/mobile/Library/Carrier Bundles/Escape", ""), kOk);
  EXPECT_EQ(read("/outside/kept"), "kept");
}

// ------------------------------------------------------------------------------------------
// Mobile helper: log copies.

TEST_F(HelperProgramTest, PathRequestCopiesALogsFolderWithoutItsLinks) {
  write("/var/wireless/Library/Logs/Wreckfile/Baseband/a.txt", "a");
  write("/var/wireless/Library/Logs/Wreckfile/Baseband/sub/b.txt", "b");
  write("/var/wireless/Library/Logs/Wreckfile/Baseband/sub/deeper/d.txt", "d");
  write("/var/wireless/Library/Logs/Wreckfile/Baseband/z.txt", "z");  // after the folder: back at the top
  write("/outside/secret", "secret");
  fs::create_symlink(fRoot("/outside/secret"), fRoot("/var/wireless/Library/Logs/Wreckfile/Baseband/c.txt"));
  bool confirmed = false;
  // The copy goes under the last name of the source: ".../Logs/Wreckfile/Baseband/" arrives as
  // ".../Logs/Wendmire/Baseband", without the Wreckfile level. The final slash does not change
  // that.
  EXPECT_EQ(WdHelperSendPathRequest(fMobile.get(), "/var/wireless/Library/Logs/Wreckfile/Baseband/", &confirmed), kOk);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(read("/var/mobile/Library/Logs/Wendmire/Baseband/a.txt"), "a");
  EXPECT_EQ(read("/var/mobile/Library/Logs/Wendmire/Baseband/sub/b.txt"), "b");
  EXPECT_EQ(read("/var/mobile/Library/Logs/Wendmire/Baseband/sub/deeper/d.txt"), "d");
  EXPECT_EQ(read("/var/mobile/Library/Logs/Wendmire/Baseband/z.txt"), "z");
  // z.txt would be here if the walk had not come back up from the subfolder before it copied the
  // next file.
  EXPECT_FALSE(exists("/var/mobile/Library/Logs/Wendmire/Baseband/sub/z.txt"));
  EXPECT_FALSE(exists("/var/mobile/Library/Logs/Wendmire/Baseband/c.txt"));

  fs::create_symlink(fRoot("/outside"), fRoot("/var/wireless/Library/Logs/Linked"));
  // A folder outside the logs, the logs folder itself and a link in it. Only a real folder below
  // the logs folder can be copied.
  for (const char* path : {"/var/mobile/Library", "/var/wireless/Library/Logs", "/var/wireless/Library/Logs/Linked"}) {
    SCOPED_TRACE(path);
    confirmed = true;
    EXPECT_EQ(WdHelperSendPathRequest(fMobile.get(), path, &confirmed), kRefused);
    EXPECT_FALSE(confirmed);
  }
  EXPECT_FALSE(exists("/var/mobile/Library/Logs/Wendmire/Linked"));
}

// ------------------------------------------------------------------------------------------
// Requests a client library would never send.

TEST_F(HelperProgramTest, RawRequestsWithBadFieldsOrShapesAreRefused) {
  hipc::SendRight port = WdHelperGetServerMachPort(fMobile.get());
  // Sends a message and returns the code inside the reply. Transport has to succeed even for a
  // refused request, and the reply's id must be the request's id plus a fixed offset, so each use
  // checks these as well.
  auto send = [&](hipc::Message request) {
    hipc::Message reply;
    EXPECT_EQ(hipc::sendReceive(port, request, &reply), hipc::kSuccess);
    ReturnCodeReply code{};
    EXPECT_TRUE(fromBytes(reply.bytes, &code));
    EXPECT_EQ(reply.id(), request.id() + kReplyIdOffset);
    return code.retCode;
  };
  // Takes the body by value and fills in its header, so one request can be sent several times with
  // another id or the complex bit. The fields must be set before the call, because the bytes are
  // copied here.
  auto message = [](auto body, int32_t id, bool complex = false) {
    body.head = makeHeader(kBitsRequest | (complex ? kBitsComplex : 0), sizeof body, 0, id);
    hipc::Message m;
    m.bytes = toBytes(body);
    return m;
  };
  write("/var/wireless/Library/f.plist", "staged");

  InstallFileRequest install{};
  install.ndr = kNdrRecord;
  std::strcpy(install.sourceFolder, "/var/wireless/Library");
  std::strcpy(install.destinationFolder, "/tmp");
  // Fills the whole field, so no zero byte is left to end the string. The length is right, so the
  // message passes as well formed and the field check has to catch it.
  std::memset(install.fileName, 'a', sizeof install.fileName);  // no terminator
  EXPECT_EQ(send(message(install, kMobileInstallFileId)), kHelperInvalidArgument);
  EXPECT_NE(log().find("the file name field has no terminator"), std::string::npos);

  std::strcpy(install.fileName, "f.plist");
  hipc::Message shortened = message(install, kMobileInstallFileId);
  // Cuts four bytes after the header was written, so the message is shorter than the size it
  // states.
  shortened.bytes.resize(shortened.bytes.size() - 4);
  EXPECT_EQ(send(std::move(shortened)), kMigBadArguments);
  EXPECT_EQ(send(message(install, kMobileInstallFileId, true)), kMigBadArguments);  // complex without descriptors
  EXPECT_EQ(send(message(install, 0x848099)), kMigBadId);
  // A default directory_iterator is the end iterator, so equality means that the folder is empty.
  EXPECT_EQ(fs::directory_iterator(fRoot("/tmp")), fs::directory_iterator());  // nothing installed

  SetPreferenceRequest pref{};
  pref.ndr = kNdrRecord;
  std::strcpy(pref.domain, "com.example");
  std::strcpy(pref.key, "k");
  pref.descriptorCount = 1;
  // The descriptor and dataLength agree on 10 bytes, but the first message carries no block. The
  // second brings ten bytes, so its shape is right and it fails on its contents, which gives
  // another code.
  pref.data = {0, kOutOfLineFlags, 10};
  pref.dataLength = 10;
  hipc::Message noBlock = message(pref, kMobileSetPreferenceId, true);
  EXPECT_EQ(send(std::move(noBlock)), kMigBadArguments);
  hipc::Message notAPlist = message(pref, kMobileSetPreferenceId, true);
  notAPlist.dataBlocks.push_back(std::vector<uint8_t>(10, 'x'));
  EXPECT_EQ(send(std::move(notAPlist)), kHelperInvalidArgument);
  EXPECT_FALSE(exists("/var/mobile/Library/Preferences/com.example.plist"));

  // The helper still serves this client afterwards.
  bool installed = false;
  EXPECT_EQ(WdMobileHelperInstallFile(fMobile.get(), "/var/wireless/Library", "/tmp", "f.plist", &installed), kOk);
  EXPECT_TRUE(installed);
}

// ------------------------------------------------------------------------------------------
// Sessions: silent clients are let go and cannot crowd out the others.

// A child process holding `count` connections to a helper service that never send anything,
// until the object goes.
class SilentClients {
 public:
  // Needs VORLANE_ROOT in the environment to find the socket. The address is built before the
  // fork, so the child has little left to do but make system calls.
  SilentClients(const std::string& serviceName, int count) {
    // The child reports through this pipe once it has tried its connections, so the constructor
    // returns after they were made and not in the middle.
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string socketPath = fs::path(::getenv("VORLANE_ROOT")).string() + hipc::servicePath(serviceName);
    plat::sockets::UnixAddress addr;
    if (plat::sockets::UnixAddress::make(socketPath, &addr) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      ::close(ready[0]);
      int connected = 0;
      for (int i = 0; i < count; ++i) {
        // The descriptors are left open on purpose: the connections last as long as the child
        // does.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd >= 0 && ::connect(fd, addr.get(), addr.length()) == 0) ++connected;
      }
      char c = connected == count ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      // Keeps the child, and so its connections, alive until the destructor kills it. pause()
      // returns after a handled signal, hence the loop.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so a child that dies early makes read return 0
    // instead of blocking for ever. Anything but a 'y' counts as not connected.
    fConnected = fPid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~SilentClients() {
    // Without a child fPid is -1, and kill(-1) would signal each process this user is allowed to
    // reach.
    if (fPid <= 0) return;
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
  }
  bool connected() const { return fConnected; }

 private:
  pid_t fPid = -1;
  bool fConnected = false;
};

// Has no SetUp, so a test can choose arguments and environment first and call start() when they
// are in place.
class HelperSessionTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    // The log option is added for each start, because logged() reads this file.
    args.insert(args.end(), {"--log-file", fRoot("/helper.log")});
    fProcess = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(), args);
    ASSERT_TRUE(fProcess->ready());
  }
  // Waits (generously) for a log line of the helper.
  bool logged(const std::string& text) {
    // Up to 3000 looks with 10 ms between them, so about 30 seconds. The lines come from another
    // process at its own pace, and polling returns soon after they appear.
    for (int i = 0; i < 3000; ++i) {
      if (wdtest::readFile(fRoot("/helper.log")).find(text) != std::string::npos) return true;
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::HelperProcess> fProcess;
};

TEST_F(HelperSessionTest, SixtyFourSilentConnectionsLockOutNoOtherClient) {
  start({});
  // 64 connections from one process are more than the 16 that one process may hold, which leads to
  // the refusal looked for in the log below.
  SilentClients crowd("com.vorlane.wendmire.root-helper", 64);
  ASSERT_TRUE(crowd.connected());
  // The daemon's own calls are served at once, not after the crowd's handshake time-out.
  WdHelperRef root = WdRootHelperCreate();
  ASSERT_TRUE(WdHelperGetServerMachPort(root.get()));
  // The call has to work while the crowd still holds its connections, as `crowd` lives until the
  // end of the test.
  EXPECT_EQ(WdRootHelperStart(root.get()), kOk);
  WdHelperRef mobile = WdMobileHelperCreate();
  EXPECT_EQ(WdMobileHelperSetVoicemailToken(mobile.get(), TSSTR("account"), TSSTR("token")), kOk);
  EXPECT_TRUE(logged("refusing a client: process"));
  // The crowd's accepted connections are let go after the handshake time-out.
  EXPECT_TRUE(logged("closing a connection without a connect request"));
  EXPECT_EQ(WdRootHelperStart(root.get()), kOk);
}

// One user's processes together hold at most the per-user cap (3 here, far below the 16 one
// process may hold); past it a new session is refused at accept, and one that ends frees a place.
TEST_F(HelperSessionTest, OneUserHoldsAtMostItsCapOfSessions) {
  ::setenv("WD_HELPER_MAX_SESSIONS_PER_UID", "3", 1);
  // The child takes its environment over when it is started, so the variable is needed during this
  // call only. Unsetting it afterwards keeps the cap away from helpers started later.
  start({});
  ::unsetenv("WD_HELPER_MAX_SESSIONS_PER_UID");
  std::vector<WdHelperRef> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(WdRootHelperCreate());
    // The call proves that this session is being served before the next one is opened, so exactly
    // three are held when the fourth is tried.
    ASSERT_EQ(WdRootHelperStart(held.back().get()), kOk) << i;
  }
  WdHelperRef refused = WdRootHelperCreate();
  // Only success is ruled out: the client sees a connection that was closed on it, and the test
  // does not fix the code for that.
  EXPECT_NE(WdRootHelperStart(refused.get()), kOk);
  EXPECT_TRUE(logged("refusing a client: user id " + std::to_string(::getuid()) + " has 3 sessions"));
  // Another listener of the helper counts its own sessions.
  WdHelperRef mobile = WdMobileHelperCreate();
  EXPECT_EQ(WdMobileHelperSetVoicemailToken(mobile.get(), TSSTR("account"), TSSTR("token")), kOk);

  held.pop_back();  // its session ends when the helper sees the client go
  bool served = false;
  // The place comes free when the helper notices the client has gone, at a moment the test cannot
  // know. Each of up to 300 tries uses a new client and waits 10 ms after a failure.
  for (int attempt = 0; attempt < 300 && !served; ++attempt) {
    WdHelperRef next = WdRootHelperCreate();
    served = WdRootHelperStart(next.get()) == kOk;
    if (!served) ::poll(nullptr, 0, 10);
  }
  EXPECT_TRUE(served);
}

TEST_F(HelperSessionTest, ASessionSilentForTheIdleTimeOutIsClosedAndANewOneIsServed) {
  start({"--idle-timeout", "1"});
  WdHelperRef first = WdRootHelperCreate();
  ASSERT_EQ(WdRootHelperStart(first.get()), kOk);
  // The option is given in seconds and the log speaks in milliseconds, so 1 becomes 1000.
  EXPECT_TRUE(logged("closing a session idle for 1000 ms"));
  EXPECT_NE(WdRootHelperStart(first.get()), kOk);  // its session is gone
  WdHelperRef second = WdRootHelperCreate();
  // A closed session costs the caller just that client; a new one is served at once.
  EXPECT_EQ(WdRootHelperStart(second.get()), kOk);
}

TEST(HelperProgramOptions, AnIdleTimeOutThatIsNoNumberIsRefused) {
  wdtest::TempRoot root;
  // A word, a negative number and a number past the upper limit: 86401 is one second more than a
  // day.
  for (const char* value : {"soon", "-1", "86401"}) {
    SCOPED_TRACE(value);
    wdtest::HelperProcess process(wdtest::helperProgram(), {"--idle-timeout", value});
    EXPECT_FALSE(process.ready());
    // stop() comes after the program has ended by itself, so the status is the program's own 2.
    // Had the signal ended it, WEXITSTATUS would not give 2.
    EXPECT_EQ(WEXITSTATUS(process.stop(SIGKILL)), 2);
  }
}

// ------------------------------------------------------------------------------------------
// Device-management helper.

TEST_F(HelperProgramTest, TheDMHelperTakesAccountDetailsAndAnswersValuesFromItsFile) {
  auto config = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(config, TSSTR("ServerURL"), TSSTR("https://dm.example.net"));
  bool accepted = false;
  EXPECT_EQ(WdDMHelperSetAccountDetails(fDM.get(), config, &accepted), kOk);
  EXPECT_TRUE(accepted);
  // Acceptance is checked in the system log too: the failure line must be absent.
  EXPECT_EQ(wdtest::readFile(fRoot("/var/log/system.log")).find("Failed to set DM account details"),
            std::string::npos);

  // A non-null start value, so the null below proves that the call cleared it when the list was
  // not found.
  TsPropertyListRef list = TSSTR("untouched");
  EXPECT_EQ(WdDMHelperCopyAPNList(fDM.get(), TSSTR("kHvDeviceManagementAPNList"), &list), kNotFound);
  EXPECT_EQ(list, nullptr);

  auto apns = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(apns, TSSTR("internet.example"));
  auto values = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValue(values, TSSTR("kHvDeviceManagementAPNList"), apns);
  fs::create_directories(fs::path(fRoot(wdhelperd::kDMValuesFile)).parent_path());
  // Written while the helper is already running and after it answered not found, so the next call
  // succeeds only if the helper looks at the file again.
  ASSERT_TRUE(TsPropertyListWriteToFile(values, wdhelperd::kDMValuesFile, kTsPropertyListXMLFormat, nullptr));
  EXPECT_EQ(WdDMHelperCopyAPNList(fDM.get(), TSSTR("kHvDeviceManagementAPNList"), &list), kOk);
  EXPECT_TRUE(TsEqual(TsTypeSharedRef::adopt(list), apns));
}


// Records the manager's callback. The count is atomic because the callback may run on another
// thread than the test.
struct DMInvalidation {
  std::promise<void> called;
  std::atomic<int> calls{0};
  static void callback(void* context, WdHelper*) {
    auto* self = static_cast<DMInvalidation*>(context);
    // A promise can be fulfilled once; a second set_value would throw. Only the first call sets
    // it, and further ones show up in the count.
    if (++self->calls == 1) self->called.set_value();
  }
};

TEST_F(HelperProgramTest, TheDMHelperLogsEveryStartAndAlertInArrivalOrderUntilItIsKilled) {
  DMInvalidation invalidation;
  // A client of its own, as the fixture's fDM has no callback. `invalidation` is declared before
  // it and so outlives it, which the raw context pointer requires.
  WdHelperRef manager = WdDMHelperCreate(&DMInvalidation::callback, &invalidation);
  ASSERT_TRUE(WdHelperGetServerMachPort(manager.get()));
  bool started = true;
  // The requests are answered with not supported, yet each must still be logged. The loop sends
  // steps 1 to 3 in order, so a changed order in the log can be seen.
  for (int32_t step : {1, 2, 3}) EXPECT_EQ(WdDMHelperStartSession(manager.get(), step, 3, &started), kNotSupported);
  EXPECT_EQ(WdDMHelperStartNetworkInitiatedSession(manager.get(), "first", 5, &started), kNotSupported);
  EXPECT_EQ(WdDMHelperStartNetworkInitiatedSession(manager.get(), "the second", 10, &started), kNotSupported);
  EXPECT_FALSE(started);

  const std::vector<std::string> seen = wdtest::dmHelperSessionLines(log());
  // The sizes are the lengths passed in: "first" has 5 bytes and "the second" has 10. The whole
  // list is compared, so missing, extra or swapped lines fail.
  EXPECT_EQ(seen, (std::vector<std::string>{"session (1, 3)", "session (2, 3)", "session (3, 3)",
                                            "network-initiated session (5 bytes)",
                                            "network-initiated session (10 bytes)"}))
      << log();
  // The alert's bytes stay out of the log.
  EXPECT_EQ(log().find("the second"), std::string::npos);

  // Killed: the connection breaks and the manager's callback runs once.
  fProcess->stop(SIGKILL);
  // The callback comes some time after the kill, so the test waits for it. The port is checked
  // afterwards, when the break is known to have been noticed.
  ASSERT_EQ(invalidation.called.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(WdHelperGetServerMachPort(manager.get()));
  // Not supported is what a living helper answers, so any other code shows that the request did
  // not reach one.
  EXPECT_NE(WdDMHelperStartSession(manager.get(), 1, 3, &started), kNotSupported);
  EXPECT_EQ(invalidation.calls.load(), 1);
}
}  // namespace

namespace {

// The helper's log file is capped and rotated like the daemon's (same settings).
TEST(HelperProgramLog, TheLogFileStopsAtItsCapAndRotates) {
  wdtest::TempRoot root;
  fs::create_directories(root("/var/wireless/Library/Logs"));
  ::setenv("WD_LOG_FILE_MAX_BYTES", "4096", 1);
  ::setenv("WD_LOG_FILE_KEEP", "2", 1);
  // The two variables are set around this start only, so the helper inherits them and later tests
  // run without them.
  auto helper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                        std::vector<std::string>{"--log-file", root("/helper.log")});
  ::unsetenv("WD_LOG_FILE_MAX_BYTES");
  ::unsetenv("WD_LOG_FILE_KEEP");
  ASSERT_TRUE(helper->ready());
  WdHelperRef rootHelper = WdRootHelperCreate();
  // Each call adds a line. For "/helper.log.2" to exist the log must rotate twice, which takes
  // more than 8192 bytes, or about 41 for each of the 200 lines.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(WdRootHelperStart(rootHelper.get()), kOk);
  helper.reset();  // stopped: every line is in

  // The allowance for one line beyond the cap: a file may hold up to 4096 + 200 = 4296 bytes here.
  const size_t kLongestLine = 200;
  for (const char* name : {"/helper.log", "/helper.log.1", "/helper.log.2"}) {
    ASSERT_TRUE(fs::exists(root(name))) << name;
    EXPECT_LE(fs::file_size(root(name)), 4096 + kLongestLine) << name;
  }
  EXPECT_FALSE(fs::exists(root("/helper.log.3"))) << "only two old files are kept";
  // The rotated file still holds the helper's lines, so rotation moves them aside and does not
  // just empty the log.
  EXPECT_NE(wdtest::readFile(root("/helper.log.1")).find("root-helper: the daemon has started"), std::string::npos);
}

}  // namespace
