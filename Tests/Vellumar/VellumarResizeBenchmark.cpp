// What one resize costs through the running service (request to reply; a 4000 x 3000 JPEG to
// 2,000,000 pixels, the software path), beside the floor of libvips' own vipsthumbnail run as a
// process on the same file to the same size (1633 pixels on the longer side). Side by side in
// one interleaved run:
//   vellumar_resize_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Tests/Support/ChildProcess.h"

extern char** environ;

namespace {

constexpr const char* kService = "com.vorlane.Vellumar";

// The service on a root of its own, with its test picture, for the whole run.
struct Bench {
  std::string root;
  std::unique_ptr<wdtest::ChildProcess> service;
  vemo::connection client;
  bool ready = false;

  Bench() {
    char tmpl[] = "/tmp/vellumar-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) return;
    root = made;
    plat::setRootForTesting(root);
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/img");
    std::filesystem::create_directories(root + "/var/log");
    if (VIPS_INIT("vellumar-bench") != 0 || !makePicture(root + "/img/in.jpg")) return;
    service = std::make_unique<wdtest::ChildProcess>(std::vector<std::string>{std::string(WD_BINARY_DIR) + "/bin/Vellumar"});
    waitForSocket();
    client = vemo::connection::createClient(kService, dispatch::createSerialQueue("bench-client"));
    client.setEventHandler([](vemo::object) {});
    client.resume();
    ready = client.sendWithReplySync(status(), std::chrono::seconds(30)).isDictionary();
  }
  // At exit: the service goes with the benchmark.
  ~Bench() {
    if (service) service->kill(SIGTERM);
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Until the service has made its socket file (it listens from then on), at most 30 s.
  void waitForSocket() const {
    const std::string socket = root + "/var/run/vemo/" + kService;
    for (int i = 0; i < 30000 && !std::filesystem::exists(socket); ++i) ::usleep(1000);
  }

  static vemo::dict status() {
    vemo::dict m;
    m.set_value("method", vemo::makeString("remoteStatusWithReply:"));
    m.set_value("arguments", vemo::array());
    return m;
  }

  // A gradient with noise over it, stored as a quality-90 JPEG.
  static bool makePicture(const std::string& path) {
    VipsImage *xyz = nullptr, *noise = nullptr, *joined = nullptr, *sum = nullptr, *cast = nullptr;
    bool ok = vips_xyz(&xyz, 4000, 3000, nullptr) == 0 &&
              vips_gaussnoise(&noise, 4000, 3000, "sigma", 30.0, "mean", 100.0, nullptr) == 0;
    VipsImage* bands[3] = {xyz, noise, xyz};
    ok = ok && vips_bandjoin(bands, &joined, 3, nullptr) == 0;
    VipsImage* four = nullptr;
    ok = ok && vips_extract_band(joined, &four, 0, "n", 3, nullptr) == 0;
    ok = ok && vips_linear1(four, &sum, 0.06, 0.0, nullptr) == 0 && vips_cast(sum, &cast, VIPS_FORMAT_UCHAR, nullptr) == 0;
    VipsImage* rgb = nullptr;
    ok = ok && vips_copy(cast, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0;
    ok = ok && vips_jpegsave(rgb, path.c_str(), "Q", 90, nullptr) == 0;
    for (VipsImage* i : {xyz, noise, joined, four, sum, cast, rgb}) {
      if (i) g_object_unref(i);
    }
    return ok;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void BM_ServiceResize(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("the service did not start");
    return;
  }
  vemo::dict m;
  m.set_value("method",
              vemo::makeString("remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:convertToSRGB:reply:"));
  vemo::array args;
  args.append(vemo::makeString("file:///img/in.jpg"));
  args.append(vemo::makeString("file:///img/service.jpg"));
  args.append(vemo::makeInt64(2000000));
  args.append(vemo::makeBool(false));
  args.append(vemo::makeBool(false));
  m.set_value("arguments", args);
  for (auto _ : state) {
    vemo::dict reply(b.client.sendWithReplySync(m, std::chrono::seconds(60)));
    if (!reply || reply.contains("error")) state.SkipWithError("the resize failed");
  }
}
BENCHMARK(BM_ServiceResize)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);

void BM_Vipsthumbnail(benchmark::State& state) {
  Bench& b = bench();
  const std::string in = b.root + "/img/in.jpg";
  const std::string out = b.root + "/img/vipsthumbnail.jpg";
  std::vector<std::string> argv = {"/usr/bin/vipsthumbnail", in, "--size", "1633x1633", "-o", out};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vipsthumbnail failed");
    }
  }
}
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);

}  // namespace

BENCHMARK_MAIN();
