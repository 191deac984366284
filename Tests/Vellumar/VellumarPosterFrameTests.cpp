// The poster frame request against the real program, on videos made here by ffmpeg's lavfi
// sources and checked with vipsheader, ffprobe and ffmpeg's own first frame; the display size of
// a video asset in-process.

#include <vips/vips.h>

#include <filesystem>

#include "Tests/Vellumar/VellumarService.h"
#include "Vellumar/DerivativeUtilities.h"

namespace vellumartest {
namespace {

// The arguments before the reply travel in the order of this name: source URL, maximum pixel
// count, destination URL. `poster` builds its JSON array in that order, so the two must change
// together.
constexpr const char* kPosterFrame = "remoteGeneratePosterFrameForVideoAtURL:maximumPixelCount:destinationURL:reply:";

// A one-second test picture of `size` ("640x360") as H.264 in the container of the path's name.
void makeVideo(const std::string& hostPath, const std::string& size, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30:duration=1"};
  // ffmpeg reads options that stand after the input and before the output path as output options.
  // `extra` has to land in that gap to set a format, a filter or a muxer flag on the written file.
  args.insert(args.end(), extra.begin(), extra.end());
  for (const char* a : {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}) args.push_back(a);
  args.push_back(hostPath);
  ffmpeg(args);
}

// The same video with a display matrix of `degrees`, as ffprobe reads it back.
void makeRotated(const std::string& from, const std::string& to, int degrees) {
  // The streams are copied, not encoded again, so both files hold the same coded frames and differ
  // only in how the container says to turn them.
  ffmpeg({"-i", from, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(degrees), to});
  const auto streams = probe(to)["streams"];
  ASSERT_FALSE(streams.empty());
  // An ffmpeg that ignored the rotate tag would still write a playable file, and the tests would
  // then measure an unturned video. A failed ASSERT leaves only this helper; the calling test runs
  // on, with the failure recorded.
  bool tagged = false;
  for (const auto& side : streams[0].value("side_data_list", nlohmann::json::array())) {
    if (side.contains("rotation")) tagged = true;
  }
  ASSERT_TRUE(tagged) << streams.dump();
}

// The mean absolute difference per sample of two images of the same size.
double meanDifference(const std::string& a, const std::string& b) {
  initializeVips();
  VipsImage* x = vips_image_new_from_file(a.c_str(), nullptr);
  VipsImage* y = vips_image_new_from_file(b.c_str(), nullptr);
  VipsImage* diff = nullptr;
  VipsImage* absolute = nullptr;
  // This is the largest difference two 8-bit samples can have, so an image that can't be read
  // counts as far off instead of as equal.
  double mean = 255;
  // Subtracting 8-bit images gives a signed result, and the absolute value keeps brighter and
  // darker samples from cancelling out in the mean.
  if (x && y && vips_subtract(x, y, &diff, nullptr) == 0 && vips_abs(diff, &absolute, nullptr) == 0) {
    vips_avg(absolute, &mean, nullptr);
  }
  // Images that an earlier failure kept from being made are still null here and are skipped.
  for (VipsImage* i : {x, y, diff, absolute}) {
    if (i) g_object_unref(i);
  }
  return mean;
}

// Each test creates `fService` first, since `host` and `poster` both dereference it. Members are
// destroyed in reverse order, so the client connection goes before the service it talks to.
class VellumarPosterFrameTests : public ::testing::Test {
 protected:
  std::string host(const std::string& devicePath) const { return fService->root()(devicePath); }
  vemo::dict poster(const std::string& from, int64_t maximum, const std::string& to) {
    // The connection is made on the first request and reused by the later ones of the same test.
    if (!fClient) fClient = fService->connect();
    return fService->call(fClient, kPosterFrame, nlohmann::json::array({from, maximum, to}).dump());
  }
  std::unique_ptr<VellumarService> fService;
  vemo::connection fClient;
};

// Three requests cover a maximum that just fits, no maximum, and a turned video that must shrink.
// The last one is also compared by content, because its size alone can't tell a quarter turn to
// the left from one to the right.
TEST_F(VellumarPosterFrameTests, TheFirstFrameIsWrittenUprightWithinTheMaximumAtQuality90) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeVideo(host("/img/in.mov"), "640x360");
  makeRotated(host("/img/in.mov"), host("/img/turned.mov"), 90);

  // 230400 is exactly 640 × 360, so the frame keeps its full size at the limit.
  vemo::dict reply = poster("file:///img/in.mov", 230400, "file:///img/in.jpg");
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  EXPECT_EQ(reply.getString("url"), "file:///img/in.jpg");
  Header h = header(host("/img/in.jpg"));
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 360);
  EXPECT_EQ(h.loader, "jpegload");
  // The quantisation tables of a JPEG follow from its quality setting, so equal tables show the
  // quality without comparing pixels.
  EXPECT_EQ(quantisationTables(wdtest::readFile(host("/img/in.jpg"))), referenceTables(fService->root(), "90"));
  ASSERT_TRUE(fService->waitForLog(
      "Generating poster frame for video at file:///img/in.mov to file:///img/in.jpg with maximum pixel count 230400"));

  // A count of 0 gives a target of 0 × 0, which limits nothing.
  reply = poster("file:///img/in.mov", 0, "file:///img/whole.jpg");
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  EXPECT_EQ(header(host("/img/whole.jpg")).width, 640);

  // 57600 is a quarter of 230400, so each side is halved: 640 × 360 becomes 320 × 180, and the
  // quarter turn makes it 180 × 320.
  reply = poster("file:///img/turned.mov", 57600, "file:///img/turned.jpg");
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  h = header(host("/img/turned.jpg"));
  EXPECT_EQ(h.width, 180);
  EXPECT_EQ(h.height, 320);

  // ffmpeg applies the rotation on its command line: its first frame, scaled alike, is the reference.
  ffmpeg({"-i", host("/img/turned.mov"), "-frames:v", "1", "-vf", "scale=180:320", host("/img/reference.png")});
  ASSERT_EQ(header(host("/img/reference.png")).width, 180);
  // The bound leaves room for JPEG loss and for two different scalers.
  EXPECT_LT(meanDifference(host("/img/turned.jpg"), host("/img/reference.png")), 12.0);
  // Turned the other way, or not at all, it would be far off.
  makeRotated(host("/img/in.mov"), host("/img/other.mov"), 270);
  // A turn of 270 degrees also gives 180 × 320, so only the picture's content can tell it from the
  // right one.
  ffmpeg({"-i", host("/img/other.mov"), "-frames:v", "1", "-vf", "scale=180:320", host("/img/wrong.png")});
  EXPECT_GT(meanDifference(host("/img/turned.jpg"), host("/img/wrong.png")), 30.0);
}

// The pixel at the centre of an image.
std::vector<double> centrePixel(const std::string& hostPath) {
  initializeVips();
  VipsImage* image = vips_image_new_from_file(hostPath.c_str(), nullptr);
  // Stays empty when the image can't be read, which the caller must check before it indexes the
  // bands.
  std::vector<double> pixel;
  double* values = nullptr;
  int n = 0;
  if (image && vips_getpoint(image, &values, &n, vips_image_get_width(image) / 2, vips_image_get_height(image) / 2,
                             nullptr) == 0) {
    // libvips allocates one double per band; they are copied out before the array is freed.
    pixel.assign(values, values + n);
    g_free(values);
  }
  if (image) g_object_unref(image);
  return pixel;
}

// Every video shows the flat colour 0xC03060, stored as YUV with a known matrix. Reading it with
// another matrix shifts the colour, so getting it back shows which matrix was used. "tagged601" is
// 720 lines high, like "untagged709", and so proves that a tag outweighs the height.
TEST_F(VellumarPosterFrameTests, TheColourMatrixIsTheStreamsOrElseChosenByItsHeight) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  const struct {
    const char* name;
    const char* size;
    const char* matrix;  // the encoder's
    std::vector<std::string> tags;
  } kCases[] = {
      {"tagged709", "1280x720", "bt709", {"-colorspace", "bt709"}},
      {"untagged709", "1280x720", "bt709", {}},
      {"untagged601", "640x360", "bt601", {}},
      {"tagged601", "1280x720", "bt601", {"-colorspace", "smpte170m"}},
      {"hdr2020", "1280x720", "bt2020", {"-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "smpte2084"}},
  };
  for (const auto& c : kCases) {
    const std::string video = "/img/" + std::string(c.name) + ".mov";
    // The scale filter does the conversion to YUV, while the case's tags only label the stream.
    // That is how "untagged709" can hold BT.709 samples without saying so.
    std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("color=c=0xC03060:size=") + c.size + ":duration=1",
                                     "-vf", std::string("scale=out_color_matrix=") + c.matrix + ":out_range=tv",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"};
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    args.push_back(host(video));
    ffmpeg(args);
    const std::string out = "/img/" + std::string(c.name) + ".jpg";
    // 1280 × 720 is four times this maximum and comes out at half the width and height; in a flat
    // picture scaling leaves the centre's colour alone.
    vemo::dict reply = poster("file://" + video, 230400, "file://" + out);
    ASSERT_FALSE(reply.contains("error")) << c.name << ": " << reply.description();
    const std::vector<double> pixel = centrePixel(host(out));
    ASSERT_EQ(pixel.size(), 3u) << c.name;
    // The tolerance of 5 absorbs the rounding of limited-range YUV and of the JPEG.
    EXPECT_NEAR(pixel[0], 0xC0, 5) << c.name;
    EXPECT_NEAR(pixel[1], 0x30, 5) << c.name;
    EXPECT_NEAR(pixel[2], 0x60, 5) << c.name;
  }
}

// The inputs fail at successive stages: no file, no readable container, no duration, no picture
// size, no frame, and finally no place to write to.
TEST_F(VellumarPosterFrameTests, FailuresReplyWithoutAURL) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  wdtest::writeFile(host("/img/text.mov"), "hello, this is not a video at all\n");
  // A bare H.264 stream has no container to state its duration.
  makeVideo(host("/img/raw.h264"), "320x240", {"-f", "h264"});
  // Sound alone has a duration but no picture, so it gets past the duration check and fails on the
  // dimensions.
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", host("/img/audio.m4a")});
  // With faststart the movie box comes before the media data, so the file can be cut between the
  // two.
  makeVideo(host("/img/fast.mov"), "320x240", {"-movflags", "+faststart"});
  makeVideo(host("/img/good.mov"), "320x240");
  // Cut right after the movie box: the asset reads, but no frame is there.
  const std::string fast = wdtest::readFile(host("/img/fast.mov"));
  const auto boxes = topLevelBoxes(fast);
  size_t cut = 0;
  for (const Box& b : boxes) {
    if (b.type == "moov") cut = b.offset + b.size;
  }
  // A cut of 0 would mean that no movie box was found; a cut at the file's end would remove
  // nothing and leave a playable video.
  ASSERT_GT(cut, 0u);
  ASSERT_LT(cut, fast.size());
  wdtest::writeFile(host("/img/cut.mov"), fast.substr(0, cut));

  const struct {
    const char* video;
    const char* destination;
    int64_t code;
    std::string description;  // empty: no user info
  } kCases[] = {
      {"file:///img/missing.mov", "file:///img/o1.jpg", 0, "Input file does not exist"},
      {"file:///img/text.mov", "file:///img/o2.jpg", 1, "unable to create image source from file:///img/text.mov"},
      {"file:///img/raw.h264", "file:///img/o3.jpg", 1, "invalid asset duration for "},
      {"file:///img/audio.m4a", "file:///img/o4.jpg", 1, "invalid asset dimension for "},
      {"file:///img/cut.mov", "file:///img/o5.jpg", 4, ""},
      {"file:///img/good.mov", "file:///img/no/such/folder/o6.jpg", 4, ""},
  };
  for (const auto& c : kCases) {
    vemo::dict reply = poster(c.video, 100000, c.destination);
    EXPECT_FALSE(reply.contains("url")) << c.video << ": " << reply.description();
    vemo::dict error = reply.getDict("error");
    EXPECT_EQ(error.getString("domain"), "OrlithErrorDomain") << c.video;
    // The default is -1 because 0 is a real code here, and a missing one must not pass for it.
    EXPECT_EQ(error.getInt64("code", -1), c.code) << c.video;
    if (c.description.empty()) {
      EXPECT_FALSE(error.contains("userInfo")) << c.video << ": " << error.description();
    } else {
      // The asset's own description follows the two texts that name it.
      EXPECT_EQ(error.getDict("userInfo").getString("description").rfind(c.description, 0), 0u)
          << c.video << ": " << error.description();
    }
  }
  // "o6.jpg" is left out, as its folder doesn't exist.
  for (const char* out : {"/img/o1.jpg", "/img/o2.jpg", "/img/o3.jpg", "/img/o4.jpg", "/img/o5.jpg"}) {
    EXPECT_FALSE(std::filesystem::exists(host(out))) << out;
  }
}

// A quarter turn swaps the sides, a half turn keeps them positive and in place, and a sample
// aspect of 2:1 doubles the width alone, so 320 × 240 is shown as 640 × 240.
TEST(VellumarVideoDimensions, TheTrackSizeGoesThroughItsTransformAndSampleAspect) {
  wdtest::TempRoot root;
  makeVideo(root("/plain.mov"), "640x360");
  makeRotated(root("/plain.mov"), root("/turned.mov"), 90);
  makeRotated(root("/plain.mov"), root("/upside.mov"), 180);
  makeVideo(root("/wide.mov"), "320x240", {"-vf", "setsar=2/1"});
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", root("/audio.m4a")});

  const struct {
    const char* file;
    vellumar::Size size;
  } kCases[] = {
      {"/plain.mov", {640, 360}},
      {"/turned.mov", {360, 640}},
      {"/upside.mov", {640, 360}},
      {"/wide.mov", {640, 240}},
      {"/audio.m4a", {0, 0}},
  };
  for (const auto& c : kCases) {
    auto asset = mediara::Asset::create(root(c.file));
    // Audio and a null asset both measure 0 × 0, so without this check an audio file that failed
    // to open would pass its case.
    ASSERT_TRUE(asset) << c.file;
    const vellumar::Size size = vellumar::DerivativeUtilities::dimensionsForMaAsset(asset.get());
    EXPECT_FLOAT_EQ(size.width, c.size.width) << c.file;
    EXPECT_FLOAT_EQ(size.height, c.size.height) << c.file;
  }
  EXPECT_EQ(vellumar::DerivativeUtilities::dimensionsForMaAsset(nullptr), vellumar::Size{});
  EXPECT_FALSE(mediara::Asset::create(root("/none.mov")));
}

}  // namespace
}  // namespace vellumartest
