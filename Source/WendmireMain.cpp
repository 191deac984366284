#include "Source/WendmireMain.h"

#include <sys/resource.h>
#include <dlfcn.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "Platform/Root/InstanceLock.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libquorse/QrsLogger.h"
#include "Platform/libquorse/QrsTimer.h"
#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Source/DaemonUtilities.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Heartbeat/HeartBeatInactivityTimer.h"
#include "Source/HvLogServer.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Source/LoggingProfileCallback.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/Rest/WdRestServer.h"
#include "Source/ServiceManager.h"
#include "Source/SystemInit.h"
#include "Source/WdVemoServer/WdVemoServer.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Modules/CallModule/HvLocationManager.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/NetworkAgentServices.h"
#include "ZIV/Source/Common/ZIVEventAdapters.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVLogTranslator.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"

const char* gModemPath = nullptr;
const char* gLayer1TraceArgs = nullptr;
bool gLaunchOnDemand = false;
bool gShowCallStack = false;
bool gDisableModemResetDetect = false;
bool gStopRequested = false;

namespace {

using hvu::ts::TsSharedRef;

// The metrics service's component number of this daemon.
constexpr uint32_t kKmdComponentWendmire = 8;
// With -L the platform may end the daemon once no client kept it busy for this long.
constexpr dispatch::Nanos kLaunchOnDemandIdleTime = std::chrono::seconds(30);
// The daemon's own log lines of a run under a platform root, for tests and local runs.
constexpr const char* kRootedLogFile = "/var/log/Wendmire.log";

const char* const kMigrationStep = "void _WendmirePreferenceMigration()";

// `main`'s logger: ZIV module 19, "misc".
hvu::StaticLogger mainLogger() { return makeModuleLogger(kZivModuleMisc); }

void logMilestone(const char* text) {
  hvu::StaticLogger log = mainLogger();  // named: the macro keeps a reference to it
  HVU_LOG(log, 50, "%s", text);
}

void logInfo(const char* text) {
  hvu::StaticLogger log = mainLogger();
  HVU_LOG(log, 40, "%s", text);
}

struct OptionPreferenceDefault {
  const char** setting;
  const char* key;
};
// Visited in this order.
const OptionPreferenceDefault kOptionPreferenceDefaults[] = {
    {&gModemPath, "Modem"},
    {&gFakePrimaryDns, "FakePrimaryDns"},
    {&gFakeSecondaryDns, "FakeSecondaryDns"},
    {&gLayer1TraceArgs, "Layer1Trace"},
};

TsStringRef domain() { return TSSTR(kWendmireDomain); }

TsSharedRef<TsTypeRef> copyDaemonPreference(TsStringRef key) {
  return TsSharedRef<TsTypeRef>::adopt(
      TsPreferencesCopyValue(key, domain(), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
}

// A run under a platform root also writes the daemon's log lines to a file there.
void addRootedLogFileWriter(const std::shared_ptr<HvLogServer>& server) {
  if (!plat::isRooted()) return;
  std::string file = plat::path(kRootedLogFile);
  std::string folder = file.substr(0, file.rfind('/'));
  ::mkdir(plat::path("/var").c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  if (auto writer = hvu::FdLogWriter::createForFile(file)) server->addWriter(writer);
}

// --- signals: each only posts a task to the main queue --------------------------------------

void stopMainRunLoop() {
  logInfo("QUIT/TERM received.  Stopping the main run loop");
  gStopRequested = true;
}

void queueToggleOutput() {
  logInfo("USR1 received.  Queueing up a toggle output");
  toggleZivLogOutput();
}

void queueDumpState() {
  logInfo("USR2 received.  Queueing up a dump state");
  // Lines held for a later write reach the file before the dump that may be read beside it.
  if (hvu::LogServerPtr server = hvu::LogServer::getDefault()) server->flushNow();
  if (!isRadioModuleLoaded()) return;
  if (ZIVRadioModule* radio = getRadioModule()) radio->requestDumpState("Dump state signalled", false, 0, 0);
}

void installSignalHandlers() {
  // The handlers run on the main thread in a turn of the main run loop, never in signal
  // context: posting allocates and locks.
  for (int signo : {SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) ts::watchSignal(signo, handleSignal);
}

}  // namespace

// --- command line --------------------------------------------------------------------------

void printUsage(const char* programName) {
  systemlog::syslog(LOG_ERR, "usage: %s [-1 <L1 trace args>] [-M <path>] [-D] [[-P] | [-p]]\n",
                    programName);
  systemlog::syslog(LOG_ERR, "  -1  Baseband layer-1 tracing arguments\n");
  systemlog::syslog(LOG_ERR, "  -M  Path to modem to be used\n");
  systemlog::syslog(LOG_ERR, "  -P  Display call stack messages using syslog\n");
  systemlog::syslog(LOG_ERR, "  -p  Display call stack messages using stderr and stdout\n");
  systemlog::syslog(LOG_ERR, "  -L  Launch-on-demand; closes when Wendmire is idle\n");
}

CommandLineResult parseCommandLine(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "Wendmire";
  bool primaryDnsGiven = false;
  for (;;) {
    int8_t option = static_cast<int8_t>(::getopt(argc, argv, kWendmireOptions));
    if (option == -1) break;
    switch (option) {
      case '1': gLayer1TraceArgs = optarg; break;
      case 'M': gModemPath = optarg; break;
      case 'P':
      case 'p': gShowCallStack = true; break;
      case 'L': gLaunchOnDemand = true; break;
      case 'R': gDisableModemResetDetect = true; break;
      case 'F':
        if (!primaryDnsGiven) {
          gFakePrimaryDns = optarg;
          primaryDnsGiven = true;
        } else {
          gFakeSecondaryDns = optarg;
        }
        break;
      case 'h':
        printUsage(program);
        return CommandLineResult::kUsage;
      case '?':  // unknown letter or missing argument: a mistyped start is no clean run
        printUsage(program);
        return CommandLineResult::kRefused;
      default:  // -D stands in the option string but has no effect: refused
        systemlog::syslog(LOG_ERR, "Failed to parse the option: %c\n", option);
        printUsage(program);
        return CommandLineResult::kRefused;
    }
  }
  if (optind != argc) {
    systemlog::syslog(LOG_ERR, "Failed that optind and argc are different: optind: %d, argc: %d\n",
                      optind, argc);
    printUsage(program);
    return CommandLineResult::kRefused;
  }
  return CommandLineResult::kStart;
}

void fillOptionsFromPreferences() {
  for (const OptionPreferenceDefault& row : kOptionPreferenceDefaults) {
    if (*row.setting) continue;  // the command line wins
    TsSharedRef<TsTypeRef> value = copyDaemonPreference(TsStringGetConstant(row.key));
    TsStringRef text = hvu::ts::as<TsStringRef>(value.get());
    if (!text || TsStringGetLength(text) == 0) continue;
    size_t bytes = TsStringGetUTF8Length(text);
    char* copy = static_cast<char*>(std::malloc(bytes + 1));  // lives until the process ends
    if (!copy) continue;
    std::memcpy(copy, TsStringGetUTF8(text), bytes);
    copy[bytes] = '\0';
    *row.setting = copy;
  }
}

// --- preference migration ------------------------------------------------------------------

void migrateOldPreferences() {
  hvu::StaticLogger log = mainLogger();
  // The old file lives in the mobile user's home, which this daemon never writes, so it stays:
  // migrating it at every start would put its old values back over newer settings.
  TsSharedRef<TsTypeRef> done = copyDaemonPreference(TSSTR(kOldPreferencesMigratedKey));
  if (TsBooleanRef flag = hvu::ts::as<TsBooleanRef>(done.get()); flag && TsBooleanGetValue(flag)) {
    return;
  }
  struct stat st {};
  if (::stat(plat::path(kOldPreferencesFile).c_str(), &st) != 0) return;
  HVU_LOG(log, 40, "%s: Older Wendmire pref file exists, migrating", kMigrationStep);

  auto path = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(kOldPreferencesFile));
  if (!path) {
    HVU_LOG(log, 40,
            "Error creating the old wendmire pref file path string. Used the string %s but got a "
            "NULL ref",
            kOldPreferencesFile);
    return;
  }
  [[maybe_unused]] AutoreleasePool pool;
  auto old = TsSharedRef<TsDictionaryRef>::adopt(copyDictionaryWithContentsOfFile(kOldPreferencesFile));
  if (!old) {
    systemlog::syslog(LOG_ERR, "Error copying the dictionary from the plist at %s", kOldPreferencesFile);
    HVU_LOG(log, 40, "Error copying the dictionary from the plist at %s", kOldPreferencesFile);
    return;
  }
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(old.get()));
  if (!copy) {
    HVU_LOG(log, 40, "%s: Error creating the new preference data", kMigrationStep);
    return;
  }
  TsDictionaryRemoveValue(copy.get(), TSSTR("IMSI"));
  // Only keys the daemon's domain does not hold yet: its own values are newer.
  TsIndex count = TsDictionaryGetCount(copy.get());
  std::vector<TsStringRef> keys(static_cast<size_t>(count));
  std::vector<TsTypeRef> values(static_cast<size_t>(count));
  TsDictionaryGetKeysAndValues(copy.get(), keys.data(), values.data());
  for (TsIndex i = 0; i < count; ++i) {
    if (copyDaemonPreference(keys[i])) TsDictionaryRemoveValue(copy.get(), keys[i]);
  }
  TsDictionarySetValue(copy.get(), TSSTR(kOldPreferencesMigratedKey), kTsBooleanTrue);
  TsPreferencesSetMultiple(copy.get(), nullptr, domain(), kTsPreferencesCurrentUser,
                           kTsPreferencesAnyHost);
  _SynchronizeWendmirePreferences();
}

// --- signals, run loop ---------------------------------------------------------------------

void handleSignal(int signo) {
  switch (signo) {
    case SIGQUIT:
    case SIGTERM: dispatch::mainQueue()->async(stopMainRunLoop); break;
    case SIGUSR1: dispatch::mainQueue()->async(queueToggleOutput); break;
    case SIGUSR2: dispatch::mainQueue()->async(queueDumpState); break;
    default: break;
  }
}

void toggleZivLogOutput() {
  if (!isRadioModuleLoaded()) return;
  ZIVLog::getInstance()->flipWriteGlobalLogs();
}

void runMainRunLoop() {
  while (!gStopRequested) ts::RunLoop::main()->runInMode(dispatch::Nanos::max(), true);
}

void waitForGroupWithRunLoop(const dispatch::GroupRef& group) {
  // An empty task on the main queue wakes the run loop when the group empties.
  group->notify(dispatch::mainQueue(), [] {});
  do {
    ts::RunLoop::main()->runInMode(dispatch::Nanos::max(), true);
  } while (!group->isEmpty());
}

void loadSipvaleFramework() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    void* handle = ::dlopen(plat::path(kSipvaleLibraryPath).c_str(), RTLD_NOW);  // kept open
    if (!handle) {
      const char* error = ::dlerror();
      systemlog::syslog(LOG_ERR, "ERROR: Can't open Sipvale framework! Error: %s", error ? error : "");
      return;
    }
    systemlog::syslog(LOG_NOTICE, "Sipvale Framework loaded!");
    auto initialize = reinterpret_cast<void (*)()>(::dlsym(handle, "InitializeSipvale"));
    if (!initialize) {
      const char* error = ::dlerror();
      systemlog::syslog(LOG_ERR, "ERROR: Sipvale framework has no InitializeSipvale! Error: %s",
                        error ? error : "");
      return;
    }
    initialize();
    systemlog::syslog(LOG_NOTICE, "Sipvale Framework ready!");
  });
}

// --- the daemon ----------------------------------------------------------------------------

// Every client connection takes a descriptor; a system service is started with a limit far above
// the shell default of 1024, so take what the hard limit allows (up to 65536).
static void raiseOpenFileLimit() {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = std::min<rlim_t>(lim.rlim_max, 65536);
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// 0 when this process now holds the root's daemon lock; otherwise the exit status, after one
// line to the system log and standard error.
static int takeSingleInstanceLock() {
  plat::InstanceLock lock = plat::takeInstanceLock(kInstanceLockFile);
  if (lock.state == plat::InstanceLock::kTaken) return 0;  // the descriptor stays open: the lock lives with us
  std::string text = plat::describeLockFailure(lock, "Wendmire");
  systemlog::syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "Wendmire: %s\n", text.c_str());
  return lock.state == plat::InstanceLock::kHeld ? kAnotherInstanceStatus : kInstanceLockFailedStatus;
}

int wendmireMain(int argc, char** argv, const WendmireStartupHooks& hooks) {
  installZIVAssertHandlers();  // also done before main; again here in case that was left out
  raiseOpenFileLimit();

  // Keep the daemon alive while it starts; seed the C random generator.
  std::shared_ptr<hvu::VemoPruvelAssertion::Activity> startActivity =
      hvu::VemoPruvelAssertion::instance()->createActivity("main");
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  // The command line.
  switch (parseCommandLine(argc, argv)) {
    case CommandLineResult::kStart: break;
    case CommandLineResult::kUsage: return 0;
    case CommandLineResult::kRefused: return kRefusedCommandLineStatus;
  }

  // The system log under the program's name.
  systemlog::openlog("Wendmire", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
  systemlog::setlogmask(LOG_UPTO(LOG_NOTICE));

  // One daemon per platform root, as the launcher guarantees on a device: taken before anything
  // touches the log, the marker or a listener, so a second one changes nothing of the first's.
  if (int status = takeSingleInstanceLock()) return status;

  // The log server (its creation also creates the service manager and registers the log
  // server as the first service) and the termination handler.
  std::shared_ptr<HvLogServer> logServer = HvLogServer::getInstance();
  hvu::install_termination_handler(logServer);
  addRootedLogFileWriter(logServer);

  // The first milestone, once the log server takes it.
  logMilestone("Wendmire Init: initializing");

  // Whether the previous run ended cleanly (the shutdown marker).
  checkShutdownMarker();

  // The metrics connection.
  kmd::metrics::initKmdMetrics(kKmdComponentWendmire);
  std::shared_ptr<kmd::KmdServerConnection> metrics = kmd::metrics::getServerConnection();

  // The AT-command library's logging and timers.
  QrsLogger::instantiate(ZIVLogTranslator::create());
  QrsLogServer::setInstance(logServer);
  QrsTimer::timerBootstrap(nullptr);

  // Launch on demand: the platform may end an idle daemon.
  if (gLaunchOnDemand) vemo::enableActivityTracking(kLaunchOnDemandIdleTime);

  // Metric counters and the logging-profile callback.
  kmd::metrics::MetricCounters::instance();
  if (metrics) metrics->RegisterQueriableMetricCallbackForLogging(handleLoggingProfileCallback);

  // ZIV notifications to named events.
  bindZIVNotificationsToEvents();

  // The service manager.
  std::shared_ptr<ServiceManager> serviceManager = ServiceManager::instance();

  // The root helper.
  if (WdHelperRef rootHelper = WdRootHelperCreate()) WdRootHelperStart(rootHelper.get());

  // An older preferences file into the daemon's domain.
  migrateOldPreferences();

  // Signal handlers; option defaults from preferences.
  installSignalHandlers();
  fillOptionsFromPreferences();

  // The request server, the REST server and the location manager.
  std::shared_ptr<WdVemoServer> vemoServer = WdVemoServer::create(gLaunchOnDemand);
  WdRestServer::instantiate();
  HvLocationManager::sharedManager();

  // System init (folders, radio module, assertion services) and the power observer.
  // A failed start leaves the dispatch thread and the radio's and observer's queues running, so
  // it ends as the normal shutdown does: at once, once the log is written, no static destructor
  // beside them.
  auto endFailedStart = [](int status) {
    if (hvu::LogServerPtr server = hvu::LogServer::getDefault()) server->flushNow();
    ::_exit(status);
  };
  if (!systemInit(gModemPath, gLayer1TraceArgs, gDisableModemResetDetect)) endFailedStart(1);
  if (!startPowerObserver()) endFailedStart(2);

  // The IMS daemon's library, then the log server and the request server start.
  loadSipvaleFramework();
  logServer->start();
  WdVemoServer::start();
  startNetworkAgentServices();

  // The mobile helper's heartbeat timer, created and left off.
  if (isRadioModuleLoaded()) {
    if (WdHelperRef mobileHelper = WdMobileHelperCreate()) {
      setHeartBeatInactivityTimer(mobileHelper, false, 0);
    }
  }

  // Tell the system log and the platform that the daemon is ready.
  systemlog::syslog(LOG_NOTICE, "Wendmire Station Started.\n");
  logMilestone("Wendmire Init: RadioModule created");
  if (gShowCallStack) toggleZivLogOutput();
  TsNotificationCenterPostNotification(TsNotificationCenterGetPlatformCenter(),
                                       TSSTR("kHvDaemonReadyNotification"), nullptr, nullptr, true);
  TsNotifyPost("com.vorlane.halvessa.daemon_ready");

  // Shutdown functions.
  serviceManager->registerShutdownFunctor("PowerObserver", kShutdownBegin, [] { stopPowerObserver(); });
  serviceManager->registerShutdownFunctor("StopTelephony", kBaseband, [] { powerOffModem(); });

  // Bootstrap and start every service.
  if (hooks.beforeBootstrap) hooks.beforeBootstrap();
  logMilestone("Wendmire Init: starting services");
  dispatch::GroupRef bootstrapGroup = serviceManager->bootstrap();
  waitForGroupWithRunLoop(bootstrapGroup);
  // The carrier bundle handler, made by the interface's first use: its start binds REST sinks,
  // so it comes after the services' bootstrap (the REST listener exists) and the request server.
  CarrierBundleInterface::instance();
  logMilestone("Wendmire Init: complete");
  startActivity.reset();

  // Run until SIGQUIT or SIGTERM.
  runMainRunLoop();

  // Shutdown.
  logMilestone("Wendmire Shutdown: stopping services");
  dispatch::GroupRef shutdownGroup = serviceManager->shutdown();
  bootstrapGroup.reset();
  waitForGroupWithRunLoop(shutdownGroup);
  // The metrics service lives in this process outside the staged shutdown: its listener goes
  // with the other listeners' sockets.
  kmd::LocalService::shared()->stopListener();
  stopNetworkAgentServices();
  removeShutdownMarker();
  systemlog::syslog(LOG_NOTICE, "Wendmire Station shutdown.\n");
  logMilestone("Wendmire Shutdown: complete");
  systemlog::closelog();
  // Log writers that batch in memory hold the lines since the logging stage's flush.
  if (hvu::LogServerPtr server = hvu::LogServer::getDefault()) server->flushNow();
  // At once: no exit handlers, no static destructors; the objects main holds are not released.
  ::_exit(0);
}
