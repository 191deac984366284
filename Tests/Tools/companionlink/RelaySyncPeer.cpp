// A relay end on one platform root (VORLANE_ROOT), for the two-roots test: the "[w]" identity
// channel, the cloud channel and the proximity monitor, each printing one line per delivery:
//
//   [w] records=<key>=<v>;... keys=<key>,...      ("null" for a null side)
//   KVS records=... keys=...
//   near <count>
//   sent <the identity channel's send-result line>
//   devices <the identity channel's line of its device list>
//   incoming <the identity channel's line of incoming data or an unhandled message>
//
// Records are {"v": "<text>"}. Commands on standard input, one a line:
//   update KEY TEXT | delete KEY       a record on "[w]"
//   bootstrap KEY TEXT                 the bootstrap set {KEY: TEXT} of "[w]"
//   kvs KEY TEXT                       a cloud write and its synchronisation
//   ping                               "pong", once what the channels queued before has run
// It prints "ready" once the channels are started.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/LogWriter.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "ZIV/Modules/Nimbrel/NimbrelConfigSync.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"
#include "Tests/Support/CommandLinePeer.h"
#include "relay/VyrProximityMonitor.h"

namespace {

using wdtest::say;

std::string text(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(s))) : "?";
}

std::string recordsText(TsDictionaryRef records) {
  if (!records) return "null";
  std::vector<std::string> entries;
  TsDictionaryApply(records, [&](TsStringRef key, TsTypeRef value) {
    TsTypeRef v = TsGetTypeID(value) == kTsTypeIDDictionary
                      ? TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(value), "v")
                      : nullptr;
    entries.push_back(text(key) + "=" + text(v));
  });
  std::sort(entries.begin(), entries.end());
  std::string out;
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "" + a temporary string.
  for (const auto& e : entries) {
    if (!out.empty()) out += ';';
    out += e;
  }
  return out;
}

std::string keysText(TsArrayRef keys) {
  if (!keys) return "null";
  std::string out;
  TsArrayApply(keys, [&](TsTypeRef k) {
    if (!out.empty()) out += ',';
    out += text(k);
  });
  return out;
}

RecordsCallback printer(const std::string& name) {
  return [name](const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef& keys) {
    say(name + " records=" + recordsText(records.get()) + " keys=" + keysText(keys.get()));
  };
}

hvu::ts::TsMutableDictionarySharedRef record(const std::string& value) {
  auto r = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto v = hvu::ts::makeTsStringFromStdString(value);
  TsDictionarySetValueForKey(r.get(), "v", v.get());
  return r;
}

// The channel's send results and device lists, so a test knows what it has taken in.
class SendResults final : public hvu::LogWriter {
 public:
  void write(const hvu::LogMessage& message) override {
    if (message.getName() != "vyr") return;
    const std::string& text = message.getText();
    if (text.find("didSendWithSuccess") != std::string::npos) say("sent" + text);
    if (text.find("set of devices") != std::string::npos || text.find("Set of devices") != std::string::npos) {
      say("devices" + text);
    }
    if (text.find("-- incoming") != std::string::npos) say("incoming" + text);
  }
  std::string getName() const override { return "SendResults"; }
};

}  // namespace

int main() {
  hvu::LogServerPtr logs = hvu::LogServer::create("relay_sync_peer");
  logs->addWriter(std::make_shared<SendResults>());
  hvu::LogServer::setDefault(logs);
  dispatch::QueueRef queue = dispatch::createSerialQueue("relay.peer");
  std::unique_ptr<CallServicesSyncBase> w;
  std::unique_ptr<CallServicesSyncBase> kvs;
  std::shared_ptr<VyrProximityMonitor> monitor;
  queue->sync([&] {
    w = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName, nullptr);
    w->startSync(queue, printer(kRelaySettingsCodeName));
    kvs = NimbrelConfigSync::create();
    kvs->startSync(queue, printer("KVS"));
    monitor = VyrProximityMonitor::create(queue, [](uint32_t count) { say("near " + std::to_string(count)); });
  });
  say("ready");
  wdtest::forEachInputLine([&](const std::string& line) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    std::string key = rest.substr(0, rest.find(' '));
    std::string value = rest.size() > key.size() ? rest.substr(key.size() + 1) : "";
    queue->sync([&] {
      auto k = hvu::ts::makeTsStringFromStdString(key);
      if (cmd == "update") {
        w->update(k.get(), record(value).get());
        w->updateComplete();
      } else if (cmd == "delete") {
        w->update(k.get(), nullptr);
        w->updateComplete();
      } else if (cmd == "bootstrap") {
        auto set = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
        TsDictionarySetValue(set.get(), k.get(), record(value).get());
        w->setBootstrapInformation(set.get());
      } else if (cmd == "ping") {
        say("pong");
      } else if (cmd == "kvs") {
        kvs->update(k.get(), record(value).get());
        kvs->updateComplete();
      } else {
        say("unknown " + cmd);
      }
    });
  });
  queue->sync([&] {
    monitor.reset();
    kvs.reset();
    w.reset();
  });
  return 0;
}
