#pragma once
// Start-up and shutdown of the telephony daemon: the command line, the process-wide facilities,
// the servers and the radio module, bootstrap and start of every service, the main run loop
// until SIGQUIT or SIGTERM, then the staged shutdown and an immediate exit with status 0.

#include <functional>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/Base/FakeDnsServers.h"  // gFakePrimaryDns, gFakeSecondaryDns

// Settings written only by the main thread before any other thread of the daemon exists and
// read-only afterwards. Texts from the command line point into the argument vector; texts from
// preferences are allocated once and live until the process ends. Null means absent.
extern const char* gModemPath;
extern const char* gLayer1TraceArgs;
extern bool gLaunchOnDemand;
extern bool gShowCallStack;
extern bool gDisableModemResetDetect;
extern bool gStopRequested;

inline constexpr const char* kWendmireOptions = "1:M:PphLF:RD:";
inline constexpr const char* kWendmireDomain = "com.vorlane.wendmire";
inline constexpr const char* kOldPreferencesFile =
    "/var/mobile/Library/Preferences/com.vorlane.wendmire.plist";
// Set in the daemon's domain once the old file was migrated; the migration is skipped after.
inline constexpr const char* kOldPreferencesMigratedKey = "OldPreferencesMigrated";
inline constexpr const char* kSipvaleLibraryPath =
    "/System/Library/PrivateFrameworks/Sipvale.framework/Support/libSipvale.dylib";
// Exit status of a refused command line (the daemon does not start).
inline constexpr int kRefusedCommandLineStatus = 64;
// The lock that keeps one daemon per platform root, and the exit statuses of a start that finds
// it held by another daemon or cannot take it.
inline constexpr const char* kInstanceLockFile = "/var/run/Wendmire.lock";
inline constexpr int kAnotherInstanceStatus = 75;
inline constexpr int kInstanceLockFailedStatus = 71;

enum class CommandLineResult {
  kStart,     // options parsed; go on
  kUsage,     // -h: usage printed, exit with 0
  kRefused,   // an option outside the option string, -D or arguments left over: usage (and for
              // the last two an error line) printed, do not start
};

// Parses the options with getopt into the settings above.
CommandLineResult parseCommandLine(int argc, char** argv);
// The six usage lines, to the system log at error priority.
void printUsage(const char* programName);
// For each text setting still absent: the preference "Modem", "FakePrimaryDns",
// "FakeSecondaryDns" or "Layer1Trace" of the daemon's domain, when it is a non-empty string.
void fillOptionsFromPreferences();
// Copies the keys of the old preference file (without "IMSI") that the daemon's domain lacks,
// once: afterwards kOldPreferencesMigratedKey is set and the old file is left alone.
void migrateOldPreferences();

void handleSignal(int signo);
// Flips the ZIV log's global-log switch (not persisted) when a radio module is loaded.
void toggleZivLogOutput();
// Serves the main run loop until gStopRequested.
void runMainRunLoop();
// Serves the main run loop until `group` is empty.
void waitForGroupWithRunLoop(const dispatch::GroupRef& group);
// Opens the IMS daemon's in-process library and initialises it; once per process.
void loadSipvaleFramework();

// What a test build of the daemon adds to the start-up; the daemon itself passes nothing.
struct WendmireStartupHooks {
  // Runs on the main thread right before the services are bootstrapped.
  std::function<void()> beforeBootstrap;
};

// The whole life of the daemon. Returns only on a failed start (1: system init, 2: power
// observer), a command line that does not start it (0 for -h, else 64) or another daemon on the
// same platform root (75; 71 when the lock cannot be taken); otherwise the process ends with
// _exit(0).
int wendmireMain(int argc, char** argv, const WendmireStartupHooks& hooks = {});
