// The secondary's side of the relay, for the channel test of a primary control in the test's
// process: on its own platform root (VORLANE_ROOT) beside a companion link, the two identity
// channels "[w]" and "[i]" and the cloud channel, each printing one line per delivery:
//
//   <channel> keys=<changed keys, sorted, or "null"> values=<key>:<value>;...   (records sorted)
//
// where a value prints as "data<length>", "cmd=<cmd>/<reason>" for a dictionary with a "cmd", or
// its type ("dict", "string", "other"). Commands on standard input, one a line:
//   w KEY              {KEY: 32 bytes of 0x5a} on "[w]"
//   i KEY CMD          {KEY: {"cmd": CMD}} on "[i]"
//   kvs KEY HEX        {KEY: the bytes HEX} into the cloud, synchronised
//   ping               "pong", once what the channels queued before has run
// It prints "ready" once the channels are started.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/LogServer.h"
#include "Tests/Support/CommandLinePeer.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using wdtest::say;

std::string text(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(s))) : "?";
}

std::string joined(std::vector<std::string> parts, char separator) {
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string kindOf(TsTypeRef value) {
  switch (TsGetTypeID(value)) {
    case kTsTypeIDData:
      return "data" + std::to_string(TsDataGetLength(static_cast<TsDataRef>(value)));
    case kTsTypeIDString:
      return "string";
    case kTsTypeIDDictionary: {
      auto d = static_cast<TsDictionaryRef>(value);
      TsTypeRef cmd = TsDictionaryGetValueForKey(d, "cmd");
      if (!cmd) return "dict";
      return "cmd=" + text(cmd) + "/" + text(TsDictionaryGetValueForKey(d, "reason"));
    }
    default:
      return "other";
  }
}

RecordsCallback printer(const std::string& name) {
  return [name](const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& keys) {
    std::string changed = "null";
    if (keys) {
      std::vector<std::string> k;
      TsArrayApply(keys.get(), [&](TsTypeRef v) { k.push_back(text(v)); });
      changed = joined(k, ',');
    }
    std::vector<std::string> values;
    if (records) {
      TsDictionaryApply(records.get(),
                        [&](TsStringRef key, TsTypeRef value) { values.push_back(text(key) + ":" + kindOf(value)); });
    }
    say(name + " keys=" + changed + " values=" + joined(values, ';'));
  };
}

TsTypeSharedRef bytes(const std::vector<uint8_t>& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The words of a command line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

int main() {
  hvu::LogServer::setDefault(hvu::LogServer::create("keswold_secondary_peer"));
  dispatch::QueueRef queue = dispatch::createSerialQueue("relay.secondary");
  std::unique_ptr<CallServicesSyncBase> w;
  std::unique_ptr<CallServicesSyncBase> i;
  std::unique_ptr<CallServicesSyncBase> kvs;
  queue->sync([&] {
    w = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName, nullptr);
    i = VyrConfigSync::create(kRelayKeysService, kRelayKeysCodeName, nullptr);
    kvs = NimbrelConfigSync::create();
    w->startSync(queue, printer("[w]"));
    i->startSync(queue, printer("[i]"));
    kvs->startSync(queue, printer("KVS"));
  });
  say("ready");
  wdtest::forEachInputLine([&](const std::string& line) {
    queue->sync([&] {
      const std::vector<std::string> word = words(line);
      const std::string cmd = word.empty() ? "" : word[0];
      if (cmd == "w" && word.size() == 2) {
        auto key = hvu::ts::makeTsStringFromStdString(word[1]);
        w->update(key.get(), bytes(std::vector<uint8_t>(32, 0x5a)).get());
        w->updateComplete();
      } else if (cmd == "i" && word.size() == 3) {
        auto key = hvu::ts::makeTsStringFromStdString(word[1]);
        auto message = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
        TsDictionarySetValueForKey(message.get(), "cmd", hvu::ts::makeTsStringFromStdString(word[2]).get());
        i->update(key.get(), message.get());
        i->updateComplete();
      } else if (cmd == "kvs" && word.size() == 3) {
        auto key = hvu::ts::makeTsStringFromStdString(word[1]);
        kvs->update(key.get(), bytes(fromHex(word[2])).get());
        kvs->updateComplete();
      } else if (cmd == "ping") {
        say("pong");
      } else {
        say("unknown " + line);
      }
    });
  });
  queue->sync([&] {
    w.reset();
    i.reset();
    kvs.reset();
  });
  return 0;
}
