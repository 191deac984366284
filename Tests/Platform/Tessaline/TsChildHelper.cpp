// A second process for the Tessaline tests: it runs one command with the layer and exits 0 on
// success. The platform root comes from VORLANE_ROOT, the current user from VORLANE_USER.
//   prefs-set <domain> <key> <text>       set and synchronize
//   prefs-set-many <domain> <prefix> <n>  set <prefix>0..n-1, synchronizing after each
//   prefs-remove <domain> <key>
//   prefs-get <domain> <key>              prints the text (exit 1 when absent)
//   crash-write <device path>             dies (SIGKILL) between the write and the rename

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"

using namespace hvu::ts;

namespace {
bool dieNow(const char*) {
  ::raise(SIGKILL);
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1];
  auto domain = makeTsStringFromStdString(argv[2]);
  if (cmd == "prefs-set" && argc == 5) {
    TsPreferencesSetAppValue(makeTsStringFromStdString(argv[3]), makeTsStringFromStdString(argv[4]), domain);
    return TsPreferencesAppSynchronize(domain) ? 0 : 1;
  }
  // Any user, any host: a boolean ("true" or "false").
  if (cmd == "prefs-set-any-user-bool" && argc == 5) {
    TsPreferencesSetValue(makeTsStringFromStdString(argv[3]), TsBooleanGet(std::string(argv[4]) == "true"), domain,
                          kTsPreferencesAnyUser, kTsPreferencesAnyHost);
    return TsPreferencesSynchronize(domain, kTsPreferencesAnyUser, kTsPreferencesAnyHost) ? 0 : 1;
  }
  if (cmd == "prefs-set-many" && argc == 5) {
    int n = std::atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
      std::string key = std::string(argv[3]) + std::to_string(i);
      TsPreferencesSetAppValue(makeTsStringFromStdString(key), makeTsNumber(int32_t{i}), domain);
      if (!TsPreferencesAppSynchronize(domain)) return 1;
    }
    return 0;
  }
  if (cmd == "prefs-remove" && argc == 4) {
    TsPreferencesSetAppValue(makeTsStringFromStdString(argv[3]), nullptr, domain);
    return TsPreferencesAppSynchronize(domain) ? 0 : 1;
  }
  if (cmd == "prefs-get" && argc == 4) {
    TsPreferencesAppSynchronize(domain);
    auto v = TsTypeSharedRef::adopt(TsPreferencesCopyAppValue(makeTsStringFromStdString(argv[3]), domain));
    if (!v) return 1;
    std::printf("%s\n", show(v).c_str());
    return 0;
  }
  if (cmd == "crash-write") {
    ts::testing::setWriteInterruption(dieNow);
    auto d = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    TsDictionarySetValueForKey(d, "written by", makeTsStringFromStdString("the crashing child"));
    TsPropertyListWriteToFile(d, argv[2], kTsPropertyListXMLFormat, nullptr);
    return 3;  // not reached
  }
  return 2;
}
