// Runs the radio-module accessor once in a fresh process, as system init would, and prints what
// came of it: every log line ("log <domain>: <text>") and the results ("key=value"). The decision
// is made once per process, so each case of the accessor's tests is one run of this program.
//
//   WdTestRadioProbe [threads]   (threads > 1: that many threads call the accessor at once)

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/NoBBRadioModule.h"

namespace {

class PrintingWriter final : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    std::lock_guard<std::mutex> lock(fLock);
    std::printf("log %s: %s\n", message.getName().c_str(), message.getText().c_str());
  }
  std::string getName() const override { return "probe"; }

 private:
  std::mutex fLock;
};

}  // namespace

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  auto server = hvu::LogServer::create("probe");
  server->addWriter(std::make_shared<PrintingWriter>());
  hvu::LogServer::setDefault(server);
  server->start();

  std::atomic<int> created{0};
  event::moduleCreated.connect([&] { ++created; });

  // Every thread waits at the gate, so the first calls really overlap.
  std::mutex gateLock;
  std::condition_variable gate;
  bool open = false;
  std::vector<ZIVRadioModule*> seen(threads > 1 ? threads : 1, nullptr);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads - 1; ++i) {
    workers.emplace_back([&, i] {
      std::unique_lock<std::mutex> lock(gateLock);
      gate.wait(lock, [&] { return open; });
      lock.unlock();
      seen[i + 1] = getRadioModule();
    });
  }
  {
    std::lock_guard<std::mutex> lock(gateLock);
    open = true;
  }
  gate.notify_all();
  seen[0] = getRadioModule();
  for (auto& w : workers) w.join();
  bool same = true;
  for (ZIVRadioModule* m : seen) same = same && m == seen[0];
  bool stable = getRadioModule() == seen[0];

  const ProductConfiguration& c = getProductConfiguration();
  std::printf("module=%d\n", seen[0] != nullptr);
  std::printf("same=%d\n", same && stable);
  std::printf("constructed=%d\n", NoBBRadioModule::constructedCount());
  std::printf("started=%d\n", NoBBRadioModule::startedCount());
  std::printf("moduleCreated=%d\n", created.load());
  std::printf("dataService=%d\n", getDataServiceInterface() != nullptr);
  std::printf("entitlementActive=%d\n", isEntitlementQueryContextActive());
  std::printf("kind=%u\n", c.fDeviceKind);
  std::printf("class=%u\n", c.fDeviceClass);
  std::printf("contexts=%u\n", c.fPdpContextCount);
  std::printf("baseband=%d\n", c.fHasBaseband);
  std::printf("productType=%s\n", c.fProductType.c_str());
  std::printf("hardwareModel=%s\n", c.fHardwareModel.c_str());
  std::fflush(stdout);
  std::_Exit(0);  // as the daemon ends: no static destructors
}
