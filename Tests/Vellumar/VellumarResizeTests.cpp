// The resize request against the real program: which path serves which input (read from the
// service's level-10 lines), and what the output is, as vipsheader, exiftool and stat see it.

#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Tests/Vellumar/VellumarService.h"

namespace vellumartest {
namespace {

// These are pieces of the service's own log lines, and the tests tell the paths apart by finding
// or counting them. A change of wording in the service has to be made here too.
constexpr const char* kLinked = "input size is same or smaller than requested maximumPixel, returning the input file directly";
constexpr const char* kSoftware = "using software";
constexpr const char* kWholeImage = "using VorlaneJPEG";
constexpr const char* kHardware = "using hardware";

// Baseline with 4:2:0 chroma, as every output must be.
void expectBaseline420(const std::string& hostPath) {
  EXPECT_TRUE(isBaseline(wdtest::readFile(hostPath))) << hostPath;
  // exiftool reports the sampling factors as "2 2" when chroma is halved both across and down,
  // which is 4:2:0.
  EXPECT_EQ(exif(hostPath).value("YCbCrSubSampling", std::string()), "2 2") << hostPath;
}

// An RGB profile with the primaries of Adobe RGB (1998).
std::string adobeRGBProfile() {
  cmsCIExyY white;
  // 6504 K is the colour temperature of the D65 white point.
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
  // One curve serves all three channels. The profile takes its own copy, so the curve can be freed
  // once, right after the profile is made.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Adobe RGB (1998) compatible");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  // The first save has no buffer and only reports the size needed; the second fills a string of
  // that size.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Each test starts the service itself, because the flags given to it decide which paths can run.
// `host` may be called only after that.
class VellumarResizeTests : public ::testing::Test {
 protected:
  std::string host(const std::string& devicePath) const { return fService->root()(devicePath); }
  std::unique_ptr<VellumarService> fService;
};

// 4000 × 3000 is exactly the maximum of 12000000, so this also pins the limit itself: an equal
// size still counts as fitting.
TEST_F(VellumarResizeTests, AJPEGThatFitsIsLinkedWhateverTheOrientationUnlessSRGBIsAsked) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/in.jpg"), 4000, 3000);
  setExif(host("/img/in.jpg"), {"-Orientation#=6", "-Make=TestMake"});
  const struct stat source = statOf(host("/img/in.jpg"));

  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/plain.jpg", 12000000, false).contains("error"));
  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/baked.jpg", 12000000, true).contains("error"));
  // Waits for the line twice, once for each of the two requests.
  ASSERT_TRUE(fService->waitForLog(kLinked, 2));
  for (const char* out : {"/img/plain.jpg", "/img/baked.jpg"}) {
    // Equal inode numbers show a hard link to the source and not a copy with the same bytes.
    EXPECT_EQ(statOf(host(out)).st_ino, source.st_ino) << out;
  }
  // The source's own name and the two outputs make three.
  EXPECT_EQ(statOf(host("/img/in.jpg")).st_nlink, 3u);

  // Nothing is replaced by a link: the file manager's own error, with the URL as given.
  vemo::dict again = fService->resize("/img/in.jpg", "/img/plain.jpg", 12000000, false);
  EXPECT_EQ(again.getString("url"), "file:///img/plain.jpg");
  EXPECT_EQ(again.getDict("error").getString("domain"), "posix");
  // 17 is EEXIST: the name was taken by the first request.
  EXPECT_EQ(again.getDict("error").getInt64("code"), 17);
  EXPECT_FALSE(again.getDict("error").contains("userInfo"));

  // Asking for sRGB needs a new encoding, so the same input at the same maximum is no longer
  // linked. The target in the log is width and height joined by a dot, each with six decimals:
  // 4000 by 3000.
  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/srgb.jpg", 12000000, false, true).contains("error"));
  ASSERT_TRUE(fService->waitForLog("to file:///img/srgb.jpg with target size 4000.000000.3000.000000 using software"));
  EXPECT_NE(statOf(host("/img/srgb.jpg")).st_ino, source.st_ino);
  const Header h = header(host("/img/srgb.jpg"));
  EXPECT_EQ(h.width, 4000);
  EXPECT_EQ(h.height, 3000);
  EXPECT_NE(exif(host("/img/srgb.jpg")).value("ProfileDescription", std::string()).find("sRGB"), std::string::npos);
  expectBaseline420(host("/img/srgb.jpg"));
}

// The picture has 15000000 pixels and may keep 3000000, a fifth, so each side shrinks by the
// square root of 0.2, about 0.447. That gives 2236 × 1342, and turned upright 1342 × 2236. Two
// steps share the work: the whole-image path writes a temporary file, and the software path makes
// the output from it.
TEST_F(VellumarResizeTests, AVeryLargeJPEGToTurnUprightGoesThroughATemporaryFileThenTheSoftwarePath) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/big.jpg"), 5000, 3000);
  setExif(host("/img/big.jpg"), {"-Orientation#=6", "-Make=TestMake"});
  vemo::dict reply = fService->resize("/img/big.jpg", "/img/out.jpg", 3000000, true);
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  // The temporary step logs another destination, so this matches only the step that writes the
  // output. The log is copied after that, when the earlier step's line is in it too.
  ASSERT_TRUE(fService->waitForLog("to file:///img/out.jpg with target size"));
  const std::string log = fService->log();
  const size_t whole = log.find(kWholeImage);
  ASSERT_NE(whole, std::string::npos) << log;
  // Cuts out the whole line around the match. On the log's first line there is no newline before
  // it, and the unsigned arithmetic wraps round to start 0 and a length up to the line's end.
  const std::string wholeLine = log.substr(log.rfind('\n', whole) + 1, log.find('\n', whole) - log.rfind('\n', whole) - 1);
  // The temporary file is named by its full path on the host, under the test's root, while the
  // request's own URLs are relative to that root.
  EXPECT_NE(wholeLine.find(" to file://" + host("/tmp/")), std::string::npos) << wholeLine;
  EXPECT_NE(wholeLine.find(".JPG with target size"), std::string::npos) << wholeLine;
  EXPECT_GT(log.find(kSoftware, whole), whole) << log;

  const Header h = header(host("/img/out.jpg"));
  EXPECT_EQ(h.width, 1342);
  EXPECT_EQ(h.height, 2236);
  const auto tags = exif(host("/img/out.jpg"));
  // The pixels are upright now; a tag left behind would make viewers turn them a second time.
  EXPECT_FALSE(tags.contains("Orientation")) << tags.dump();
  EXPECT_EQ(tags.value("Make", std::string()), "TestMake");
  EXPECT_TRUE(std::filesystem::is_empty(host("/tmp")));  // made by the service, empty again
  expectBaseline420(host("/img/out.jpg"));
}

// It has the size and maximum of the test before, but orientation 1 leaves nothing to turn, so one
// step is enough and no software line may appear. The fractions in the log are the unrounded
// target: 2236.07 by 1341.64, written as 2236 × 1342.
TEST_F(VellumarResizeTests, AVeryLargeUprightJPEGIsWrittenStraightByTheWholeImagePathAtQuality94) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/big.jpg"), 5000, 3000);
  setExif(host("/img/big.jpg"), {"-Orientation#=1", "-Make=TestMake"});
  EXPECT_FALSE(fService->resize("/img/big.jpg", "/img/out.jpg", 3000000, true).contains("error"));
  ASSERT_TRUE(fService->waitForLog("to file:///img/out.jpg with target size 2236.067871.1341.640747 using VorlaneJPEG"));
  EXPECT_EQ(wdtest::countOf(fService->log(), kSoftware), 0u) << fService->log();
  const Header h = header(host("/img/out.jpg"));
  EXPECT_EQ(h.width, 2236);
  EXPECT_EQ(h.height, 1342);
  const auto tags = exif(host("/img/out.jpg"));
  EXPECT_EQ(tags.value("Make", std::string()), "TestMake");
  // Unlike a baked-in turn, this path keeps the tag, and 1 still describes the pixels correctly.
  EXPECT_EQ(tags.value("Orientation", 0), 1);
  EXPECT_EQ(quantisationTables(wdtest::readFile(host("/img/out.jpg"))), referenceTables(fService->root(), "94"));
  expectBaseline420(host("/img/out.jpg"));
}

// Linking is for JPEGs alone, so even an input that fits is encoded. The large PNG has 6000000
// pixels and may keep a quarter, which halves its sides to 1500 × 1000.
TEST_F(VellumarResizeTests, OtherTypesAlwaysBecomeAJPEGThroughTheSoftwarePath) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/small.png"), 300, 200);
  makeImage(host("/img/large.png"), 3000, 2000);
  std::filesystem::copy_file(std::string(WD_VELLUMAR_FIXTURES) + "/page-200x100.pdf", host("/img/page.pdf"));
  const struct {
    const char* from;
    int64_t maximum;
    int width, height;
  } kCases[] = {
      {"/img/small.png", 1000000, 300, 200},  // fits, yet is no JPEG: converted, not linked
      {"/img/large.png", 1500000, 1500, 1000},
      {"/img/page.pdf", 1000000, 200, 100},  // rasterised at 72 dots per inch
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string out = "/img/out" + std::to_string(n++) + ".jpg";
    vemo::dict reply = fService->resize(c.from, out, c.maximum, false);
    EXPECT_FALSE(reply.contains("error")) << c.from << ": " << reply.description();
    // Waiting for each output's line here means that all three are in the log when the lines are
    // counted below.
    ASSERT_TRUE(fService->waitForLog("to file://" + out + " with target size")) << c.from;
    const Header h = header(host(out));
    EXPECT_EQ(h.loader, "jpegload") << c.from;
    EXPECT_EQ(h.width, c.width) << c.from;
    EXPECT_EQ(h.height, c.height) << c.from;
    // A different inode rules out a link to the source.
    EXPECT_NE(statOf(host(out)).st_ino, statOf(host(c.from)).st_ino);
    expectBaseline420(host(out));
  }
  EXPECT_EQ(wdtest::countOf(fService->log(), kLinked), 0u);
  EXPECT_EQ(wdtest::countOf(fService->log(), kSoftware), 3u);
  EXPECT_EQ(wdtest::countOf(fService->log(), kWholeImage), 0u);
}

// 480000 is a quarter of 1600 × 1200, so the sides are halved. Without baking, the pixels stay 800
// × 600 and the tag 6 still tells viewers to turn them; with baking, the pixels become 600 × 800
// and the tag has to go.
TEST_F(VellumarResizeTests, TheSoftwarePathBakesTheOrientationInOnlyWhenAsked) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/in.jpg"), 1600, 1200);
  setExif(host("/img/in.jpg"), {"-Orientation#=6", "-Make=TestMake"});
  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/kept.jpg", 480000, false).contains("error"));
  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/baked.jpg", 480000, true).contains("error"));

  const Header kept = header(host("/img/kept.jpg"));
  EXPECT_EQ(kept.width, 800);
  EXPECT_EQ(kept.height, 600);
  EXPECT_EQ(exif(host("/img/kept.jpg")).value("Orientation", 0), 6);
  const Header baked = header(host("/img/baked.jpg"));
  EXPECT_EQ(baked.width, 600);
  EXPECT_EQ(baked.height, 800);
  const auto tags = exif(host("/img/baked.jpg"));
  EXPECT_FALSE(tags.contains("Orientation")) << tags.dump();
  EXPECT_EQ(tags.value("Make", std::string()), "TestMake");
  // Not in IFD0 either, where the tag lives.
  const std::string ifd0 = run({"/usr/bin/exiftool", "-IFD0:Orientation", host("/img/baked.jpg")});
  // exiftool prints nothing for a tag that the file doesn't have.
  EXPECT_EQ(ifd0, "");
  EXPECT_EQ(quantisationTables(wdtest::readFile(host("/img/baked.jpg"))), referenceTables(fService->root(), "75"));
  expectBaseline420(host("/img/kept.jpg"));
  expectBaseline420(host("/img/baked.jpg"));
}

// The counts of hardware lines run on through the whole test: 1 after the plain request, still 1
// after the one with the sRGB flag, 2 after the Adobe RGB picture, which is tried and declined,
// and still 2 after the turned one. Adding or moving a request changes them.
TEST_F(VellumarResizeTests, TheHardwareCoderServesSRGBJPEGsAndDeclinesTheRest) {
  fService = std::make_unique<VellumarService>(kLogEverything | kHardwareEncode);
  makeImage(host("/img/srgb.jpg"), 2000, 1500);
  setExif(host("/img/srgb.jpg"), {"-Orientation#=1", "-Make=TestMake"});
  makeImage(host("/img/adobe.jpg"), 2000, 1500, adobeRGBProfile());
  makeImage(host("/img/turned.jpg"), 2000, 1500);
  setExif(host("/img/turned.jpg"), {"-Orientation#=6"});

  EXPECT_FALSE(fService->resize("/img/srgb.jpg", "/img/hw.jpg", 750000, false).contains("error"));
  // 750000 is a quarter of 2000 × 1500, hence the output of 1000 × 750.
  ASSERT_TRUE(fService->waitForLog("Resizing image at file:///img/srgb.jpg to file:///img/hw.jpg with maximum pixel count 750000 using hardware"));
  ASSERT_TRUE(fService->waitForLog("Generating thumbnails from JPEG data using input size 2000.000000.1500.000000 output size 1000.000000.750.000000"));
  const Header h = header(host("/img/hw.jpg"));
  EXPECT_EQ(h.width, 1000);
  EXPECT_EQ(h.height, 750);
  const auto tags = exif(host("/img/hw.jpg"));
  EXPECT_EQ(tags.value("Make", std::string()), "TestMake");
  // This path drops the tag even when it was 1, where the software path above kept it.
  EXPECT_FALSE(tags.contains("Orientation")) << tags.dump();
  EXPECT_EQ(quantisationTables(wdtest::readFile(host("/img/hw.jpg"))), referenceTables(fService->root(), "90"));
  expectBaseline420(host("/img/hw.jpg"));
  EXPECT_EQ(wdtest::countOf(fService->log(), kSoftware), 0u);

  // With the sRGB flag the coder is never tried.
  EXPECT_FALSE(fService->resize("/img/srgb.jpg", "/img/shared.jpg", 750000, false, true).contains("error"));
  ASSERT_TRUE(fService->waitForLog("to file:///img/shared.jpg with target size 1000.000000.750.000000 using software"));
  EXPECT_EQ(wdtest::countOf(fService->log(), kHardware), 1u);

  // Another colour space: declined without an error, then the software path.
  EXPECT_FALSE(fService->resize("/img/adobe.jpg", "/img/adobe-out.jpg", 750000, false).contains("error"));
  // The "(null)" stands where an error would be printed: the coder declined the picture without
  // giving one, and the client sees a plain success from the software path.
  ASSERT_TRUE(fService->waitForLog("Failed to resize image using HW from file:///img/adobe.jpg to file:///img/adobe-out.jpg. Error: (null)"));
  ASSERT_TRUE(fService->waitForLog("to file:///img/adobe-out.jpg with target size 1000.000000.750.000000 using software"));

  // The coder always turns the pixels upright: a request that keeps the orientation skips it.
  EXPECT_FALSE(fService->resize("/img/turned.jpg", "/img/turned-out.jpg", 750000, false).contains("error"));
  ASSERT_TRUE(fService->waitForLog("to file:///img/turned-out.jpg with target size 1000.000000.750.000000 using software"));
  EXPECT_EQ(wdtest::countOf(fService->log(), kHardware), 2u);
  // The tag is still 6 and the width still the longer side, so the pixels were not turned.
  EXPECT_EQ(exif(host("/img/turned-out.jpg")).value("Orientation", 0), 6);
  EXPECT_EQ(header(host("/img/turned-out.jpg")).width, 1000);
}

// Code 0 stands for a source that isn't found, code 1 for one that can't be read as a picture, and
// code 2 for an output that can't be written. A source URL that isn't a file URL ends like a
// missing file. Whatever fails, the reply repeats the destination URL unchanged.
TEST_F(VellumarResizeTests, FailuresReplyTheirErrorWithTheDestinationAsGiven) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  wdtest::writeFile(host("/img/a.jpg"), "this is text, not a picture\n");
  // With 120000 pixels this is above the maximum of 100000 used below, so it can't simply be
  // linked and the write has to be tried. The factor is the square root of 100000 / 120000, about
  // 0.913, which gives the 365.148 by 273.861 in the expected log line.
  makeImage(host("/img/in.jpg"), 400, 300);
  const struct {
    const char* source;
    const char* destination;
    int64_t code;
    const char* description;  // null: no user info
  } kCases[] = {
      {"file:///img/missing.jpg", "file:///img/out1.jpg", 0, "Input file does not exist"},
      {"http://example.invalid/img/in.jpg", "file:///img/out2.jpg", 0, "Input file does not exist"},
      {"file:///img/a.jpg", "file:///img/out3.jpg", 1, "unable to create image source from file:///img/a.jpg"},
      {"file:///img/in.jpg", "file:///img/no/such/folder/out.jpg", 2, nullptr},
      {"file:///img/in.jpg", "ftp://example.invalid/out.jpg", 2, nullptr},
  };
  vemo::connection client = fService->connect();
  for (const auto& c : kCases) {
    vemo::dict reply =
        fService->call(client, kResize, nlohmann::json::array({c.source, c.destination, 100000, false, false}).dump());
    EXPECT_EQ(reply.getString("url"), c.destination) << c.source;
    vemo::dict error = reply.getDict("error");
    EXPECT_EQ(error.getString("domain"), "OrlithErrorDomain") << c.source;
    // The default of -1 keeps a missing code apart from the real code 0.
    EXPECT_EQ(error.getInt64("code", -1), c.code) << c.source;
    if (c.description) {
      EXPECT_EQ(error.getDict("userInfo").getString("description"), c.description) << c.source;
    } else {
      EXPECT_FALSE(error.contains("userInfo")) << c.source << ": " << error.description();
    }
  }
  ASSERT_TRUE(fService->waitForLog(
      "[F] orlith: remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:convertToSRGB:reply: "
      "Failed to resize image using SW from file:///img/in.jpg to file:///img/no/such/folder/out.jpg (target size: "
      "365.148376.273.861298). Error: OrlithErrorDomain 2"));
  EXPECT_FALSE(std::filesystem::exists(host("/img/out1.jpg")));
  EXPECT_FALSE(std::filesystem::exists(host("/img/out3.jpg")));

  // The four-argument form ends the same way.
  vemo::dict reply = fService->call(client, kResizeWithoutSRGB, R"(["file:///img/missing.jpg", "file:///x.jpg", 1, true])");
  EXPECT_EQ(reply.getString("url"), "file:///x.jpg");
  EXPECT_EQ(reply.getDict("error").getInt64("code", -1), 0);
}

// The output name starts as a symbolic link to a text file. Writing through the link would destroy
// that file, so the test checks both that the picture arrived and that the text survived.
TEST_F(VellumarResizeTests, ALinkAtTheDestinationIsReplacedNotFollowed) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeImage(host("/img/in.jpg"), 800, 600);
  wdtest::writeFile(host("/img/precious.txt"), "keep me\n");
  std::filesystem::create_symlink("precious.txt", host("/img/out.jpg"));
  // 120000 is a quarter of 800 × 600, so the picture is encoded anew at 400 × 300. An input that
  // fitted would be hard-linked instead, and that refuses a name already taken.
  EXPECT_FALSE(fService->resize("/img/in.jpg", "/img/out.jpg", 120000, false).contains("error"));
  EXPECT_TRUE(S_ISREG(statOf(host("/img/out.jpg")).st_mode));
  EXPECT_EQ(header(host("/img/out.jpg")).width, 400);
  EXPECT_EQ(wdtest::readFile(host("/img/precious.txt")), "keep me\n");
  // Nothing of the write is left beside it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(host("/img"))) {
    (void)e;
    ++entries;
  }
  // The three are the source, the text file and the output; a temporary file left in the folder
  // would be a fourth.
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace vellumartest
