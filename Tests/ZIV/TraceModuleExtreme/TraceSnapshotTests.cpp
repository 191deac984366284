// Snapshots and scratch preservation on the module of this device, under a temporary root.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Base/TraceFacades.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceModuleTestSupport.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceTime.h"

namespace fs = std::filesystem;
using tracetest::kHome;
using tracetest::kScratch;
using tracetest::kSnapshots;
using tracetest::kWorkspace;
using wdtest::readFile;

namespace {

// Runs whole snapshots, and module starts over prepared scratch folders, against a temporary root,
// then judges them by the files, links, modes and log lines left behind. The Snapshots fixture
// carries the shared steps: snap() queues a snapshot with a fixed stamp and waits for its
// callback, so the checks after it see a finished state. StepProbe looks in from the middle of a
// snapshot and can keep it there. The fixtures derived from Snapshots plant the build kind and
// earlier files in prepareRoot(); that has to come before makeModule(), because the module decides
// about old scratch files when it starts.
const std::string kLeftovers = kHome + "/Library/Logs/HalvessaTraceLeftovers/";
const std::string kMarker = "/tmp/Wendmire.dumping";

// Stands in for the IMS daemon: the telephony log trace asks it for a dump during the per-trace
// step, so it sees what the snapshot looks like then; it may hold the step until released.
class StepProbe : public ImsClientFacade {
 public:
  // Registers itself as the process-wide client until the destructor puts null back, so a probe
  // has to live for the whole snapshot it watches.
  explicit StepProbe(const wdtest::TempRoot& root) : fRoot(root) { bindImsClientFacade(this); }
  ~StepProbe() override { bindImsClientFacade(nullptr); }
  bool hasIMSClient() override { return true; }
  void dumpState(const std::string&, const std::string&) override {
    struct stat st {};
    // lstat() looks at the entry itself, so a link at the marker's place leaves this false even if
    // it points at a regular file.
    fMarkerDuringStep = ::lstat(fRoot(kMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::unique_lock<std::mutex> held(fLock);
    fInStep = true;
    fChanged.notify_all();
    // Without hold() the predicate is true at once and the step runs straight through; with it the
    // snapshot stays here until release().
    fChanged.wait(held, [&] { return !fHold; });
  }
  // Takes no lock, so it must be called before the snapshot that reaches dumpState() is started.
  void hold() { fHold = true; }
  void release() {
    std::lock_guard<std::mutex> held(fLock);
    fHold = false;
    fChanged.notify_all();
  }
  bool waitInStep() {
    std::unique_lock<std::mutex> held(fLock);
    // The predicate makes this work in either order: a step entered before the call is seen at
    // once, and after 60 seconds without one the result is false.
    return fChanged.wait_for(held, std::chrono::seconds(60), [&] { return fInStep; });
  }
  // Atomic because the test reads it without fLock, while dumpState() may write it on another
  // thread.
  std::atomic<bool> fMarkerDuringStep{false};

 private:
  const wdtest::TempRoot& fRoot;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHold = false;
  bool fInStep = false;
};

class Snapshots : public tracetest::ModuleTest {
 protected:
  // The fixed umask makes modes comparable on any machine: a folder made with 0777 would end up as
  // 0755, so the 0750 expected below has to be the module's own choice.
  void SetUp() override {
    ModuleTest::SetUp();
    fs::create_directories(fRoot("/tmp"));
    ::umask(022);
  }
  // A snapshot with a fixed stamp; true when it completed with success.
  bool snap(const std::string& stamp, const std::string& reason = "test") {
    // Starts at -1 for "not called yet"; the callback then stores 0 or 1. It is shared so that a
    // callback arriving after the wait has timed out still writes to live memory.
    auto done = std::make_shared<std::atomic<int>>(-1);
    struct Done : TraceModuleExtreme::WorkCallback {
      explicit Done(std::shared_ptr<std::atomic<int>> d) : fDone(std::move(d)) {}
      void run() override { *fDone = fSuccess ? 1 : 0; }
      std::shared_ptr<std::atomic<int>> fDone;
    };
    fModule->snapshot(std::make_unique<Done>(done), reason, true, false, stamp);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a timeout the value is still -1, so snap() returns false.
    EXPECT_TRUE(tracetest::waitUntil([&] { return *done >= 0; }));
    return *done == 1;
  }
  // Gives the permission bits including setuid, setgid and sticky, or 0 when there is no such
  // entry, which matches none of the modes expected here.
  mode_t modeOf(const std::string& device) const {
    struct stat st {};
    if (::lstat(fRoot(device).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  std::string linkAt(const std::string& device) const {
    // With the error code a missing entry, or one that is no link, gives an empty string instead
    // of an exception.
    std::error_code ec;
    return fs::read_symlink(fRoot(device), ec).string();
  }
};

TEST_F(Snapshots, ACustomerBuildMovesTheTraceFilesWithoutSystemLogCaptures) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(snap("2016-01-02-03-04-05", "bench"));
  const std::string dump = readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-ziv.txt"));
  // rfind() with position 0 can match at the start alone, so this checks that the dump begins with
  // the reason.
  EXPECT_EQ(dump.rfind("Reason: bench\n", 0), 0u);
  EXPECT_EQ(linkAt(kSnapshots + "latest-ziv-log.txt"), "log-bb-2016-01-02-03-04-05-ziv.txt");
  EXPECT_FALSE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpre"));
  EXPECT_FALSE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpost"));
  // The workspace is a staging place: after the snapshot its files have moved to the snapshot
  // folder and nothing may stay behind.
  EXPECT_TRUE(namesIn(kWorkspace).empty()) << ::testing::PrintToString(namesIn(kWorkspace));
  EXPECT_EQ(fModule->getSnapshotName(), "log-bb-2016-01-02-03-04-05");
  EXPECT_NE(systemLog().find("<notice>: Saving log files as " + kSnapshots + "log-bb-2016-01-02-03-04-05-*"),
            std::string::npos)
      << systemLog();
  for (const char* line : {"snapshot isResetting 0\n", "Work Snapshot\n", "snapshotInternalPrepare isResetting 0\n",
                           "Module: changes state from Idle to Snapshotting\n", "Starting\n"}) {
    EXPECT_EQ(linesWith(line).size(), 1u) << line;
  }
  EXPECT_EQ(linesWith("Saving traces to " + kWorkspace + "log-bb-2016-01-02-03-04-05-*\n").size(), 1u);
  // The lines above log isResetting 0, yet the flag reads true once the snapshot has reported.
  EXPECT_TRUE(fModule->getIsResetting());
  EXPECT_FALSE(exists(kMarker));
}

TEST_F(Snapshots, TheDumpMarkerExistsOnlyDuringThePerTraceStepAndNeverFollowsALink) {
  makeModule();
  StepProbe probe(fRoot);
  // A link planted where the marker goes, pointing at nothing yet.
  fs::create_symlink(fRoot("/tmp/planted-target"), fRoot(kMarker));
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  EXPECT_TRUE(probe.fMarkerDuringStep) << "our own file during the step";
  EXPECT_FALSE(exists(kMarker));
  // Opening the marker path for writing through the link would have created this target. The probe
  // saw a regular file at the marker's place, so the link was replaced rather than followed.
  EXPECT_FALSE(exists("/tmp/planted-target"));
}

TEST_F(Snapshots, TwoSnapshotsInOneSecondGetUniqueNamesAndTheLatestLinkFollowsTheNewest) {
  makeModule();
  ASSERT_TRUE(set("enabled", "true"));
  ASSERT_TRUE(snap("2016-01-02-03-04-05", "first"));
  ASSERT_TRUE(snap("2016-01-02-03-04-06", "second"));
  ASSERT_TRUE(snap("2016-01-02-03-04-06", "third"));
  // The second and third snapshot share a stamp, so the third finds its dump name taken and gets
  // "-1" after the whole name, extension included. The earlier dump keeps its name and content.
  EXPECT_EQ(linesWith("Warning: using filename " + kSnapshots + "log-bb-2016-01-02-03-04-06-ziv.txt-1\n").size(), 1u);
  EXPECT_EQ(readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-06-ziv.txt-1")).rfind("Reason: third\n", 0), 0u);
  EXPECT_EQ(readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-06-ziv.txt")).rfind("Reason: second\n", 0), 0u);
  // One link, to the newest dump's own name.
  EXPECT_EQ(linkAt(kSnapshots + "latest-ziv-log.txt"), "log-bb-2016-01-02-03-04-06-ziv.txt-1");
  // The link is replaced on each snapshot; if it went through the same unique naming as the dumps,
  // a "latest-ziv-log.txt-1" would appear here.
  for (const std::string& name : namesIn(kSnapshots)) {
    EXPECT_EQ(name.rfind("latest-ziv-log.txt-", 0), std::string::npos) << name;
  }
  // A comment lands in the newest dump.
  ASSERT_TRUE(set("comment", "why"));
  const std::string newest = readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-06-ziv.txt-1"));
  // The 36 characters are the 32 of "User-requested log explanation: ", the three of "why" and the
  // line feed.
  EXPECT_EQ(newest.substr(newest.size() - 36), "User-requested log explanation: why\n");
  EXPECT_EQ(readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-06-ziv.txt")).find("User-requested"),
            std::string::npos);
}

TEST_F(Snapshots, LeftoversOfAnInterruptedSnapshotGoToTheLeftoversFolderAndARestartEmptiesIt) {
  makeModule();
  fs::create_directories(fRoot(kWorkspace));
  // A file already in the workspace when a snapshot starts belongs to an earlier one. It must be
  // set aside first, or it would be moved out together with the new files.
  wdtest::writeFile(fRoot(kWorkspace + "log-bb-old-ziv.txt"), "interrupted");
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  EXPECT_EQ(readFile(fRoot(kLeftovers + "log-bb-old-ziv.txt")), "interrupted");
  EXPECT_FALSE(exists(kSnapshots + "log-bb-old-ziv.txt"));
  EXPECT_EQ(linesWith("Copied workspace into " + kLeftovers + "\n").size(), 1u);
  EXPECT_EQ(modeOf(kLeftovers), 0750u);

  // A second module on the same root plays the restart, which removes the whole leftovers folder.
  makeModule();
  EXPECT_FALSE(exists(kLeftovers));
}

TEST_F(Snapshots, OmadmLogsAreCopiedWithALinkToTheLastOne) {
  makeModule();
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  // Without a source folder the step leaves neither an empty target folder nor a log line in
  // either spelling.
  EXPECT_FALSE(exists(kSnapshots + "omadm"));
  EXPECT_EQ(linesWith("OMADM").size(), 0u);
  EXPECT_EQ(linesWith("omadm").size(), 0u);

  const std::string omadm = kHome + "/Library/Logs/omadm/";
  fs::create_directories(fRoot(omadm));
  // Written in the order b, c, a: a link that followed the writing order would name omadm-a.log,
  // whereas the last by name is omadm-c.log. The fourth file lacks the prefix and must not be
  // copied.
  for (const char* name : {"omadm-b.log", "omadm-c.log", "omadm-a.log", "other.log"}) {
    wdtest::writeFile(fRoot(omadm + name), name);
  }
  // Sorts after omadm-c.log, so it would take over the link if folders were counted as logs.
  fs::create_directories(fRoot(omadm + "omadm-folder"));
  ASSERT_TRUE(snap("2016-01-02-03-04-06"));
  EXPECT_EQ(namesIn(kSnapshots + "omadm/"),
            (std::vector<std::string>{"latest-omadm-log.txt", "omadm-a.log", "omadm-b.log", "omadm-c.log"}));
  EXPECT_EQ(readFile(fRoot(kSnapshots + "omadm/omadm-b.log")), "omadm-b.log");
  EXPECT_EQ(linkAt(kSnapshots + "omadm/latest-omadm-log.txt"), "omadm-c.log");
  EXPECT_EQ(modeOf(kSnapshots + "omadm"), 0750u);
}

TEST_F(Snapshots, ASnapshotFolderThatCannotBeMadeIsReportedAndTheSnapshotStillEnds) {
  makeModule();
  fs::create_directories(fRoot(kHome + "/Library/Logs"));
  // A plain file where a parent folder is needed makes the creation fail for any user, root
  // included, which a mode without write permission would not.
  wdtest::writeFile(fRoot(kHome + "/Library/Logs/Wreckfile"), "a plain file");
  StepProbe probe(fRoot);
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  const std::string line = "Creating a snapshot folder (" + kSnapshots + ") has failed!";
  EXPECT_NE(systemLog().find("<err>: " + line), std::string::npos) << systemLog();
  EXPECT_EQ(linesWith(line + "\n").size(), 1u);
  EXPECT_TRUE(probe.fMarkerDuringStep);
  // The failure must not skip the clean-up: the marker was there during the step and is gone
  // afterwards.
  EXPECT_FALSE(exists(kMarker));
  EXPECT_EQ(linesWith("Starting\n").size(), 1u);
  EXPECT_TRUE(fModule->getIsResetting());
}

TEST_F(Snapshots, ASetDuringASnapshotWaitsForItAndAnswersTheTrace) {
  makeModule();
  StepProbe probe(fRoot);
  probe.hold();
  // Shared with the callback, so the flag outlives this test body if the test ends early.
  auto done = std::make_shared<std::atomic<bool>>(false);
  struct Done : TraceModuleExtreme::WorkCallback {
    explicit Done(std::shared_ptr<std::atomic<bool>> d) : fDone(std::move(d)) {}
    void run() override { *fDone = true; }
    std::shared_ptr<std::atomic<bool>> fDone;
  };
  fModule->snapshot(std::make_unique<Done>(done), "held", true, false, "2016-01-02-03-04-05");
  ASSERT_TRUE(probe.waitInStep());
  std::atomic<int> answer{-1};
  // setProperty() blocks until the module has done the work, so it needs a thread of its own; the
  // main thread has to stay free to release the probe.
  std::thread setter([&] { answer = fModule->setProperty("ZIVLog", "KeepScratchLogs", "true", true) ? 1 : 0; });
  // The set is queued while the snapshot runs.
  ASSERT_TRUE(tracetest::waitUntil([&] { return fModule->getOutstandingOperations() == 2; }));
  // Gives a set that did not wait the time to answer, so that the -1 below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answer, -1);
  // Must come before join(): the setter ends after the snapshot, and the snapshot ends after the
  // release.
  probe.release();
  setter.join();
  EXPECT_EQ(linesWith("Module: waiting for state change from Snapshotting to Idle\n").size(), 1u);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(tracetest::waitUntil([&] { return done->load(); }));
  EXPECT_EQ(get("KeepScratchLogs"), "true");
  // The set ran after the snapshot had finished.
  const std::vector<std::string> lines = texts();
  // Position of the first line equal to the whole text `l`, line feed included.
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("Starting\n"), at("Work Setting property of 'ZIVLog', key 'KeepScratchLogs', value 'true'\n"));
}

TEST_F(Snapshots, TheTraceFoldersAreTheDaemonsOwnAndInitNarrowsWiderOnes) {
  // Made and widened to 0777 before the module exists, so that its start meets a folder that is
  // too open. The explicit chmod is needed because the umask would have left 0755.
  fs::create_directories(fRoot(kWorkspace));
  ::chmod(fRoot(kWorkspace).c_str(), 0777);
  makeModule();
  EXPECT_EQ(modeOf(kWorkspace), 0750u);
  ASSERT_TRUE(set("enabled", "true"));
  // Logging on together with a history is what brings ZIV.scratch into being, so that its mode can
  // be checked too.
  ASSERT_TRUE(set("history", "1"));
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  for (const std::string& folder : {kScratch, kScratch + "ZIV.scratch", kWorkspace, kSnapshots}) {
    EXPECT_EQ(modeOf(folder), 0750u) << folder;
  }
}

// ---------------------------------------------------------------------------------------------
// Scratch preservation at start.

class ScratchInternal : public Snapshots {
 protected:
  // Leaves what a run that was cut off leaves: the shutdown marker and one history file in the
  // scratch folder.
  void prepareRoot() override {
    makeInternalBuild();
    fs::create_directories(fRoot("/tmp"));
    wdtest::writeFile(fRoot("/tmp/hv.shutdown"), "");  // the previous run did not end cleanly
    fs::create_directories(fRoot(kScratch + "ZIV.scratch"));
    wdtest::writeFile(fRoot(kScratch + "ZIV.scratch/0x00000000-ziv.txt"), "evidence");
  }
  // The one entry of the snapshot folder with `suffix`.
  std::string backupWith(const std::string& suffix) const {
    for (const std::string& name : namesIn(kSnapshots)) {
      // The size comparison comes first because the subtraction after it would wrap around for a
      // name shorter than the suffix.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          name.rfind("log-bb-", 0) == 0) {
        return name;
      }
    }
    return "";
  }
};

TEST_F(ScratchInternal, AfterAnUncleanShutdownTheScratchIsKeptEvenWithoutASnapshotFolder) {
  ASSERT_FALSE(exists(kSnapshots));
  makeModule();
  const std::string backup = backupWith("-uncleanshutdown.hv");
  ASSERT_FALSE(backup.empty()) << ::testing::PrintToString(namesIn(kSnapshots));
  // The scratch folder is kept with its structure, so the history file sits one level down, under
  // ZIV.scratch.
  EXPECT_EQ(readFile(fRoot(kSnapshots + backup + "/ZIV.scratch/0x00000000-ziv.txt")), "evidence");
  EXPECT_EQ(linesWith("Backing up scratch contents to " + kSnapshots + backup + "\n").size(), 1u);
  EXPECT_EQ(modeOf(kSnapshots), 0750u);
  EXPECT_EQ(modeOf(kScratch), 0750u);
}

TEST_F(ScratchInternal, ATakenNameGetsAUniqueOne) {
  // Every stamp of the next minutes is taken by a file of the same name.
  fs::create_directories(fRoot(kSnapshots));
  TraceTime now;
  now.setToNow();
  // Takes the stamp of the current second. A module that starts within it finds a plain file where
  // its backup folder should go; one that starts later has a free name, and the checks hold in
  // both cases.
  wdtest::writeFile(fRoot(kSnapshots + now.getSnapshotName() + "-uncleanshutdown.hv"), "taken");
  makeModule();
  EXPECT_FALSE(backupWith("-uncleanshutdown.hv").empty());
  bool kept = false;
  for (const std::string& name : namesIn(kSnapshots)) {
    std::error_code ec;
    // Looks inside each entry instead of asking backupWith(), since a unique name may carry
    // something after ".hv". The planted plain file has nothing beneath it and counts as false.
    kept = kept || fs::exists(fRoot(kSnapshots + name + "/ZIV.scratch/0x00000000-ziv.txt"), ec);
  }
  EXPECT_TRUE(kept) << ::testing::PrintToString(namesIn(kSnapshots));
}

class ScratchInternalClean : public ScratchInternal {
  void prepareRoot() override {
    ScratchInternal::prepareRoot();
    fs::remove(fRoot("/tmp/hv.shutdown"));
    // Written straight into the store because the setting must be there when the module starts,
    // before there is a module to set it on.
    wdtest::writeFile(fRoot(kHome + "/Library/Preferences/zivdata"), "TraceModuleExtreme::ZIVLog:KeepScratchLogs=true\n");
  }
};

TEST_F(ScratchInternalClean, AfterACleanShutdownTheScratchIsKeptOnRequest) {
  makeModule();
  EXPECT_FALSE(backupWith("-scratch.hv").empty()) << ::testing::PrintToString(namesIn(kSnapshots));
  EXPECT_TRUE(backupWith("-uncleanshutdown.hv").empty());
}

// Keeps the shutdown marker and the history file of the base and changes just the build kind, so
// the clearing is down to the build and not to a clean shutdown.
class ScratchCustomer : public ScratchInternal {
  void prepareRoot() override {
    ScratchInternal::prepareRoot();
    writeDeviceFacts("");
  }
};

TEST_F(ScratchCustomer, ACustomerBuildClearsTheScratch) {
  makeModule();
  EXPECT_TRUE(namesIn(kSnapshots).empty());
  EXPECT_FALSE(exists(kScratch + "ZIV.scratch/0x00000000-ziv.txt"));
  EXPECT_TRUE(fs::is_directory(fRoot(kScratch)));
  EXPECT_EQ(modeOf(kScratch), 0750u);
}

class ScratchMissing : public Snapshots {
  void prepareRoot() override { makeInternalBuild(); }
};

TEST_F(ScratchMissing, WithoutAScratchFolderTheClearingSaysSo) {
  makeModule();
  EXPECT_EQ(linesWith("Failed to remove scratch contents\n").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// System-log captures on an internal build.

class InternalSnapshots : public Snapshots {
  void prepareRoot() override { makeInternalBuild(); }
};

TEST_F(InternalSnapshots, WithoutTheRootHelperThereAreNoCaptures) {
  makeModule();
  // A missing helper costs the captures, not the snapshot, which still reports success.
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  EXPECT_EQ(linesWith("Could not create root helper for syslog capture\n").size(), 1u);
  EXPECT_FALSE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpre"));
  EXPECT_FALSE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpost"));
}

TEST_F(InternalSnapshots, WithTheRootHelperTheSystemLogIsCapturedBeforeAndAfter) {
  fs::create_directories(fRoot("/var/mobile/Library"));
  wdtest::HelperProcess helper(wdtest::helperProgram(), {"--log-file", fRoot("/helper.log")});
  ASSERT_TRUE(helper.ready());
  makeModule();
  ASSERT_TRUE(snap("2016-01-02-03-04-05"));
  EXPECT_TRUE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpre")) << readFile(fRoot("/helper.log"));
  EXPECT_TRUE(exists(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpost"));
  // The later capture holds the line the snapshot logs about its own saving, so it was taken after
  // that line was written.
  EXPECT_NE(readFile(fRoot(kSnapshots + "log-bb-2016-01-02-03-04-05-syslogpost")).find("Saving log files as"),
            std::string::npos);
  EXPECT_EQ(linesWith("Could not create root helper").size(), 0u);
}

}  // namespace
