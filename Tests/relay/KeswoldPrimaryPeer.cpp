// The primary's side of the relay, for the end-to-end test of a real secondary daemon: on its own
// platform root (VORLANE_ROOT) beside a companion link, it offers on "[w]" what a primary holds
// for one account and one wrist device, as the bootstrap set of the device seen first:
//
//   "secret." ACCOUNT               the account secret (32 bytes of 0x5a)
//   "phone.services." ACCOUNT       main configuration naming PHONE_ID, one slot blob {"slotId": "1"}
//                                   sealed with the individual secret (32 bytes of 0x21)
//   "assignments." ACCOUNT          slot "1" to WRIST_ID
//   "device." WRIST_ID              {"account": ACCOUNT}
//
// (records sealed with the account secret), and prints one line per message it receives:
//   message cmd=<cmd> sender=<sender>
// Commands on standard input, one a line:
//   answer     sends {"cmd": "individualSecret", "value": <individual secret>} to WRIST_ID
//   ping       "pong", once what the channel queued before has run
// It prints "ready" once the channel is started.
//
//   keswold_primary_peer ACCOUNT PHONE_ID WRIST_ID

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/LogServer.h"
#include "ZIV/Modules/Nimbrel/CallServicesSyncBase.h"
#include "ZIV/Modules/Nimbrel/VyrConfigSync.h"
#include "Tests/Support/CommandLinePeer.h"
#include "relay/KeswoldRecordKeys.h"
#include "relay/NimbrelCryptoService.h"

namespace {

using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;
using Bytes = std::vector<uint8_t>;

const Bytes kAccountSecret(32, 0x5a);
const Bytes kIndividualSecret(32, 0x21);

using wdtest::say;

std::string text(TsTypeRef s) {
  return TsGetTypeID(s) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(s))) : "(none)";
}

TsMutableDictionarySharedRef dictionary() { return TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable()); }
void setText(TsMutableDictionaryRef d, const char* key, const std::string& value) {
  TsDictionarySetValueForKey(d, key, hvu::ts::makeTsStringFromStdString(value).get());
}
TsTypeSharedRef bytes(const Bytes& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }

// A record's envelope: the secondary's schema and a first version counter.
TsMutableDictionarySharedRef record() {
  auto r = dictionary();
  setText(r.get(), kKeswoldVersionKey, "3.3");
  auto ts = TsTypeSharedRef::adopt(TsNumberCreateInt64(1));
  TsDictionarySetValueForKey(r.get(), kKeswoldTimeStampKey, ts.get());
  return r;
}
TsTypeSharedRef sealed(TsDictionaryRef content, const Bytes& secret) {
  return TsTypeSharedRef::adopt(encryptPropertyList(content, secret));
}

TsMutableDictionarySharedRef primaryRecords(const std::string& account, const std::string& phone,
                                            const std::string& wrist) {
  auto slot = dictionary();
  setText(slot.get(), kKeswoldSlotId, "1");
  auto slots = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
  TsArrayAppendValue(slots.get(), sealed(slot.get(), kIndividualSecret).get());
  auto main = record();
  setText(main.get(), kKeswoldPrimaryDeviceId, phone);
  TsDictionarySetValueForKey(main.get(), kKeswoldCfgSlots, slots.get());

  auto assignment = dictionary();
  setText(assignment.get(), "1", wrist);
  auto assignments = record();
  TsDictionarySetValueForKey(assignments.get(), kKeswoldAssignments, assignment.get());

  auto device = record();
  setText(device.get(), kKeswoldDeviceAccount, account);

  auto set = dictionary();
  auto put = [&](const std::string& key, const TsTypeSharedRef& value) {
    TsDictionarySetValueForKey(set.get(), key.c_str(), value.get());
  };
  put(kKeswoldSecretPrefix + account, bytes(kAccountSecret));
  put(kKeswoldMainConfigPrefix + account, sealed(main.get(), kAccountSecret));
  put(kKeswoldAssignmentsPrefix + account, sealed(assignments.get(), kAccountSecret));
  put(kKeswoldDevicePrefix + wrist, sealed(device.get(), kAccountSecret));
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: keswold_primary_peer ACCOUNT PHONE_ID WRIST_ID\n");
    return 2;
  }
  const std::string account = argv[1];
  const std::string phone = argv[2];
  const std::string wrist = argv[3];
  hvu::LogServer::setDefault(hvu::LogServer::create("keswold_primary_peer"));
  dispatch::QueueRef queue = dispatch::createSerialQueue("relay.primary");
  std::unique_ptr<CallServicesSyncBase> w;
  queue->sync([&] {
    w = VyrConfigSync::create(kRelaySettingsService, kRelaySettingsCodeName, nullptr);
    w->startSync(queue, [](const hvu::ts::TsDictionarySharedRef& records, const hvu::ts::TsArraySharedRef&) {
      auto message = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(records.get(), kKeswoldMessagePrefix));
      if (!message) return;
      say("message cmd=" + text(TsDictionaryGetValueForKey(message, "cmd")) +
          " sender=" + text(TsDictionaryGetValueForKey(message, "sender")));
    });
    w->setBootstrapInformation(primaryRecords(account, phone, wrist).get());
  });
  say("ready");
  wdtest::forEachInputLine([&](const std::string& line) {
    queue->sync([&] {
      if (line == "answer") {
        auto message = dictionary();
        setText(message.get(), "cmd", "individualSecret");
        TsDictionarySetValueForKey(message.get(), "value", bytes(kIndividualSecret).get());
        auto to = hvu::ts::makeTsStringFromStdString(wrist);
        w->sendMessageToDevice(to.get(), TSSTR(kKeswoldMessagePrefix), message.get());
      } else if (line == "ping") {
        say("pong");
      } else {
        say("unknown " + line);
      }
    });
  });
  queue->sync([&] { w.reset(); });
  return 0;
}
