// bundle_update_check: runs one over-the-air bundle update check, as the bundle server would, on
// the platform root of VORLANE_ROOT (its "VersionsURL" preference, device facts and folders),
// writes the check's log lines to standard error, fires "bundle_update_results" and prints one
// line per result. For trying the update against a local server without a SIM.
//
//   VORLANE_ROOT=$PWD/run-root build/release/bin/bundle_update_check --device Wristlet4,2
//       '{"InternationalMobileSubscriberIdentity":"310410123456789","GID1":"AB","kUpdateBundleType":1}'
//   (one command line)
//
// Each argument after the options is one criteria entry: a JSON object of strings, integers and
// booleans.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/libhvutil/FdLogWriter.h"
#include "Platform/libhvutil/LogServer.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Source/Events/CarrierBundleEvents.h"

namespace {

int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: bundle_update_check [--device NAME] [--no-voice] ENTRY_JSON...\n"
               "  runs one bundle update check on the platform root of VORLANE_ROOT and prints its results\n");
  return status;
}

hvu::ts::TsTypeSharedRef valueOf(const nlohmann::json& v) {
  if (v.is_string()) return hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString(v.get<std::string>()));
  if (v.is_boolean()) return hvu::ts::TsTypeSharedRef(TsBooleanGet(v.get<bool>()));
  if (v.is_number_integer()) return hvu::ts::TsTypeSharedRef::adopt(TsNumberCreateInt64(v.get<int64_t>()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = "Wristlet4,2";
  bool voice = true;
  auto entries = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(stdout, 0);
    if (arg == "--device" && i + 1 < argc) {
      device = argv[++i];
      continue;
    }
    if (arg == "--no-voice") {
      voice = false;
      continue;
    }
    nlohmann::json j = nlohmann::json::parse(arg, nullptr, false);
    if (!j.is_object()) {
      std::fprintf(stderr, "bundle_update_check: not a JSON object: %s\n", arg.c_str());
      return usage(stderr, 2);
    }
    auto entry = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    for (const auto& [key, value] : j.items()) {
      auto v = valueOf(value);
      if (!v) {
        std::fprintf(stderr, "bundle_update_check: %s: only strings, integers and booleans\n", key.c_str());
        return 2;
      }
      TsDictionarySetValueForKey(entry, key, v.get());
    }
    TsArrayAppendValue(entries, entry.get());
  }

  auto server = hvu::LogServer::create("bundle_update_check");
  server->addWriter(hvu::FdLogWriter::create(STDERR_FILENO));
  for (const char* domain : {"cb.update", "cb.network", "cb.match.util", "evt", "local"}) server->setDomainLevel(domain, 0);
  hvu::LogServer::setDefault(server);

  auto criteria = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(criteria, "DeviceName", hvu::ts::makeTsStringFromStdString(device));
  TsDictionarySetValueForKey(criteria, "SupportsVoiceCall", TsBooleanGet(voice));
  TsDictionarySetValueForKey(criteria, "kBundleUpdateCheckCriteria", entries.get());
  BundleUpdateResults results =
      CarrierBundleUpdateHandler::create(criteria.get(), BundleUpdateCheckTrigger::kUser)->checkForUpdate();
  event::bundle_update_results(results);

  std::vector<std::pair<TsTypeRef, BundleUpdateResult>> view;
  for (const auto& [id, result] : results) view.emplace_back(id.get(), result);
  std::printf("%zu result(s): %s\n", results.size(), printBundleUpdateResults(view).c_str());
  server->flushNow();
  return 0;
}
