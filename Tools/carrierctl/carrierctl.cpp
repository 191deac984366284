// carrierctl: the carrier-bundle code's loading from the shell, on the platform root of
// $VORLANE_ROOT.
//
//   carrierctl fetch URL     fetches the property list at an http or https URL as the update
//                            check does and prints it as one line of JSON
//   carrierctl settings get DOMAIN KEY... [--from-domain] [--sync] [--load DOMAIN=FILE]...
//                            looks a carrier setting up as the daemon's subsystems do, with
//                            carrier settings made in this process: one key with copyValue
//                            (copyValueFromDomain with --from-domain), several as a key path;
//                            --sync synchronises the preference store first; each --load loads a
//                            property-list file (a device path) for a bundle domain first. Prints
//                            the value as one line of JSON; the "cs" lines (the value's source)
//                            go to standard error. There is no REST server here, so the radio
//                            SIM mode stays unknown and "com.vorlane.carrier.data" reads the
//                            carrier domain.
//   carrierctl parse NAME    parses a bundle folder name into its match fields and prints them
//                            as one line of JSON ("Unable to parse carrier bundle name" on
//                            standard error for a field without a tag)
//   carrierctl digest FILE   prints the SHA-1 of the file as sha1sum does ("<hex>  FILE")
//   carrierctl digest-plist FILE
//                            prints the SHA-1 of the property-list dictionary in FILE in its
//                            canonical form (the digest signed tables are checked with)
//   carrierctl find CRITERIA-JSON
//                            finds the best bundle for a subscriber ({"InternationalMobileSubscriberIdentity":
//                            "310410...", "GID1": ...}) over the system and the user location of the
//                            wearable, as a match does (the system location's names are cached first);
//                            prints the winner and the pair of each location with their scores
//   carrierctl link TYPE PATH
//                            links the bundle at PATH as TYPE (carrier, carrier_2, operator, bootstrap,
//                            default): its bundle link and its preferences link to PATH/carrier.plist,
//                            through the running mobile helper
//   carrierctl unlink TYPE   removes TYPE's two links through the running mobile helper
//   carrierctl list FOLDER   prints the names of the valid bundles in FOLDER, one a line
//   carrierctl overlay mvno|s2|multimode BUNDLE-PATH CRITERIA-JSON
//                            runs one overlay step on the bundle at BUNDLE-PATH (starting from its
//                            own carrier.plist) for the subscriber of CRITERIA-JSON, installing the
//                            overridden file through the running mobile helper; prints the step's
//                            result and the bundle record it hands back
//   carrierctl sim CRITERIA-JSON | --clear
//                            stores the simulated SIM of internal builds (match criteria as strings,
//                            "WirelessTechnology" as a number) in place of the one stored before, or
//                            removes it, and posts "com.vorlane.wendmire.simulated-sim.changed": a
//                            running internal-build daemon matches the carrier bundle with it, and
//                            does again at every start until --clear
//   carrierctl command JSON [--assume-valid]
//                            hands the JSON object to the carrier bundle server in this process, as the
//                            bundle handler does ({"kBundleCommand": "kMatchBundle", "kBundleType": 1,
//                            "kMatchingCriteria": {...}, "kWirelessTechnology": 4}), and prints its reply
//                            as one line of JSON ("null" for the posted commands, printed once they ran;
//                            "kCheckBundleUpdate" then prints the "bundle_update_results" text on a second
//                            line). The server is initialised first ("kInitialize"), as at the daemon's
//                            start. Links are made through the running mobile helper. --assume-valid
//                            takes every bundle as verified (this system has no bundle signature scheme,
//                            so without it every match fails verification); the daemon has no such switch.
//                            The "cb.server", "cb.man" and "cb.bun" lines go to standard error.
// FILE, PATH and FOLDER are device paths under the platform root; a relative path is taken as it is.
//
// Value forms: Platform/Vemo/VemoJson.h. The carrier-bundle code's log lines ("cb.network") go
// to standard error as they are written, so a failure is told by the line that says why.
//
// link refuses a PATH that is no bundle folder and a link place that holds a file that is no link;
// link and unlink say so when the mobile helper is not running. An unknown "kBundleCommand" is
// refused before the server is asked.
//
// Exit status: 0 printed; 1 nothing was loaded, found or linked; 2 usage (its cause first).

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleNameParsing.h"
#include "Source/CarrierBundles/CarrierBundleOverlay.h"
#include "Source/CarrierBundles/SimulatedSim.h"
#include "Source/CarrierBundles/CarrierBundleServer.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Tools/Common/ToolReport.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNothing = 1;
constexpr int kExitUsage = 2;

// To standard output for --help (status 0), else to standard error (status 2).
int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: carrierctl fetch URL\n"
               "       carrierctl settings get DOMAIN KEY... [--from-domain] [--sync] [--load DOMAIN=FILE]...\n"
               "       carrierctl parse NAME | digest FILE | digest-plist FILE\n"
               "       carrierctl find CRITERIA-JSON | link TYPE PATH | unlink TYPE | list FOLDER\n"
               "       carrierctl overlay mvno|s2|multimode BUNDLE-PATH CRITERIA-JSON\n"
               "       carrierctl sim CRITERIA-JSON | --clear\n"
               "       carrierctl command JSON [--assume-valid]\n"
               "fetch: fetches the property list at an http or https URL as the bundle update check does\n"
               "and prints it as one line of JSON; the log lines of \"cb.network\" go to standard error.\n"
               "settings get: looks a carrier setting up (several keys: a key path), after loading each\n"
               "FILE (a device path) for its bundle domain, and prints the value as one line of JSON; the\n"
               "source of the value is told by the \"cs\" line on standard error. --from-domain leaves\n"
               "out the default bundle; --sync synchronises the preference store first.\n"
               "parse: prints the match fields of a bundle folder name as one line of JSON.\n"
               "digest: prints the SHA-1 of FILE as sha1sum does; digest-plist: the SHA-1 of the\n"
               "property-list dictionary in FILE in its canonical form. FILE is a device path.\n"
               "find: the best bundle for the subscriber of CRITERIA-JSON (a JSON object of matching\n"
               "criteria) and each location's pair. link/unlink: a bundle type's two links (carrier,\n"
               "carrier_2, operator, bootstrap, default) through the running mobile helper. list: the\n"
               "valid bundles of FOLDER.\n"
               "overlay: runs one overlay step on the bundle at BUNDLE-PATH (its own carrier.plist) for\n"
               "the subscriber of CRITERIA-JSON; the overridden file is installed through the running\n"
               "mobile helper. Prints the step's result and the bundle record it hands back (status 1\n"
               "unless the result is kOverrideBundleSuccess); the \"cb.overlay\" lines go to standard error.\n"
               "sim: stores (or with --clear removes) the simulated SIM that an internal-build daemon matches\n"
               "the carrier bundle with, now and at every start.\n"
               "command: hands the JSON object (\"kBundleCommand\" and its keys) to the carrier bundle\n"
               "server in this process and prints the reply as one line of JSON; --assume-valid takes\n"
               "every bundle as verified (there is no bundle signature scheme, so without it matches fail).\n"
               "Exit status: 0 printed, 1 nothing loaded or found (the log line says why), 2 usage.\n");
  return status;
}

int fetch(const std::string& text) {
  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(text));
  if (!url) {
    std::fprintf(stderr, "carrierctl: not a URL: '%s'\n", text.c_str());
    return kExitUsage;
  }
  hvu::ts::TsTypeSharedRef plist = copyPlistFromURL(url, false);
  if (!plist) return kExitNothing;
  std::printf("%s\n", vemo::toJson(hvu::ts_to_vemo(plist)).c_str());
  return kExitOk;
}

struct SettingsQuery {
  std::string domain;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, std::string>> loads;
  bool fromDomain = false;
  bool synchronize = false;
};

// argv[3...]: the domain, then keys and options in any order. The cause of a usage error, empty
// when there is none.
std::string parseSettings(int argc, char** argv, SettingsQuery& query) {
  std::vector<std::string> words;
  for (int i = 3; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--from-domain") {
      query.fromDomain = true;
    } else if (a == "--sync") {
      query.synchronize = true;
    } else if (a == "--load") {
      if (++i >= argc) return "--load needs DOMAIN=FILE";
      std::string pair(argv[i]);
      size_t eq = pair.find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == pair.size()) {
        return "--load takes DOMAIN=FILE, not '" + pair + "'";
      }
      query.loads.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + std::string(a) + "' for settings get";
    } else {
      words.emplace_back(a);
    }
  }
  if (words.size() < 2) return "settings get takes a DOMAIN and at least one KEY";
  query.domain = words[0];
  query.keys.assign(words.begin() + 1, words.end());
  return "";
}

int settingsGet(const SettingsQuery& query) {
  std::shared_ptr<CarrierSettings> settings = CarrierSettings::instance();
  for (const auto& [domain, file] : query.loads) settings->loadPreferenceFile(domain, file);
  hvu::ts::TsTypeSharedRef value;
  if (query.keys.size() > 1) {
    value = settings->CopyValueFromBundleForKeyHierarchyWithDefault(query.domain, query.keys, nullptr,
                                                                    query.synchronize);
  } else if (query.fromDomain) {
    value = settings->copyValueFromDomain(query.domain, query.keys[0], nullptr, query.synchronize);
  } else {
    value = settings->copyValue(query.domain, query.keys[0], nullptr, query.synchronize);
  }
  if (!value) return kExitNothing;
  std::printf("%s\n", vemo::toJson(hvu::ts_to_vemo(value)).c_str());
  return kExitOk;
}

std::string hex(const uint8_t* bytes, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

int parse(const std::string& name) {
  auto fields = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(
      copyParsedCarrierBundleName(hvu::ts::makeTsStringFromStdString(name)));
  if (!fields) return kExitNothing;
  std::printf("%s\n", vemo::toJson(hvu::ts_to_vemo(fields)).c_str());
  return kExitOk;
}

int digest(const std::string& file) {
  uint8_t sha[kBundleDigestLength];
  if (digestFile(file, sha) != 0) {
    std::fprintf(stderr, "carrierctl: cannot read %s\n", file.c_str());
    return kExitNothing;
  }
  std::printf("%s  %s\n", hex(sha, sizeof sha).c_str(), file.c_str());
  return kExitOk;
}

int digestPlist(const std::string& file) {
  auto dict = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(TsPropertyListCopyDictionaryFromFile(file));
  if (!dict) {
    std::fprintf(stderr, "carrierctl: %s holds no property-list dictionary\n", file.c_str());
    return kExitNothing;
  }
  std::string bytes, why;
  if (canonicalPropertyListForm(dict, &bytes, &why) != 0) {
    std::fprintf(stderr, "carrierctl: %s has no canonical form: %s\n", file.c_str(), why.c_str());
    return kExitNothing;
  }
  uint8_t sha[kBundleDigestLength];
  digestPropertyList(dict, sha);
  std::printf("%s\n", hex(sha, sizeof sha).c_str());
  return kExitOk;
}

std::optional<BundleType> bundleTypeNamed(std::string_view name) {
  const std::pair<const char*, BundleType> names[] = {{"carrier", BundleType::kCarrier},
                                                      {"carrier_2", BundleType::kCarrier_2},
                                                      {"operator", BundleType::kOperator},
                                                      {"bootstrap", BundleType::kBootstrap},
                                                      {"default", BundleType::kDefault}};
  for (const auto& [n, t] : names) {
    if (name == n) return t;
  }
  return std::nullopt;
}

// The criteria of a JSON object; empty (told on standard error) when the text is none.
hvu::ts::TsSharedRef<TsDictionaryRef> parseCriteria(const std::string& json) {
  std::string error;
  vemo::object parsed = vemo::fromJson(json, &error);
  auto criteria = hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(parsed));
  if (!criteria) {
    std::fprintf(stderr, "carrierctl: the criteria are no JSON object%s%s\n", error.empty() ? "" : ": ", error.c_str());
  }
  return criteria;
}

int find(const std::string& json) {
  auto criteria = parseCriteria(json);
  if (!criteria) return kExitUsage;
  // The bundle folders of the device this daemon is built for.
  getProductConfiguration().configureForDevice(kDeviceKindWearable, getHardwareModel(), getProductType());
  CarrierBundleManager manager;
  manager.scanCarrierBundles(manager.systemLocation());
  BundleFile found;
  std::vector<MatchPair> pairs;
  const bool matched = manager.FindBundle(criteria, BundleType::kCarrier, found, false, &pairs);
  if (matched) std::printf("winner: %s\n", found.getMatchedPath().c_str());
  const char* where[] = {"system", "user"};
  for (size_t i = 0; i < pairs.size() && i < 2; ++i) std::printf("%s %s\n", where[i], pairs[i].describe().c_str());
  return matched ? kExitOk : kExitNothing;
}

std::optional<BundleOverlayType> overlayStepNamed(std::string_view name) {
  if (name == "mvno") return kMVNOOverlay;
  if (name == "s2") return kS2Overlay;
  if (name == "multimode") return kMultimodeOverlay;
  return std::nullopt;
}

int overlay(BundleOverlayType bit, const std::string& path, const std::string& json) {
  auto criteria = parseCriteria(json);
  if (!criteria) return kExitUsage;
  BundleFile from;
  from.setMatchedPath(path);
  from.setCarrierFile(path + "/carrier.plist");
  BundleFile result;
  const OverrideResult r = CarrierBundleOverlay(criteria, bit, from).overrideBundle(result);
  std::printf("result: %s\n%s\n", asString(r), result.describe(true).c_str());
  return r == kOverrideBundleSuccess ? kExitOk : kExitNothing;
}

// The mobile helper makes and removes the links; without it a link would fail with a line about
// a blank target.
bool mobileHelperReachable() {
  WdHelperRef helper = WdMobileHelperCreate();
  if (helper && WdHelperGetServerMachPort(helper.get())) return true;
  std::fprintf(stderr,
               "carrierctl: the mobile helper %s is not reachable (%s); it runs beside the daemon "
               "(./build.sh run starts it)\n",
               kWdMobileHelperServiceName, tooloptions::rootText().c_str());
  return false;
}

// What is at a device path without following a link there: 'l' a link, 'f' anything else, 0 nothing.
char entryAt(const std::string& devicePath) {
  struct stat st {};
  if (::lstat(plat::path(devicePath).c_str(), &st) != 0) return 0;
  return S_ISLNK(st.st_mode) ? 'l' : 'f';
}

int link(BundleType type, const std::string& path) {
  // A bundle is a folder with its carrier file, which the preferences link points at.
  struct stat st {};
  if (::stat(plat::path(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::stat(plat::path(path + "/carrier.plist").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "carrierctl: no bundle at '%s' (a bundle is a folder with a carrier.plist; %s)\n",
                 path.c_str(), tooloptions::rootText().c_str());
    return kExitNothing;
  }
  // The links take the place of whatever is there: never of a file someone wrote.
  for (const std::string& place : {getBundleLinkPath(type), getBundlePreferencesPath(type)}) {
    if (entryAt(place) == 'f') {
      std::fprintf(stderr, "carrierctl: %s is not a link; leaving it and making no link (move it away first)\n",
                   plat::path(place).c_str());
      return kExitNothing;
    }
  }
  if (!mobileHelperReachable()) return kExitNothing;
  BundleFile file;
  file.setMatchedPath(path);
  file.setCarrierFile(path + "/carrier.plist");
  if (!file.establishLinks(getBundleLinkPath(type), getBundlePreferencesPath(type))) {
    std::fprintf(stderr, "carrierctl: the mobile helper did not link %s as %s (its log: WendmireHelper.log)\n",
                 path.c_str(), getBundleLinkPath(type).c_str());
    return kExitNothing;
  }
  std::printf("%s -> %s\n%s -> %s\n", file.getLinkingPath().c_str(), path.c_str(), file.getPreferencesFile().c_str(),
              file.getCarrierFile().c_str());
  return kExitOk;
}

int unlink(BundleType type) {
  if (!mobileHelperReachable()) return kExitNothing;
  // Only links go; a file in a link's place stays, and says so.
  for (const std::string& place : {getBundleLinkPath(type), getBundlePreferencesPath(type)}) {
    if (entryAt(place) == 'f') std::fprintf(stderr, "carrierctl: %s is not a link; leaving it\n", plat::path(place).c_str());
  }
  BundleFile file;
  file.initFromLink(getBundleLinkPath(type), getBundlePreferencesPath(type));
  file.setCarrierFile(readLink(getBundlePreferencesPath(type)));
  return file.removeLinks(getBundlePreferencesDomain(type)) ? kExitOk : kExitNothing;
}

int list(const std::string& folder) {
  auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(folder, true));
  hvu::ts::TsSharedRef<TsArrayRef> names = copyValidBundleNames(url, false);
  for (TsIndex i = 0; i < TsArrayGetCount(names); ++i) {
    std::printf("%s\n", hvu::ts::asStdString(TsArrayGetValueAtIndex(names, i)).c_str());
  }
  return TsArrayGetCount(names) > 0 ? kExitOk : kExitNothing;
}

int sim(const std::string& argument) {
  hvu::ts::TsSharedRef<TsDictionaryRef> stored;
  if (argument != "--clear") {
    std::string error;
    vemo::object value = vemo::fromJson(argument, &error);
    if (!value.isDictionary()) {
      std::fprintf(stderr, "carrierctl: the simulated SIM must be a JSON object%s%s\n", error.empty() ? "" : ": ",
                   error.c_str());
      return kExitUsage;
    }
    stored = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(static_cast<TsDictionaryRef>(vemo::bridge(value)));
  }
  auto domain = hvu::ts::makeTsStringFromStdString(kSimulatedSimDomain);
  auto user = hvu::ts::makeTsStringFromStdString(kSimulatedSimUser);
  TsPreferencesSynchronize(domain, user, kTsPreferencesAnyHost);
  auto old = hvu::ts::TsSharedRef<TsArrayRef>::adopt(TsPreferencesCopyKeyList(domain, user, kTsPreferencesAnyHost));
  // The old keys go first: a key of both stays with its new value.
  TsPreferencesSetMultiple(nullptr, old.get(), domain, user, kTsPreferencesAnyHost);
  TsPreferencesSetMultiple(stored.get(), nullptr, domain, user, kTsPreferencesAnyHost);
  if (!TsPreferencesSynchronize(domain, user, kTsPreferencesAnyHost)) {
    std::fprintf(stderr, "carrierctl: the simulated SIM could not be stored\n");
    return kExitNothing;
  }
  TsNotifyPost(kSimulatedSimChanged);
  return kExitOk;
}

int runCommand(const std::string& json, bool assumeValid) {
  std::string error;
  vemo::dict request(vemo::fromJson(json, &error));
  if (request.isNull()) {
    std::fprintf(stderr, "carrierctl: the command is no JSON object%s%s\n", error.empty() ? "" : ": ", error.c_str());
    return kExitUsage;
  }
  const std::string name = request.getString(kBundleCommandKey);
  static constexpr const char* kCommands[] = {"kInitialize", "kMatchBundle", "kLookupBundle",
                                              "kRescanCarrierBundles", "kCheckBundleUpdate", "kDumpState"};
  if (std::none_of(std::begin(kCommands), std::end(kCommands), [&](const char* c) { return name == c; })) {
    std::fprintf(stderr,
                 "carrierctl: unknown bundle command '%s' in \"%s\" (kInitialize, kMatchBundle, kLookupBundle, "
                 "kRescanCarrierBundles, kCheckBundleUpdate, kDumpState)\n",
                 name.c_str(), kBundleCommandKey);
    return kExitNothing;
  }
  getProductConfiguration().configureForDevice(kDeviceKindWearable, getHardwareModel(), getProductType());
  if (assumeValid) setBundleValidationVerdictForTesting(true);
  // Shared with the slot, which outlives this call (dropping the handle does not disconnect).
  struct Seen {
    std::mutex lock;
    std::condition_variable fired;
    std::optional<std::string> text;
  };
  auto seen = std::make_shared<Seen>();
  event::Connection subscription = event::bundle_update_results.connect(
      [seen](const std::vector<std::pair<hvu::ts::TsTypeSharedRef, BundleUpdateResult>>& list) {
        std::lock_guard<std::mutex> hold(seen->lock);
        seen->text = asString(list);
        seen->fired.notify_all();
      });
  std::shared_ptr<CarrierBundleServer> server = CarrierBundleServer::instance();
  // As at the daemon's start: the records are rebuilt from the links and the system location's
  // names cached before any other command.
  if (request.getString("kBundleCommand") != "kInitialize") {
    vemo::dict initialize;
    initialize.set_value("kBundleCommand", vemo::makeString("kInitialize"));
    server->handleCommand(initialize);
  }
  vemo::object reply = server->handleCommand(request);
  server->executeSync([] {});  // a posted command has run once this returns
  std::printf("%s\n", vemo::toJson(reply).c_str());
  if (request.getString("kBundleCommand") == "kCheckBundleUpdate") {
    std::unique_lock<std::mutex> hold(seen->lock);
    if (!seen->fired.wait_for(hold, std::chrono::seconds(120), [&] { return seen->text.has_value(); })) {
      std::fprintf(stderr, "carrierctl: no bundle_update_results within 120 s\n");
      return kExitNothing;
    }
    std::printf("bundle_update_results: %s\n", seen->text->c_str());
  }
  subscription.disconnect();
  return kExitOk;
}

// The cause of a wrong command line, empty when it is right; the command line's parts in `c`.
struct CommandLine {
  std::string_view command;
  SettingsQuery query;
  std::optional<BundleType> type;
  std::optional<BundleOverlayType> step;
  bool assumeValid = false;
};

bool isOption(const char* word) { return word[0] == '-'; }

std::string causeOf(int argc, char** argv, CommandLine& c) {
  if (argc < 2) return "no command given";
  c.command = argv[1];
  const std::string command(c.command);
  auto takes = [&](int count, const char* what) -> std::string {
    if (argc - 2 != count) return command + " takes " + what;
    for (int i = 2; i < argc; ++i) {
      if (isOption(argv[i])) return "unknown option '" + std::string(argv[i]) + "' for " + command;
    }
    return "";
  };
  if (command == "fetch") return takes(1, "one URL");
  if (command == "parse") return takes(1, "one NAME");
  if (command == "digest" || command == "digest-plist") return takes(1, "one FILE");
  if (command == "find") return takes(1, "one CRITERIA-JSON");
  if (command == "list") return takes(1, "one FOLDER");
  if (command == "settings") {
    if (argc < 3 || std::string_view(argv[2]) != "get") return "settings takes get DOMAIN KEY...";
    return parseSettings(argc, argv, c.query);
  }
  if (command == "link" || command == "unlink") {
    std::string why = command == "link" ? takes(2, "TYPE PATH") : takes(1, "one TYPE");
    if (!why.empty()) return why;
    c.type = bundleTypeNamed(argv[2]);
    if (!c.type) return "unknown bundle type '" + std::string(argv[2]) + "' (carrier, carrier_2, operator, bootstrap, default)";
    return "";
  }
  if (command == "overlay") {
    if (argc != 5) return "overlay takes mvno|s2|multimode BUNDLE-PATH CRITERIA-JSON";
    c.step = overlayStepNamed(argv[2]);
    if (!c.step) return "unknown overlay step '" + std::string(argv[2]) + "' (mvno, s2, multimode)";
    return "";
  }
  if (command == "sim") {
    if (argc != 3) return "sim takes one CRITERIA-JSON or --clear";
    if (isOption(argv[2]) && std::string_view(argv[2]) != "--clear") return "unknown option '" + std::string(argv[2]) + "' for sim";
    return "";
  }
  if (command == "command") {
    c.assumeValid = argc == 4 && std::string_view(argv[3]) == "--assume-valid";
    if (argc == 4 && !c.assumeValid) return "unknown option '" + std::string(argv[3]) + "' for command";
    if (argc != 3 && argc != 4) return "command takes one JSON object [--assume-valid]";
    if (isOption(argv[2])) return "command takes one JSON object [--assume-valid]";
    return "";
  }
  return "unknown command '" + command + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (tooloptions::wantsHelp(argc, argv)) return usage(stdout, kExitOk);
  CommandLine c;
  if (std::string cause = causeOf(argc, argv, c); !cause.empty()) {
    std::fprintf(stderr, "carrierctl: %s\n", cause.c_str());
    return usage(stderr, kExitUsage);
  }
  const std::string_view command = c.command;
  auto server = hvu::LogServer::create("carrierctl");
  hvu::LogServer::setDefault(server);
  server->addWriter(hvu::FdLogWriter::create(2));
  server->start();
  int status = kExitUsage;
  if (command == "command") {
    status = runCommand(argv[2], c.assumeValid);
  } else if (command == "fetch") {
    status = fetch(argv[2]);
  } else if (command == "settings") {
    status = settingsGet(c.query);
  } else if (command == "parse") {
    status = parse(argv[2]);
  } else if (command == "digest") {
    status = digest(argv[2]);
  } else if (command == "overlay") {
    status = overlay(*c.step, argv[3], argv[4]);
  } else if (command == "link") {
    status = link(*c.type, argv[3]);
  } else if (command == "find") {
    status = find(argv[2]);
  } else if (command == "unlink") {
    status = unlink(*c.type);
  } else if (command == "list") {
    status = list(argv[2]);
  } else if (command == "sim") {
    status = sim(argv[2]);
  } else {
    status = digestPlist(argv[2]);
  }
  server->flushNow();
  std::fflush(stdout);
  return status;
}
