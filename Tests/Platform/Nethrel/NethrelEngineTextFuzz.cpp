// Fuzz target of what the tunnel's engine backend reads as text from the engine: a traffic
// selector ("10.0.0.0/24[tcp/80]", "a..b") and the resolve plugin's file. Built with clang's
// -fsanitize=fuzzer for fuzzing runs (WD_FUZZ); in the ordinary build the replay test feeds it
// the seed corpus and mutations of it.
//
// A selector that parses must parse the same when written back as its range ("start..end" with
// "[protocol/from-to]"): the subnet, range and port forms must not disagree. Every DNS server read
// must be an address.

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Nethrel/NethrelEngineBackend.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace {

using hvu::ts::TsSharedRef;

std::string text(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : "";
}

std::string number(TsDictionaryRef d, const char* key) {
  int64_t n = 0;
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  if (TsGetTypeID(v) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(v), &n)) return "";
  return std::to_string(n);
}

bool isAddress(const std::string& s) {
  unsigned char b[16];
  return inet_pton(AF_INET, s.c_str(), b) == 1 || inet_pton(AF_INET6, s.c_str(), b) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& server : nethrel::engineResolveServers(input))
    if (!isAddress(server)) std::abort();

  auto selector = TsSharedRef<TsDictionaryRef>::adopt(nethrel::engineTrafficSelectorCreate(input));
  if (!selector) return 0;
  std::string again = text(selector, "TSStartAddress") + ".." + text(selector, "TSEndAddress");
  const std::string protocol = number(selector, "TSProtocol");
  const std::string from = number(selector, "TSStartPort");
  if (!from.empty()) again += "[" + protocol + "/" + from + "-" + number(selector, "TSEndPort") + "]";
  else if (protocol != "0") again += "[" + protocol + "]";
  auto reread = TsSharedRef<TsDictionaryRef>::adopt(nethrel::engineTrafficSelectorCreate(again));
  if (!reread || !TsEqual(selector, reread)) std::abort();
  return 0;
}
