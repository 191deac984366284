#pragma once
// The photo derivative service as tests meet it: the real program under a temporary platform
// root, called over Vemo from the test process, with images made here by libvips and outputs
// checked by the standard tools (vipsheader, exiftool, stat).
//
//   VellumarService service(kLogEverything);
//   vemo::connection client = service.connect();
//   vemo::dict reply = service.call(client, "remoteStatusWithReply:", "[]");
//   ASSERT_TRUE(service.waitForLog("Started Vellumar"));

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace vellumartest {

inline constexpr const char* kService = "com.vorlane.Vellumar";
inline constexpr const char* kResize =
    "remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:convertToSRGB:reply:";
inline constexpr const char* kResizeWithoutSRGB =
    "remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:reply:";

// What the service starts with.
enum ServiceFlags : unsigned {
  kNoFlags = 0,
  kLogEverything = 1,   // "LogEverything" in its preferences
  kHardwareEncode = 2,  // "hw-encode-snapshots" in the device description
};

// Runs `argv` to its end; its standard output (standard error apart), and its status in `*status`.
inline std::string run(std::vector<std::string> argv, int* status = nullptr) {
  wdtest::ChildOptions options;
  options.separateStderr = true;
  wdtest::ChildProcess child(std::move(argv), options);
  const int s = child.wait(std::chrono::seconds(60));
  if (status) *status = s;
  return child.output();
}

inline void initializeVips() {
  static const bool started = VIPS_INIT("vellumar-tests") == 0;
  ASSERT_TRUE(started);
}

// A test picture: a gradient with noise over it, so encoders have real work and no two pixels
// of a row agree. `icc` is embedded when given.
inline void makeImage(const std::string& hostPath, int width, int height, const std::string& icc = {}) {
  initializeVips();
  VipsImage* xyz = nullptr;
  VipsImage* noise = nullptr;
  VipsImage* sum = nullptr;
  VipsImage* cast = nullptr;
  VipsImage* rgb = nullptr;
  ASSERT_EQ(vips_xyz(&xyz, width, height, nullptr), 0);
  ASSERT_EQ(vips_gaussnoise(&noise, width, height, "sigma", 20.0, "mean", 0.0, nullptr), 0);
  VipsImage* parts[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(vips_extract_band(xyz, &parts[0], 0, nullptr), 0);
  ASSERT_EQ(vips_extract_band(xyz, &parts[1], 1, nullptr), 0);
  double scaleX = 255.0 / width, scaleY = 255.0 / height;
  VipsImage* r = nullptr;
  VipsImage* g = nullptr;
  ASSERT_EQ(vips_linear1(parts[0], &r, scaleX, 0.0, nullptr), 0);
  ASSERT_EQ(vips_linear1(parts[1], &g, scaleY, 0.0, nullptr), 0);
  VipsImage* b = nullptr;
  ASSERT_EQ(vips_linear1(noise, &b, 1.0, 128.0, nullptr), 0);
  VipsImage* bands[3] = {r, g, b};
  ASSERT_EQ(vips_bandjoin(bands, &sum, 3, nullptr), 0);
  VipsImage* noisy = nullptr;
  ASSERT_EQ(vips_add(sum, noise, &noisy, nullptr), 0);
  ASSERT_EQ(vips_cast(noisy, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  ASSERT_EQ(vips_copy(cast, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  if (!icc.empty()) vips_image_set_blob_copy(rgb, VIPS_META_ICC_NAME, icc.data(), icc.size());
  const bool png = hostPath.size() > 4 && hostPath.compare(hostPath.size() - 4, 4, ".png") == 0;
  const int saved = png ? vips_pngsave(rgb, hostPath.c_str(), nullptr)
                        : vips_jpegsave(rgb, hostPath.c_str(), "Q", 90, "strip", icc.empty() ? TRUE : FALSE, nullptr);
  for (VipsImage* i : {xyz, noise, sum, cast, rgb, parts[0], parts[1], r, g, b, noisy}) g_object_unref(i);
  ASSERT_EQ(saved, 0) << vips_error_buffer();
}

// Tags written by exiftool, e.g. {"-Orientation#=6", "-Make=TestMake"}.
inline void setExif(const std::string& hostPath, std::vector<std::string> tags) {
  std::vector<std::string> argv = {"/usr/bin/exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(hostPath);
  int status = -1;
  run(argv, &status);
  ASSERT_EQ(status, 0) << "exiftool on " << hostPath;
}

// exiftool's numeric view of a file, one JSON object.
inline nlohmann::json exif(const std::string& hostPath) {
  const std::string out = run({"/usr/bin/exiftool", "-n", "-j", hostPath});
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return nlohmann::json::object();
  return parsed[0];
}

struct Header {
  int width = 0;
  int height = 0;
  std::string loader;
};
inline Header header(const std::string& hostPath) {
  Header h;
  h.width = std::atoi(run({"/usr/bin/vipsheader", "-f", "width", hostPath}).c_str());
  h.height = std::atoi(run({"/usr/bin/vipsheader", "-f", "height", hostPath}).c_str());
  h.loader = run({"/usr/bin/vipsheader", "-f", "vips-loader", hostPath});
  while (!h.loader.empty() && h.loader.back() == '\n') h.loader.pop_back();
  return h;
}

inline struct stat statOf(const std::string& hostPath) {
  struct stat st {};
  EXPECT_EQ(::lstat(hostPath.c_str(), &st), 0) << hostPath;
  return st;
}

class VellumarService {
 public:
  explicit VellumarService(unsigned flags = kNoFlags, std::optional<int> logLevel = std::nullopt) {
    std::string prefs;
    if (flags & kLogEverything) prefs += "<key>LogEverything</key><true/>";
    if (logLevel) prefs += "<key>LogLevel</key><integer>" + std::to_string(*logLevel) + "</integer>";
    if (!prefs.empty()) {
      const std::string folder = fRoot("/var/wireless/Library/Preferences");
      std::filesystem::create_directories(folder);
      wdtest::writeFile(folder + "/com.vorlane.Vellumar.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + prefs +
                            "</dict></plist>\n");
    }
    if (flags & kHardwareEncode) wdtest::writeDeviceDescription(fRoot, "<key>hw-encode-snapshots</key><true/>");
    std::filesystem::create_directories(fRoot("/img"));
    std::filesystem::create_directories(fRoot("/var/log"));  // watched for the log's lines
    start();
  }

  // Starts (again) the program; waits until it listens.
  void start() {
    const size_t before = wdtest::countOf(wdtest::readFile(logPath()), "Listening on com.vorlane.Vellumar");
    wdtest::ChildOptions options;
    options.separateStderr = true;
    fProcess = std::make_unique<wdtest::ChildProcess>(std::vector<std::string>{std::string(WD_BINARY_DIR) + "/bin/Vellumar"},
                                                      options);
    ASSERT_TRUE(wdtest::waitForLines(logPath(), "Listening on com.vorlane.Vellumar", before + 1,
                                     std::chrono::seconds(60)))
        << "the service did not start: " << fProcess->errors();
  }

  const wdtest::TempRoot& root() const { return fRoot; }
  wdtest::ChildProcess& process() { return *fProcess; }
  std::string logPath() const { return fRoot("/var/log/Vellumar.log"); }
  std::string log() const { return wdtest::readFile(logPath()); }
  bool waitForLog(const std::string& needle, size_t times = 1) const {
    return wdtest::waitForLines(logPath(), needle, times, std::chrono::seconds(60));
  }

  vemo::connection connect() {
    auto queue = dispatch::createSerialQueue("vellumar-test-client");
    vemo::connection c = vemo::connection::createClient(kService, queue);
    c.setEventHandler([](vemo::object) {});
    c.resume();
    fClients.push_back(c);
    return c;
  }

  static vemo::dict message(const std::string& method, const std::string& argumentsJson) {
    vemo::dict m;
    m.set_value("method", vemo::makeString(method));
    std::string error;
    vemo::object arguments = vemo::fromJson(argumentsJson, &error);
    EXPECT_TRUE(arguments.isArray()) << argumentsJson << ": " << error;
    m.set_value("arguments", arguments);
    return m;
  }

  vemo::dict call(const vemo::connection& client, const std::string& method, const std::string& argumentsJson) {
    vemo::object reply = client.sendWithReplySync(message(method, argumentsJson), std::chrono::seconds(120));
    EXPECT_TRUE(reply.isDictionary()) << method << ": " << reply.description();
    return vemo::dict(reply);
  }

  // A resize request with device paths under the root; the reply.
  vemo::dict resize(const std::string& from, const std::string& to, int64_t maximum, bool bakeIn, bool srgb = false) {
    if (!fDefault) fDefault = connect();
    return call(fDefault, kResize,
                nlohmann::json::array({"file://" + from, "file://" + to, maximum, bakeIn, srgb}).dump());
  }

  ~VellumarService() {
    for (auto& c : fClients) c.cancel();
    if (fProcess) {
      fProcess->kill(SIGTERM);
      fProcess->wait(std::chrono::seconds(30));
    }
  }

 private:
  wdtest::TempRoot fRoot;
  std::unique_ptr<wdtest::ChildProcess> fProcess;
  std::vector<vemo::connection> fClients;
  vemo::connection fDefault;
};

// The quantisation tables (the payloads of every DQT segment, in order) of JPEG data.
inline std::string quantisationTables(const std::string& jpeg) {
  std::string tables;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    const size_t length = (size_t{static_cast<uint8_t>(jpeg[at + 2])} << 8) | static_cast<uint8_t>(jpeg[at + 3]);
    if (marker == 0xDA) break;
    if (marker == 0xDB) tables += jpeg.substr(at + 4, length - 2);
    at += 2 + length;
  }
  return tables;
}

// The JPEG tables cjpeg uses at `quality` with 4:2:0 chroma.
inline std::string referenceTables(const wdtest::TempRoot& root, const std::string& quality) {
  const std::string ppm = root("/ref.ppm");
  const std::string jpeg = root("/ref-" + quality + ".jpg");
  std::string pixels = "P6\n16 16\n255\n";
  for (int i = 0; i < 16 * 16 * 3; ++i) pixels.push_back(static_cast<char>(i * 7));
  wdtest::writeFile(ppm, pixels);
  int status = -1;
  run({"/usr/bin/cjpeg", "-quality", quality, "-sample", "2x2", "-outfile", jpeg, ppm}, &status);
  EXPECT_EQ(status, 0) << "cjpeg";
  return quantisationTables(wdtest::readFile(jpeg));
}

// Runs ffmpeg quietly with `arguments` (a video made from its lavfi sources, a frame taken out).
inline void ffmpeg(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = -1;
  run(argv, &status);
  ASSERT_EQ(status, 0) << "ffmpeg " << arguments.back();
}

// ffprobe's view of a file's streams and format, one JSON object (empty when it reads nothing).
inline nlohmann::json probe(const std::string& hostPath) {
  const std::string out = run({"/usr/bin/ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", hostPath});
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// The top-level boxes of an ISO media file: (type, offset, size) in file order.
struct Box {
  std::string type;
  size_t offset = 0;
  size_t size = 0;
};
inline std::vector<Box> topLevelBoxes(const std::string& data) {
  std::vector<Box> boxes;
  size_t at = 0;
  while (at + 8 <= data.size()) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<uint8_t>(data[at + i]);
    size_t header = 8;
    if (size == 1 && at + 16 <= data.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<uint8_t>(data[at + i]);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header) break;
    boxes.push_back(Box{data.substr(at + 4, 4), at, static_cast<size_t>(size)});
    at += size;
  }
  return boxes;
}

// Whether JPEG data has a baseline frame header (SOF0).
inline bool isBaseline(const std::string& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    if (marker == 0xC0) return true;
    if (marker == 0xDA || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)) return false;
    at += 2 + ((size_t{static_cast<uint8_t>(jpeg[at + 2])} << 8) | static_cast<uint8_t>(jpeg[at + 3]));
  }
  return false;
}

}  // namespace vellumartest
