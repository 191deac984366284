// The transcode request against the real program: videos made here by ffmpeg's lavfi sources,
// outputs read back with ffprobe and a walk of their top-level boxes.

#include <csignal>
#include <filesystem>
#include <thread>

#include "Tests/Vellumar/VellumarService.h"

namespace vellumartest {
namespace {

// Drives the transcode request end to end. Each test starts a VellumarService, makes its videos
// with ffmpeg below the service's root, sends the request and checks both the reply and what lies
// on disk. Requests carry device URLs while ffmpeg and ffprobe need host paths; host() turns a
// device path into a host path through the service's root, so fService has to be set before host()
// or transcode() is called. Several tests compare the listing of /img as a whole, so a leftover
// partial file fails them too.
constexpr const char* kTranscode =
    "remoteTranscodeVideoAtURL:withAdjustmentsPropertyList:destinationURL:presetName:outputFileType:reply:";
constexpr const char* kMOV = "video/quicktime";
constexpr const char* kM4A = "audio/mp4";
constexpr int kENOENT = -2;      // AVERROR(ENOENT)
// FFERRTAG packs the letters with the first one lowest: E is 0x45, X 0x58, I 0x49 and T 0x54,
// which gives 0x54495845, and the result is negated.
constexpr int kExit = -0x54495845;  // AVERROR_EXIT, FFERRTAG('E','X','I','T')

// A test picture with a tone, `seconds` long, H.264 and AAC in a MOV.
void makeSource(const std::string& hostPath, const std::string& size, int seconds, std::vector<std::string> extra = {},
                bool audio = true) {
  const std::string d = std::to_string(seconds);
  // At 30 frames a second one frame lasts 1/30 s, the tolerance the duration check in the preset
  // test uses.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30:duration=" + d};
  if (audio) {
    // The elements are std::string because the last one is a concatenation, and a braced list in a
    // range-for needs a single element type.
    for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"), "sine=duration=" + d}) {
      args.push_back(a);
    }
  }
  // testsrc produces RGB; without the explicit pixel format libx264 would choose a 4:4:4 profile
  // for it.
  for (const char* a : {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}) args.push_back(a);
  if (audio) args.insert(args.end(), {"-c:a", "aac"});
  // The extras stand after the inputs and before the output path, so ffmpeg reads them as output
  // options: "-f", "mpegts" there chooses the container that is written.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(hostPath);
  ffmpeg(args);
}

// A probe without "streams" gives an empty list, so callers check the size before they index.
std::vector<nlohmann::json> streamsOf(const nlohmann::json& probed, const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const auto& s : probed.value("streams", nlohmann::json::array())) {
    if (s.value("codec_type", "") == type) out.push_back(s);
  }
  return out;
}

// ffprobe writes the duration as a string, hence the string default and atof. The probe must have
// a "format" object, since operator[] on a const json does not create a missing key.
double durationOf(const nlohmann::json& probed) {
  return std::atof(probed["format"].value("duration", "0").c_str());
}

// The names in a folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator returns names in no fixed order; sorting makes the listings comparable
  // with a literal or an earlier listing.
  std::sort(names.begin(), names.end());
  return names;
}

// Members are destroyed in reverse order, so fClient is let go before the service it is connected
// to.
class VellumarTranscodeTests : public ::testing::Test {
 protected:
  std::string host(const std::string& devicePath) const { return fService->root()(devicePath); }
  // Connects on the first call and keeps that connection for later ones. It writes fClient without
  // a lock, so tests with parallel requests use transcodeOn with their own connections.
  vemo::dict transcode(const std::string& from, const std::string& adjustments, const std::string& to,
                       const std::string& preset, const std::string& type) {
    if (!fClient) fClient = fService->connect();
    return transcodeOn(fClient, from, adjustments, to, preset, type);
  }
  vemo::dict transcodeOn(const vemo::connection& client, const std::string& from, const std::string& adjustments,
                         const std::string& to, const std::string& preset, const std::string& type) {
    // The adjustments are parsed so that they travel as a nested JSON object and not as a quoted
    // string. parse() throws on malformed text, so even the invalid adjustments in the tests have
    // to be well-formed JSON. The order of the array follows the parts of the selector in
    // kTranscode.
    const std::string args = nlohmann::json::array({from, nlohmann::json::parse(adjustments), to, preset, type}).dump();
    return fService->call(client, kTranscode, args);
  }
  // A reply that carries an error of the service; its code.
  static int64_t codeOf(const vemo::dict& reply) {
    vemo::dict error = reply.getDict("error");
    EXPECT_EQ(error.getString("domain"), "OrlithErrorDomain") << reply.description();
    // The default is -1 because 0 is a real code here, the one for a missing input file.
    return error.getInt64("code", -1);
  }
  std::unique_ptr<VellumarService> fService;
  vemo::connection fClient;
};

TEST_F(VellumarTranscodeTests, APresetScalesTheVideoAndKeepsTheAudio) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.mov"), "1920x1080", 3);
  vemo::dict reply = transcode("file:///img/src.mov", "{}", "file:///img/out.mov", "Preset1280x720", kMOV);
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  EXPECT_EQ(reply.getString("url"), "file:///img/out.mov");

  const auto probed = probe(host("/img/out.mov"));
  const auto video = streamsOf(probed, "video");
  ASSERT_EQ(video.size(), 1u) << probed.dump();
  EXPECT_EQ(video[0].value("codec_name", ""), "h264");
  // The source was made with the ultrafast preset, which leaves out the tools of the High profile,
  // so this value shows that the video was encoded anew.
  EXPECT_EQ(video[0].value("profile", ""), "High");
  EXPECT_EQ(video[0].value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(video[0].value("width", 0), 1280);
  EXPECT_EQ(video[0].value("height", 0), 720);
  const auto audio = streamsOf(probed, "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].value("codec_name", ""), "aac");
  EXPECT_NEAR(durationOf(probed), durationOf(probe(host("/img/src.mov"))), 1.0 / 30);
  EXPECT_EQ(entriesOf(host("/img")), (std::vector<std::string>{"out.mov", "src.mov"}));

  // find() sees just what log() holds at that moment, so the wait for a line comes first.
  ASSERT_TRUE(fService->waitForLog("Transcoding video at file:///img/src.mov to file:///img/out.mov with adjustment "));
  EXPECT_NE(fService->log().find(" preset Preset1280x720 outputType video/quicktime"), std::string::npos);
  // The spelling is that of the service's log line and has to match it letter for letter.
  EXPECT_NE(fService->log().find("Determing compatibility of preset Preset1280x720 for MaAsset "), std::string::npos);
}

// If the export took the duration as an end time on the source's own clock, a two-second file that
// starts at 1.4 s would come out 0.6 s long, far outside the tolerance below.
TEST_F(VellumarTranscodeTests, AContainerThatStartsAfterZeroIsExportedWhole) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.ts"), "320x240", 2, {"-f", "mpegts"});
  const auto source = probe(host("/img/src.ts"));
  // Checks the premise: a source that started at zero would let the test pass without proving
  // anything.
  ASSERT_GT(std::atof(source["format"].value("start_time", "0").c_str()), 0.5) << source.dump();
  vemo::dict reply = transcode("file:///img/src.ts", "{}", "file:///img/out.mp4", "Preset640x480", "video/mp4");
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  EXPECT_NEAR(durationOf(probe(host("/img/out.mp4"))), durationOf(source), 0.1);
}

// The sizes tell the two orders apart. Cropping the coded 1280 × 720 first would give 1280 × 360,
// and 360 × 1280 once turned, instead of 720 × 640.
TEST_F(VellumarTranscodeTests, TheDisplayMatrixIsTurnedIntoThePixelsBeforeCropAndScale) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.mov"), "1280x720", 1);
  // With "-c copy" the coded pixels stay 1280 × 720 and the rotation is written as a display
  // matrix, which the export then has to apply.
  ffmpeg({"-i", host("/img/src.mov"), "-c", "copy", "-metadata:s:v:0", "rotate=90", host("/img/turned.mov")});
  // Upright the picture is 720 × 1280; the crop takes its top half, 720 × 640.
  vemo::dict reply = transcode(
      "file:///img/turned.mov",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "crop", "x": 0, "y": 0, "width": 1, "height": 0.5}]})",
      "file:///img/out.mov", "PresetHighestQuality", kMOV);
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  const auto video = streamsOf(probe(host("/img/out.mov")), "video");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].value("width", 0), 720);
  EXPECT_EQ(video[0].value("height", 0), 640);
  // A matrix left in the output would make a player turn the already upright picture a second
  // time.
  EXPECT_FALSE(video[0].contains("side_data_list")) << video[0].dump();
}

TEST_F(VellumarTranscodeTests, AdjustmentsRunBeforeThePresetAndInvalidOnesWriteNothing) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.mov"), "1920x1080", 1);
  // The expected sizes follow from 1920 × 1080. Turned, it is 1080 × 1920, and the 1280x720 preset
  // fits that as 720 × 1280, so the preset's box follows the picture's orientation. Half of each
  // side is 960 × 540, which the highest quality leaves unscaled. For 640x480 the smaller of
  // 640/1920 and 480/1080 is 1/3, which gives 640 × 360.
  const struct {
    const char* adjustments;
    const char* preset;
    int width;
    int height;
    size_t audioStreams;
  } kCases[] = {
      {R"({"formatVersion": 1, "adjustments": [{"identifier": "rotate", "degrees": 90}]})", "Preset1280x720", 720,
       1280, 1},
      {R"({"formatVersion": 1, "adjustments": [{"identifier": "crop", "x": 0, "y": 0, "width": 0.5, "height": 0.5}]})",
       "PresetHighestQuality", 960, 540, 1},
      {R"({"formatVersion": 1, "adjustments": [{"identifier": "mute"}]})", "Preset640x480", 640, 360, 0},
      {R"({"formatVersion": 1, "adjustments": [{"identifier": "exposure", "ev": 1.5}]})", "Preset640x480", 640, 360,
       1},
      {R"({"formatVersion": 1, "adjustments": []})", "Preset640x480", 640, 360, 1},
  };
  int n = 0;
  for (const auto& c : kCases) {
    // A new name for each case keeps an earlier output from being probed in place of a missing
    // one.
    const std::string out = "/img/out" + std::to_string(++n) + ".mov";
    vemo::dict reply = transcode("file:///img/src.mov", c.adjustments, "file://" + out, c.preset, kMOV);
    EXPECT_FALSE(reply.contains("error")) << c.adjustments << ": " << reply.description();
    const auto probed = probe(host(out));
    const auto video = streamsOf(probed, "video");
    ASSERT_EQ(video.size(), 1u) << c.adjustments;
    EXPECT_EQ(video[0].value("width", 0), c.width) << c.adjustments;
    EXPECT_EQ(video[0].value("height", 0), c.height) << c.adjustments;
    // Mute is expected to drop the audio track, not to keep a silent one.
    EXPECT_EQ(streamsOf(probed, "audio").size(), c.audioStreams) << c.adjustments;
  }

  // The entries cover a missing version, a 45 degree turn, an exposure of 3, a crop of zero width,
  // a number given as a string, an extra key and version 2. An empty object is accepted elsewhere
  // in these tests as no adjustments, but an object with just an unknown key is not.
  const char* kInvalid[] = {
      R"({"foo": 1})",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "rotate", "degrees": 45}]})",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "exposure", "ev": 3}]})",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "crop", "x": 0, "y": 0, "width": 0, "height": 0.5}]})",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "crop", "x": "0", "y": 0, "width": 0.5, "height": 0.5}]})",
      R"({"formatVersion": 1, "adjustments": [{"identifier": "mute", "extra": true}]})",
      R"({"formatVersion": 2, "adjustments": []})",
  };
  // Taken after the valid cases, so it already contains out1.mov to out5.mov.
  const auto before = entriesOf(host("/img"));
  for (const char* adjustments : kInvalid) {
    vemo::dict reply = transcode("file:///img/src.mov", adjustments, "file:///img/bad.mov", "Preset640x480", kMOV);
    EXPECT_FALSE(reply.contains("url")) << adjustments;
    EXPECT_EQ(codeOf(reply), 1) << adjustments;
    EXPECT_EQ(reply.getDict("error").getDict("userInfo").getString("description"), "Invalid video adjustments");
  }
  EXPECT_EQ(entriesOf(host("/img")), before);
}

TEST_F(VellumarTranscodeTests, PresetsTypesAndTracksMustFit) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.mov"), "320x240", 1);
  // The audio flag is the last parameter, so the empty list of extras has to be spelled out.
  makeSource(host("/img/silent.mov"), "320x240", 1, {}, false);

  vemo::dict reply = transcode("file:///img/src.mov", "{}", "file:///img/a.mov", "PresetAudioOnly", kMOV);
  EXPECT_EQ(codeOf(reply), 5);
  EXPECT_FALSE(reply.contains("url"));
  EXPECT_FALSE(reply.getDict("error").contains("userInfo"));
  EXPECT_EQ(entriesOf(host("/img")), (std::vector<std::string>{"silent.mov", "src.mov"}));

  reply = transcode("file:///img/src.mov", "{}", "file:///img/a.m4a", "PresetAudioOnly", kM4A);
  EXPECT_FALSE(reply.contains("error")) << reply.description();
  const auto probed = probe(host("/img/a.m4a"));
  EXPECT_EQ(streamsOf(probed, "video").size(), 0u) << probed.dump();
  ASSERT_EQ(streamsOf(probed, "audio").size(), 1u);
  EXPECT_EQ(streamsOf(probed, "audio")[0].value("codec_name", ""), "aac");

  // An audio-only preset needs an audio track, and on the next line a video preset does not go
  // with the audio file type; both give code 5.
  EXPECT_EQ(codeOf(transcode("file:///img/silent.mov", "{}", "file:///img/b.m4a", "PresetAudioOnly", kM4A)), 5);
  EXPECT_EQ(codeOf(transcode("file:///img/src.mov", "{}", "file:///img/c.mov", "Preset640x480", kM4A)), 5);

  reply = transcode("file:///img/src.mov", "{}", "file:///img/d.mov", "PresetNoSuchThing", kMOV);
  // Code 6 also stands for a failed export below. The two differ in userInfo, which is absent for
  // an unknown preset and holds the underlying error for a failed export.
  EXPECT_EQ(codeOf(reply), 6);
  EXPECT_FALSE(reply.getDict("error").contains("userInfo"));

  reply = transcode("file:///img/missing.mov", "{}", "file:///img/e.mov", "Preset640x480", kMOV);
  EXPECT_EQ(codeOf(reply), 0);
  EXPECT_EQ(reply.getDict("error").getDict("userInfo").getString("description"), "Input file does not exist");

  // The export itself fails: the URL and FFmpeg's error, and nothing left behind.
  reply = transcode("file:///img/src.mov", "{}", "file:///img/no/such/folder/f.mov", "Preset640x480", kMOV);
  EXPECT_EQ(reply.getString("url"), "file:///img/no/such/folder/f.mov");
  EXPECT_EQ(codeOf(reply), 6);
  vemo::dict underlying = reply.getDict("error").getDict("userInfo").getDict("underlying");
  EXPECT_EQ(underlying.getString("domain"), "ffmpeg") << reply.description();
  EXPECT_EQ(underlying.getInt64("code"), kENOENT);
  // Of the outputs asked for, a.m4a is the one that succeeded; the refused and failed requests
  // left no file.
  EXPECT_EQ(entriesOf(host("/img")), (std::vector<std::string>{"a.m4a", "silent.mov", "src.mov"}));
}

TEST_F(VellumarTranscodeTests, OnlyTheSharingPresetsMoveTheMovieBoxAheadAndFilterTheMetadata) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  // The first three tags belong to the container and the language to the audio stream, so the test
  // can see which level the filter touches.
  makeSource(host("/img/src.mov"), "640x360", 1,
             {"-metadata", "location=+48.8577+002.2950/", "-metadata", "artist=x", "-metadata",
              "creation_time=2026-01-02T03:04:05Z", "-metadata:s:a:0", "language=fra"});
  ASSERT_EQ(probe(host("/img/src.mov"))["format"]["tags"].value("location", ""), "+48.8577+002.2950/");

  // Lists moov and mdat in file order, each followed by a space, and skips other boxes such as
  // ftyp, whose presence does not matter here.
  auto order = [&](const std::string& file) {
    std::string types;
    for (const Box& b : topLevelBoxes(wdtest::readFile(host(file)))) {
      if (b.type == "moov" || b.type == "mdat") types += b.type + " ";
    }
    return types;
  };
  EXPECT_FALSE(transcode("file:///img/src.mov", "{}", "file:///img/shared.mov", "PresetPhotoSharingHD", kMOV)
                   .contains("error"));
  // With moov ahead of mdat a player can start before the whole file has arrived.
  EXPECT_EQ(order("/img/shared.mov"), "moov mdat ");
  const auto shared = probe(host("/img/shared.mov"));
  const auto tags = shared["format"].value("tags", nlohmann::json::object());
  // The same instant as in the source; ffprobe prints it with microseconds.
  EXPECT_EQ(tags.value("creation_time", ""), "2026-01-02T03:04:05.000000Z") << tags.dump();
  EXPECT_FALSE(tags.contains("location")) << tags.dump();
  EXPECT_FALSE(tags.contains("artist")) << tags.dump();
  ASSERT_EQ(streamsOf(shared, "audio").size(), 1u);
  EXPECT_EQ(streamsOf(shared, "audio")[0]["tags"].value("language", ""), "fra");

  EXPECT_FALSE(
      transcode("file:///img/src.mov", "{}", "file:///img/plain.mov", "Preset1280x720", kMOV).contains("error"));
  EXPECT_EQ(order("/img/plain.mov"), "mdat moov ");
  const auto plainTags = probe(host("/img/plain.mov"))["format"].value("tags", nlohmann::json::object());
  EXPECT_EQ(plainTags.value("location", ""), "+48.8577+002.2950/") << plainTags.dump();
  EXPECT_EQ(plainTags.value("artist", ""), "x");
}

TEST_F(VellumarTranscodeTests, TwoClientsTranscodeAtTheSameTimeEachWithItsReply) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/src.mov"), "640x360", 2);
  vemo::connection first = fService->connect();
  vemo::connection second = fService->connect();
  vemo::dict one, two;
  // The thread writes two and this one writes one; two is read after the join.
  std::thread other([&] { two = transcodeOn(second, "file:///img/src.mov", "{}", "file:///img/two.mov",
                                            "Preset640x480", kMOV); });
  one = transcodeOn(first, "file:///img/src.mov", "{}", "file:///img/one.mov", "PresetHighestQuality", kMOV);
  other.join();
  EXPECT_EQ(one.getString("url"), "file:///img/one.mov");
  EXPECT_EQ(two.getString("url"), "file:///img/two.mov");
  EXPECT_FALSE(one.contains("error"));
  EXPECT_FALSE(two.contains("error"));
  EXPECT_EQ(streamsOf(probe(host("/img/one.mov")), "video").at(0).value("width", 0), 640);
  // The 640x480 box would allow 640 × 360 a factor of 1, so the width stays 640.
  EXPECT_EQ(streamsOf(probe(host("/img/two.mov")), "video").at(0).value("width", 0), 640);
}

TEST_F(VellumarTranscodeTests, SIGTERMCancelsARunningExportWhichRepliesBeforeTheProcessExits) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  // Sixty seconds of video are meant to keep the export running until the signal arrives.
  makeSource(host("/img/long.mov"), "1280x720", 60);
  vemo::dict reply;
  std::thread client([&] {
    reply = transcode("file:///img/long.mov", "{}", "file:///img/out.mov", "PresetHighestQuality", kMOV);
  });
  // The signal has to wait until the request has reached the service, and this log line is the
  // sign of that.
  ASSERT_TRUE(fService->waitForLog("Determing compatibility of preset PresetHighestQuality"));
  fService->process().kill(SIGTERM);
  client.join();
  EXPECT_EQ(reply.getString("url"), "file:///img/out.mov") << reply.description();
  EXPECT_EQ(codeOf(reply), 7);
  vemo::dict underlying = reply.getDict("error").getDict("userInfo").getDict("underlying");
  EXPECT_EQ(underlying.getString("domain"), "ffmpeg");
  EXPECT_EQ(underlying.getInt64("code"), kExit);
  // Status 0 means that the process ended by itself after the cancelled export had replied, and
  // was not killed by the signal.
  EXPECT_EQ(fService->process().wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(entriesOf(host("/img")), (std::vector<std::string>{"long.mov"}));
}

TEST_F(VellumarTranscodeTests, AClientThatGoesAwayCancelsItsExport) {
  fService = std::make_unique<VellumarService>(kLogEverything);
  makeSource(host("/img/long.mov"), "1280x720", 60);
  vemo::connection client = fService->connect();
  // The message is built and sent by hand because call() waits for the reply, and this thread has
  // to cancel the connection while the export runs.
  vemo::dict message = VellumarService::message(
      kTranscode, nlohmann::json::array({"file:///img/long.mov", nlohmann::json::object(), "file:///img/out.mov",
                                         "PresetHighestQuality", kMOV})
                      .dump());
  client.send(message);
  ASSERT_TRUE(fService->waitForLog("Determing compatibility of preset PresetHighestQuality"));
  client.cancel();
  // The cancelled connection can no longer bring a reply, so the end of the export is read from
  // the log. "Immediate exit requested" is FFmpeg's text for AVERROR_EXIT.
  ASSERT_TRUE(fService->waitForLog("transcodeCompletionHandler Export of "));
  EXPECT_NE(fService->log().find("to file:///img/out.mov ended: Immediate exit requested"), std::string::npos);
  EXPECT_EQ(entriesOf(host("/img")), (std::vector<std::string>{"long.mov"}));
}

}  // namespace
}  // namespace vellumartest
