// "kPing" round trips through the request server (real sockets, the daemon's log server with a
// customer build's configuration), "kCallModelGetAllCallInfo" over two calls from a client the
// policy grants "spi" (so the handler's permission query runs), and, for comparison, a method
// call through a private dbus-daemon to a trivial service on this machine.
//
// "kGetDataStatus" round trips against kPing's, one client each, in one interleaved run:
//   request_server_benchmark --benchmark_filter='BM_PingRoundTrip/.*threads:1$|BM_GetDataStatusRoundTrip'
//     --benchmark_enable_random_interleaving=true
// kPing is the floor: the data status's median stays within 1.3x of it. The model mask holds
// 0x2200, so the handler reads the real data service controller's state cache under its lock.

#include <benchmark/benchmark.h>
#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/HvLogServer.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallModelHandlers.h"
#include "Tools/wdload/PrivateBusConfig.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Source/DataServiceController.h"
#include "ZIV/Modules/Data/Source/PacketDataHandlers.h"

extern char** environ;

namespace {

std::string gRoot;

void setUpServer() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/wdbench-XXXXXX";
  gRoot = ::mkdtemp(tmpl);
  ::setenv("VORLANE_ROOT", gRoot.c_str(), 1);
  plat::setRootForTesting(gRoot);
  // This program holds "spi", as a call-list client with the personal keys does.
  char self[PATH_MAX] = {};
  if (::realpath("/proc/self/exe", self)) {
    std::filesystem::create_directories(gRoot + "/etc/vemo");
    const std::string policy = gRoot + vemo::kPolicyFile;
    std::ofstream(policy) << R"({"entries": [{"executable": ")" << self << R"(", "uid": )" << ::geteuid()
                          << R"(, "entitlements": {"com.vorlane.Wendmire.fine-grained": ["spi"]}}]})";
    ::chmod(policy.c_str(), 0644);
  }
  (void)&installCallModelHandlers;  // its installer registers itself; the reference links it
  HvLogServer::getInstance()->start();  // default configuration of a customer build
  WdVemoServer::create(false);
  WdVemoServer::start();
}

vemo::dict pingMessage() {
  vemo::dict m;
  m.set_value("kRequest", vemo::makeString("kPing"));
  return m;
}

vemo::connection connectClient() {
  auto c = vemo::connection::createClient(kWdVemoServiceName, dispatch::createSerialQueue("bench.client"));
  c.setEventHandler([](vemo::object) {});
  c.resume();
  // The first request waits for the handlers to be installed.
  for (int i = 0; i < 500; ++i) {
    if (c.sendWithReplySync(pingMessage(), std::chrono::seconds(5)).isDictionary()) break;
  }
  return c;
}

void BM_PingRoundTrip(benchmark::State& state) {
  setUpServer();
  static vemo::connection* conns[64] = {};
  if (!conns[state.thread_index()]) conns[state.thread_index()] = new vemo::connection(connectClient());
  const vemo::connection& c = *conns[state.thread_index()];
  vemo::dict m = pingMessage();
  for (auto _ : state) {
    vemo::object r = c.sendWithReplySync(m, std::chrono::seconds(5));
    if (!r.isDictionary()) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->Threads(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->Threads(8)->Repetitions(5)->ReportAggregatesOnly(true);

// The same with the request lines switched off, to show what logging costs per request.
void BM_PingRoundTripQuiet(benchmark::State& state) {
  setUpServer();
  HvLogServer::getInstance()->setDomainLevel("vemo", 100);
  BM_PingRoundTrip(state);
  HvLogServer::getInstance()->setDomainLevel("vemo", 0);
}
BENCHMARK(BM_PingRoundTripQuiet)->UseRealTime()->Threads(1)->Repetitions(5)->ReportAggregatesOnly(true);

// --- packet data: "kGetDataStatus" -------------------------------------------------------------

// The radio module of this process, handing out the real data service controller.
class BenchRadio : public wdtest::FakeRadioModule {
 public:
  DataServiceInterface* getDataServiceInterface() override { return fData; }
  DataServiceInterface* fData = nullptr;
};

// Linking the packet-data handlers registers them with the server before it starts.
[[maybe_unused]] const auto kPacketDataInstaller = &installPacketDataHandlers;

bool setUpDataService() {
  static DataServiceInterface* data = [] {
    getProductConfiguration().configureForDevice(kDeviceKindWearable, "W42AP", "Wristlet4,2");
    BenchRadio& radio = wdtest::FakeRadioModule::installedRadio<BenchRadio>();
    auto* controller =
        dynamic_cast<DataServiceController*>(DataServiceInterface::createWithParameters(ModuleParameters{}));
    if (!controller) return static_cast<DataServiceInterface*>(nullptr);  // lives for the run
    // The module announced itself and the first recalculation filled the state cache.
    controller->getQueue()->sync([controller] {
      controller->handleRadioModuleCreated_sync();
      controller->recalculateConnectionAvailability(true, "bench");
    });
    radio.fData = controller;
    setModelMask(0x1040200 | 0x2200);  // this build's mask plus data registration
    return radio.fData;
  }();
  DataStatusWords words = {};
  return data != nullptr && data->getDataStatusById(0, words) == 9;
}

void BM_GetDataStatusRoundTrip(benchmark::State& state) {
  setUpServer();
  if (!setUpDataService()) {
    state.SkipWithError("no data service with nine status words");
    return;
  }
  setModelMask(0x1040200 | 0x2200);  // again: the call-list benchmark of this run sets its own
  static vemo::connection* conn = new vemo::connection(connectClient());
  vemo::dict m;
  m.set_value("kRequest", vemo::makeString("kGetDataStatus"));
  m.set_value("kPacketContextIdentifer", vemo::makeInt64(0));
  for (auto _ : state) {
    vemo::dict r(conn->sendWithReplySync(m, std::chrono::seconds(5)));
    if (r.isNull() || vemo::array(r.get_value("kGetDataStatusInfo")).size() != 9) {
      state.SkipWithError("not the controller's nine status words");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDataStatusRoundTrip)->UseRealTime()->Threads(1)->Repetitions(5)->ReportAggregatesOnly(true);

// Two calls in the list (without a radio module, as the call-model requests see it) and the
// whole list asked for, with the personal keys the "spi" permission allows.
void BM_GetAllCallInfoRoundTrip(benchmark::State& state) {
  setUpServer();
  static bool listed = false;
  setModelMask(0x1);  // every run: the data-status benchmark of this run sets its own
  if (!listed) {
    listed = true;
    for (const char* number : {"5550100", "5550101"}) {
      AlternateCallList::UuidBytes uuid{};
      AlternateCallList::add(number, "Ann", "watch", 0x10000000, 1000, 0, vemo::object(), &uuid);
    }
  }
  static vemo::connection* conn = nullptr;
  if (!conn) conn = new vemo::connection(connectClient());
  vemo::dict m;
  m.set_value("kRequest", vemo::makeString("kCallModelGetAllCallInfo"));
  m.set_value("kCallTypes", vemo::makeInt64(0x1c));
  for (auto _ : state) {
    vemo::dict r(conn->sendWithReplySync(m, std::chrono::seconds(5)));
    vemo::object calls = r ? r.get_value("kCallArray") : vemo::object();
    if (!calls.isArray() || vemo::array(calls).size() != 2 ||
        vemo::dict(vemo::array(calls).at(0)).getString("kPhoneNumber").empty()) {
      state.SkipWithError("not the two calls with their numbers");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAllCallInfoRoundTrip)->UseRealTime()->Threads(1)->Repetitions(5)->ReportAggregatesOnly(true);

// --- D-Bus, same machine ---------------------------------------------------------------------

struct Bus {
  pid_t fDaemon = -1;
  std::string fAddress;
  std::atomic<bool> fStop{false};
  std::thread fService;

  bool start() {
    std::string dir = gRoot.empty() ? "/tmp" : gRoot;
    std::string sock = dir + "/bench-bus";
    fAddress = "unix:path=" + sock;
    std::string cfg = dir + "/bench-bus.conf";
    if (!wdload::writePrivateBusConfig(cfg, fAddress)) return false;
    std::string arg = "--config-file=" + cfg;
    char* argv[] = {const_cast<char*>("dbus-daemon"), arg.data(), const_cast<char*>("--nofork"), nullptr};
    if (posix_spawnp(&fDaemon, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) return false;
    for (int i = 0; i < 500 && !std::filesystem::exists(sock); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<bool> ready{false};
    fService = std::thread([this, &ready] { serve(ready); });
    for (int i = 0; i < 1000 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ready;
  }

  void serve(std::atomic<bool>& ready) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(fAddress.c_str(), &err);
    if (!c || !dbus_bus_register(c, &err)) return;
    dbus_bus_request_name(c, "org.example.Bench", DBUS_NAME_FLAG_REPLACE_EXISTING, &err);
    ready = true;
    while (!fStop && dbus_connection_read_write(c, 100)) {
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        if (dbus_message_is_method_call(m, "org.example.Bench", "Ping")) {
          DBusMessage* reply = dbus_message_new_method_return(m);
          dbus_connection_send(c, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(m);
      }
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }

  ~Bus() {
    fStop = true;
    if (fService.joinable()) fService.join();
    if (fDaemon > 0) {
      ::kill(fDaemon, SIGTERM);
      ::waitpid(fDaemon, nullptr, 0);
    }
  }
};

void BM_DBusMethodCallRoundTrip(benchmark::State& state) {
  setUpServer();
  static std::unique_ptr<Bus> bus;  // stops the bus daemon at exit
  if (!bus) {
    bus = std::make_unique<Bus>();
    if (!bus->start()) {
      state.SkipWithError("dbus-daemon did not start");
      return;
    }
  }
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(bus->fAddress.c_str(), &err);
  if (!c || !dbus_bus_register(c, &err)) {
    state.SkipWithError("cannot connect to the bus");
    return;
  }
  for (auto _ : state) {
    DBusMessage* m = dbus_message_new_method_call("org.example.Bench", "/", "org.example.Bench", "Ping");
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, 5000, &err);
    dbus_message_unref(m);
    if (!r) {
      state.SkipWithError("no reply");
      break;
    }
    dbus_message_unref(r);
  }
  dbus_connection_close(c);
  dbus_connection_unref(c);
}
BENCHMARK(BM_DBusMethodCallRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
