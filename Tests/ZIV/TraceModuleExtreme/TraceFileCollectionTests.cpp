#include "ZIV/TraceModuleExtreme/ZIVTraceFileCollection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Support/Files.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceTestSupport.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceFileWriter.h"

namespace {

using wdtest::readFile;
using wdtest::writeFile;

constexpr uint32_t kCapacity = 64;

class TraceCollection : public tracetest::TraceTest {
 protected:
  TraceCollection() { trace::testing::resetFileErrorAlert(); }
  ~TraceCollection() override {
    fCollection.reset();
    fWriter.waitUntilEmpty();
    dispatch::globalQueue()->sync([] {});
    trace::testing::resetFileErrorAlert();
  }

  std::string host(const std::string& device) const { return fRoot(device); }
  bool exists(const std::string& device) const {
    struct stat st {};
    return ::lstat(host(device).c_str(), &st) == 0;
  }
  mode_t modeOf(const std::string& device) const {
    struct stat st {};
    ::lstat(host(device).c_str(), &st);
    return st.st_mode & 07777;
  }
  // Entry names of a device folder, sorted, without "." and "..".
  std::vector<std::string> list(const std::string& device) const {
    std::vector<std::string> names;
    TraceListDirectory(device, names);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Settles what the writer and the global queue (removal failures, reports) still have to do.
  void settle() {
    fWriter.waitUntilEmpty();
    dispatch::globalQueue()->sync([] {});
  }

  ZIVTraceFileCollection& make(uint32_t maximumFiles, bool writeMeta = false, const std::string& folder = "/t/ZIV.scratch") {
    fCollection.reset();  // an earlier one would remove the same folder when it goes
    fCollection.reset(ZIVTraceFileCollection::create(&fWriter, folder, "-ziv.txt", maximumFiles, kCapacity, writeMeta));
    return *fCollection;
  }
  // Fills the memory file with `text` and starts the next one.
  static void fileOf(ZIVTraceFileCollection& c, const std::string& text) {
    c.write(text.data(), static_cast<uint32_t>(text.size()));
    c.rotate(true);
  }

  TraceFileWriter fWriter;
  std::unique_ptr<ZIVTraceFileCollection> fCollection;
};

TEST_F(TraceCollection, RotationKeepsAtMostMaximumFilesWithTheMemoryFile) {
  struct Case {
    uint32_t maximum;
    std::vector<std::string> onDisk;
    uint32_t oldest;
  };
  const Case cases[] = {
      {3, {"0x00000001-ziv.txt", "0x00000002-ziv.txt"}, 1},
      {0, {"0x00000000-ziv.txt", "0x00000001-ziv.txt", "0x00000002-ziv.txt"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    ZIVTraceFileCollection& collection = make(c.maximum);
    for (const char* text : {"zero", "one", "two"}) fileOf(collection, text);
    settle();
    EXPECT_EQ(list("/t/ZIV.scratch"), c.onDisk);
    EXPECT_EQ(collection.getCurrentIndex(), 3u);
    EXPECT_EQ(collection.getOldestIndex(), c.oldest);
    EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000002-ziv.txt")), "two");
    EXPECT_TRUE(linesWith("Failed to remove").empty());
  }
}

TEST_F(TraceCollection, DataFileNamesAreEightUpperCaseHexDigitsAndTheSuffix) {
  ZIVTraceFileCollection& c = make(0);
  EXPECT_EQ(c.dataFileName(26), "0x0000001A-ziv.txt");
  EXPECT_EQ(ZIVTraceFileCollection::metaFileName(0xABCDEF01u), "0xABCDEF01.meta");
  EXPECT_EQ(c.getFolder(), "/t/ZIV.scratch/");
}

// The history is the daemon's own: neither the folder nor the parents it makes are for others.
TEST_F(TraceCollection, InitStartsEmptyInAFolderOnlyTheDaemonOpens) {
  std::filesystem::create_directories(host("/t/ZIV.scratch/sub"));
  writeFile(host("/t/ZIV.scratch/0x00000007-ziv.txt"), "earlier run");
  writeFile(host("/t/ZIV.scratch/sub/0x00000001.meta"), "x");
  make(3);
  EXPECT_TRUE(list("/t/ZIV.scratch").empty());
  EXPECT_EQ(modeOf("/t/ZIV.scratch"), 0750u);

  make(3, false, "/new/parents/ZIV.scratch");
  EXPECT_EQ(modeOf("/new/parents/ZIV.scratch"), 0750u);
  EXPECT_EQ(modeOf("/new/parents"), 0750u);
}

TEST_F(TraceCollection, AMemoryFileWithoutABytesBecomesAnEmptyFileStampedWhenOpened) {
  TraceTime before;
  before.setToNow();
  ZIVTraceFileCollection& c = make(0, true);
  TraceTime after;
  after.setToNow();
  c.rotate(true);
  settle();
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000000-ziv.txt")), "");
  const std::string meta = readFile(host("/t/ZIV.scratch/0x00000000.meta"));
  ASSERT_EQ(meta.size(), 19u + 1 + 2) << meta;
  const std::string stamp = meta.substr(0, 19);
  EXPECT_GE(stamp, before.getStamp());
  EXPECT_LE(stamp, after.getStamp());
  EXPECT_EQ(meta.substr(19), "\n0\n");
}

// A meta file that cannot be written is reported; the data goes on.
TEST_F(TraceCollection, AMetaFileThatCannotBeOpenedIsReportedAndRotationGoesOn) {
  ZIVTraceFileCollection& c = make(0, true);
  std::filesystem::create_directories(host("/t/ZIV.scratch/0x00000000.meta"));
  fileOf(c, "kept");
  fileOf(c, "next");
  settle();
  EXPECT_TRUE(waitForLines("File Error: 'Failed to open '/t/ZIV.scratch/0x00000000.meta' to write meta data file\n'"));
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000000-ziv.txt")), "kept");
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000001-ziv.txt")), "next");
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000001.meta")).substr(19), "\n4\n");
}

// Files still queued when the collection goes are not written into a folder that is gone.
TEST_F(TraceCollection, DestroyingLosesTheMemoryFileAndRemovesTheFolder) {
  fWriter.setWriteDelayForTesting(std::chrono::milliseconds(30));
  ZIVTraceFileCollection& c = make(0);
  fileOf(c, "written");
  fileOf(c, "queued");
  c.write("in memory", 9);
  fCollection.reset();
  EXPECT_FALSE(exists("/t/ZIV.scratch"));
  settle();
  EXPECT_FALSE(exists("/t/ZIV.scratch"));
  EXPECT_TRUE(exists("/t"));
}

TEST_F(TraceCollection, BrokenInvariantsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZIVTraceFileCollection& c = make(0);
  std::string tooMuch(kCapacity + 1, 'x');
  EXPECT_DEATH(c.write(tooMuch.data(), static_cast<uint32_t>(tooMuch.size())),
               "Assertion failure: \\( \\(unsigned\\)ret == amount \\)");
  EXPECT_DEATH(c.moveTo("/t/moved"), "Assertion failure: \\( path\\[path.length\\(\\) - 1\\] == '/' \\)");
  EXPECT_DEATH(c.openMemoryFile(), "Assertion failure: \\( fMemoryFile == __null \\)");
}

// With a slow writer the files are still queued when moveTo starts; it must not rename the
// folder before each of them (and the memory file) is on disk.
TEST_F(TraceCollection, MoveToTakesEveryDataFileEvenWhileTheWriterLags) {
  fWriter.setWriteDelayForTesting(std::chrono::milliseconds(40));
  ZIVTraceFileCollection& c = make(0);
  for (const char* text : {"a", "b", "c"}) fileOf(c, text);
  c.write("d", 1);
  EXPECT_TRUE(c.moveTo("/t/ZIV.snapshot/"));
  EXPECT_EQ(list("/t/ZIV.snapshot"), (std::vector<std::string>{"0x00000000-ziv.txt", "0x00000001-ziv.txt",
                                                              "0x00000002-ziv.txt", "0x00000003-ziv.txt"}));
  EXPECT_EQ(readFile(host("/t/ZIV.snapshot/0x00000003-ziv.txt")), "d");
  EXPECT_EQ(c.getCurrentIndex(), 0u);
  EXPECT_TRUE(list("/t/ZIV.scratch").empty());
  EXPECT_EQ(modeOf("/t/ZIV.scratch"), 0750u);
  // The fresh collection goes on working in its own folder.
  fileOf(c, "next");
  settle();
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000000-ziv.txt")), "next");
}

TEST_F(TraceCollection, MoveToOntoANonEmptyFolderFailsAndRestartsInPlace) {
  std::filesystem::create_directories(host("/t/taken"));
  writeFile(host("/t/taken/other.txt"), "someone else's");
  ZIVTraceFileCollection& c = make(0);
  fileOf(c, "first");
  c.write("second", 6);
  EXPECT_FALSE(c.moveTo("/t/taken/"));
  EXPECT_TRUE(waitForLines("File Error:", 2));
  EXPECT_EQ(linesWith("File Error: 'Failed to rename /t/ZIV.scratch/ to /t/taken/, err = Directory not empty (39)\n'")
                .size(),
            1u);
  EXPECT_EQ(linesWith("File Error: 'Failed to rename '/t/ZIV.scratch/' to /t/taken/\n'").size(), 1u);
  EXPECT_EQ(c.getCurrentIndex(), 0u);
  EXPECT_EQ(list("/t/ZIV.scratch"), (std::vector<std::string>{"0x00000000-ziv.txt", "0x00000001-ziv.txt"}));
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000001-ziv.txt")), "second");
  EXPECT_EQ(list("/t/taken"), std::vector<std::string>{"other.txt"});
  settle();
  EXPECT_EQ(linesWith("File Error:").size(), 2u);
}

class TraceCollectionFinalize : public TraceCollection {
 protected:
  // Three files "aaa", "bbb", "ccc" moved to /t/moved/.
  ZIVTraceFileCollection& moveThree(bool writeMeta) {
    ZIVTraceFileCollection& c = make(0, writeMeta);
    fileOf(c, "aaa");
    fileOf(c, "bbb");
    c.write("ccc", 3);
    EXPECT_TRUE(c.moveTo("/t/moved/"));
    return c;
  }
  const std::string kData[3] = {"/t/moved/0x00000000-ziv.txt", "/t/moved/0x00000001-ziv.txt",
                                "/t/moved/0x00000002-ziv.txt"};
};

TEST_F(TraceCollectionFinalize, JoiningPutsTheFilesInIndexOrderAndRemovesThem) {
  ZIVTraceFileCollection& c = moveThree(false);
  EXPECT_TRUE(c.finalize("/t/moved/", "ignored header", "snapshot"));
  EXPECT_EQ(readFile(host("/t/moved/snapshot")), "aaabbbccc");
  EXPECT_EQ(list("/t/moved"), std::vector<std::string>{"snapshot"});
  EXPECT_EQ(modeOf("/t/moved/snapshot"), 0644u);
}

// A join that cannot go on must say so: the dump would otherwise silently lack its history.
TEST_F(TraceCollectionFinalize, AMissingDataFileFailsTheJoin) {
  ZIVTraceFileCollection& c = moveThree(false);
  ASSERT_EQ(::unlink(host(kData[1]).c_str()), 0);
  EXPECT_FALSE(c.finalize("/t/moved/", "", "snapshot"));
  EXPECT_EQ(readFile(host("/t/moved/snapshot")), "aaa");
}

TEST_F(TraceCollectionFinalize, AJoinedFileThatCannotBeWrittenFailsTheJoin) {
  ZIVTraceFileCollection& c = moveThree(false);
  ASSERT_EQ(::symlink("/dev/full", host("/t/moved/snapshot").c_str()), 0);
  EXPECT_FALSE(c.finalize("/t/moved/", "", "snapshot"));
  EXPECT_TRUE(waitForLines(
      "File Error: 'Failed to append '/t/moved/0x00000000-ziv.txt' to '/t/moved/snapshot'\n'"));
}

TEST_F(TraceCollectionFinalize, AnUnreadableDataFileFailsTheJoinWithoutStoppingTheDaemon) {
  ZIVTraceFileCollection& c = moveThree(false);
  ASSERT_EQ(::unlink(host(kData[1]).c_str()), 0);
  std::filesystem::create_directories(host(kData[1]));
  EXPECT_FALSE(c.finalize("/t/moved/", "", "snapshot"));
  EXPECT_TRUE(waitForLines("File Error: 'Failed to read /t/moved/0x00000001-ziv.txt, err = Is a directory (21)\n'"));
  EXPECT_EQ(readFile(host("/t/moved/snapshot")), "aaaccc");
}

TEST_F(TraceCollectionFinalize, DescribingWritesTheInfoFileAndOpensTheDataFilesToReaders) {
  ZIVTraceFileCollection& c = moveThree(true);
  std::string stamps[3];
  for (int i = 0; i < 3; ++i) {
    const std::string meta = readFile(host("/t/moved/" + ZIVTraceFileCollection::metaFileName(i)));
    stamps[i] = meta.substr(0, meta.find('\n'));
    EXPECT_EQ(meta.substr(meta.find('\n')), "\n3\n");
  }
  ASSERT_EQ(::chmod(host(kData[0]).c_str(), 0600), 0);
  EXPECT_TRUE(c.finalize("/t/moved/", "Header line\n", ""));
  EXPECT_EQ(readFile(host("/t/moved/info.txt")),
            "Header line\n"
            "File: 0x00000000-ziv.txt\nStarting From: " + stamps[0] + "\nSize (Bytes): 3\n"
            "File: 0x00000001-ziv.txt\nStarting From: " + stamps[1] + "\nSize (Bytes): 3\n"
            "File: 0x00000002-ziv.txt\nStarting From: " + stamps[2] + "\nSize (Bytes): 3\n");
  EXPECT_EQ(list("/t/moved"), (std::vector<std::string>{"0x00000000-ziv.txt", "0x00000001-ziv.txt",
                                                       "0x00000002-ziv.txt", "info.txt"}));
  for (const std::string& data : kData) EXPECT_EQ(modeOf(data), 0644u) << data;
}

TEST_F(TraceCollectionFinalize, AMissingMetaFileFailsTheDescription) {
  ZIVTraceFileCollection& c = moveThree(true);
  ASSERT_EQ(::unlink(host("/t/moved/0x00000001.meta").c_str()), 0);
  EXPECT_FALSE(c.finalize("/t/moved/", "H\n", ""));
  EXPECT_TRUE(waitForLines("File Error: 'File /t/moved/0x00000001.meta appears to have disappeared\n'"));
  const std::string info = readFile(host("/t/moved/info.txt"));
  EXPECT_EQ(info.rfind("H\nFile: 0x00000000-ziv.txt\n", 0), 0u) << info;
  EXPECT_EQ(info.find("0x00000002"), std::string::npos) << info;
}

// Retiring the oldest file while the writer still holds it must take it out of the queue; a
// removal from disk would fail and the file would appear afterwards, past the limit.
TEST_F(TraceCollection, FilesRetiredWhileQueuedNeverReachTheDisk) {
  fWriter.setWriteDelayForTesting(std::chrono::milliseconds(20));
  ZIVTraceFileCollection& c = make(2);
  for (int i = 0; i < 6; ++i) fileOf(c, "file " + std::to_string(i));
  settle();
  EXPECT_EQ(list("/t/ZIV.scratch"), std::vector<std::string>{"0x00000005-ziv.txt"});
  EXPECT_EQ(readFile(host("/t/ZIV.scratch/0x00000005-ziv.txt")), "file 5");
  EXPECT_EQ(c.getCurrentIndex(), 6u);
  EXPECT_TRUE(linesWith("Failed to remove").empty());
}

}  // namespace
