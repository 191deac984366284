#pragma once
// The daemon's client of the carrier bundle machinery: for every bundle type it keeps the bundle
// linked now and the subscriber information it was matched with, asks the bundle server to
// match and look up bundles, points the carrier settings at each newly linked bundle's carrier
// file, and announces changes to subsystems (named events), the platform (notifications) and
// clients (events 111, 112, 174). Look-ups are cached per type and criteria until a reset.
//
//   auto handler = CarrierBundleHandler::create();      // the start block is posted, runs later
//   handler->execute([h = handler.get(), criteria] {
//     h->matchCarrierBundle_sync(criteria, nullptr, WirelessTechnologyList(kWirelessTechnologyGsmUmts), false);
//   });
//
// Everything but `create` runs on the handler's queue "CarrierBundleHandler" (logger "cb.client").
// The server is called synchronously from that queue through BundleCommandServer; tests hand
// `create` one that scripts the replies.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/CarrierBundles/BundleRecords.h"
#include "Source/CarrierBundles/BundleTables.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Source/Common/HvTimerService.h"
#include "ZIV/Modules/Registration/Includes/Common/MCCAndMNC.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

struct PellackProfileDetails;
class CarrierBundleSOSHandler;

// The one call the handler makes of the carrier bundle server.
class BundleCommandServer {
 public:
  virtual ~BundleCommandServer() = default;
  // The reply dictionary, or the null object.
  virtual vemo::object handleCommand(const vemo::dict& request) = 0;
};

// What the next over-the-air update check waits for.
enum class CheckBundleUpdateUpon : uint32_t {
  kTimerNow = 0,
  kTimerExpiry = 1,
  kRegularTimerExpiry = 2,
  kRegularShorterTimerExpiry = 3,
  kSubscriberInformationAvailable = 4,
  kInternetAvailable = 5,
};
// "CheckBundleUpdateUpon::kTimerNow" ...; "invalid bundle update upon type" above 5.
const char* asString(CheckBundleUpdateUpon upon);

class CarrierBundleHandler : public hvu::SharedLoggable<CarrierBundleHandler> {
 public:
  using Dictionary = hvu::ts::TsSharedRef<TsDictionaryRef>;
  // What filterCarrierInfo keeps, and whether the criteria suffice for an update check of the
  // network technology.
  struct FilteredInfo {
    Dictionary fCriteria;
    Dictionary fProvisioning;
    bool fValid = false;
  };

  // Posts the start block and returns at once. Without `server`, the process's bundle server.
  static std::shared_ptr<CarrierBundleHandler> create(std::shared_ptr<BundleCommandServer> server = nullptr);
  ~CarrierBundleHandler() override;

  std::string getName() const { return "CarrierBundleHandler"; }

  // The kept keys with string values (criteria) or any values (provisioning); the blocked-SIM and
  // 1x rules. Absent inputs give absent outputs.
  FilteredInfo filterCarrierInfo(TsDictionaryRef criteria, TsDictionaryRef provisioning) const;

  BundleMatchOutcome matchDefaultBundle_sync();
  BundleMatchOutcome matchCarrierBundle_sync(TsDictionaryRef criteria, TsDictionaryRef provisioning,
                                             WirelessTechnologyList technology, bool initialize);
  BundleMatchOutcome matchSecondaryCarrierBundle_sync(TsDictionaryRef criteria, TsDictionaryRef provisioning,
                                                      WirelessTechnologyList technology, bool initialize);
  BundleMatchOutcome matchBootstrapBundle_sync(TsDictionaryRef criteria, TsDictionaryRef provisioning, bool initialize);
  BundleMatchOutcome matchOperatorBundle_sync(TsDictionaryRef criteria, bool initialize);

  void sendBundleEvent_sync(BundleType type, BundleChangeType change);

  BundleLookupResult lookupBundle_sync(BundleType type, TsDictionaryRef criteria);
  BundleLookupResult lookupBundleWithEquivalents_sync(BundleType type, TsDictionaryRef criteria);

  // Forgets cached look-ups and matches every bundle again with its stored information.
  void resetCarrierBundle_sync();

  // On the handler's queue.
  BundleMatchInfo getBundleMatchInfo(BundleType type);
  std::optional<std::string> copyBundleName(BundleType type);
  Dictionary copyMatchCriteria(BundleType type);
  std::string copyCarrierFile(BundleType type);
  RadioSimMode radioSimMode() const;

  // What the bundle metrics read, on the handler's queue.
  const std::map<BundleType, LinkedBundleEntry>& linkedBundles_sync() const;
  std::optional<TsAbsoluteTime> nextUpdateCheck_sync() const;
  const hvu::TrackedLogger& logger() const { return fLogger; }

  // Update scheduling, on the handler's queue: the saved date restored at start, the two
  // steering operations, the check itself and the two slots it listens to.
  void restoreNextUpdateCheck_sync();
  void setUpdateTrigger_sync(CheckBundleUpdateUpon upon, BundleUpdateCheckTrigger trigger);
  void setUpdateUpon_sync(CheckBundleUpdateUpon upon);
  void checkForBundleUpdate_sync();
  void handleInternetAvailability_sync(bool available);
  void handleBundleUpdateResults_sync(
      const std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>>& results);
  CheckBundleUpdateUpon checkUpdateUpon() const;
  BundleUpdateCheckTrigger updateTrigger() const;
  bool hasUpdateTimer() const;

  // The bundles' SID and equivalent-bundle tables, on the handler's queue. A table file is taken
  // from the carrier or the default bundle, whichever holds the newer version (equal: the
  // carrier's); results per key are cached, misses too, until the table's path changes.
  std::string chooseTableFile(const char* nameKey, const char* versionKey, const char* label);
  void refreshSidTablePath();
  void refreshEquivalentTablePath();
  void loadSidTableFrom_sync(const std::string& path, SidTable& table);
  void loadEquivalentTableFrom_sync(const std::string& path, EquivalentTable& table);
  Dictionary lookupCdma1xCell(const Cdma1xCell& cell);
  Dictionary lookupEquivalentBundle(const MCCAndMNC& plmn);
  // The criteria of the first name the server knows (as a bundle name, else as a carrier ID).
  Dictionary validateBundleNames(const BundleNames& names);

  // The operator bundle by registered network, on the handler's queue: the slot of
  // "/wd/props/reg_net_info1", the operator match for the network kept, and the criteria of a
  // GSM-like network.
  void handleRegNetInfo();
  void rematchOperatorBundle(bool initialize);
  Dictionary operatorCriteriaForNetwork(const MCC& mcc, const MNC& mnc);

  // Tests: replace an entry or the next update date, on the handler's queue.
  void setLinkedBundleForTesting_sync(BundleType type, LinkedBundleEntry entry);
  void setNextUpdateCheckForTesting_sync(std::optional<TsAbsoluteTime> when);

 private:
  explicit CarrierBundleHandler(std::shared_ptr<BundleCommandServer> server);

  // On-change hook of a match: runs when the type had criteria before and they changed.
  using OnChange = void (CarrierBundleHandler::*)();

  void start_sync();
  std::pair<BundleChangeType, bool> matchBundle_sync(BundleType type, TsDictionaryRef criteria,
                                                     TsDictionaryRef provisioning, WirelessTechnologyList technology,
                                                     bool initialize, OnChange onChange);
  BundleMatchOutcome matchCarrierType_sync(BundleType type, TsDictionaryRef criteria, TsDictionaryRef provisioning,
                                           WirelessTechnologyList technology, bool initialize);
  void sendSetupInfo_sync(BundleType type, BundleChangeType change);
  void notifyChange_sync(int code, bool notSetupError);
  vemo::object sendCommand_sync(const vemo::dict& request);
  LinkedBundleEntry& entry_sync(BundleType type);

  // Slots.
  void handleBootstrapProfile_sync(int32_t slot, const std::optional<PellackProfileDetails>& profile);
  void handleRadioSimModeChanged_sync();
  void dumpState_sync();

  void checkForUpdateOnSubscriberChange_sync();
  void checkForUpdateOnBootstrapChange_sync();
  void saveNextUpdateCheck_sync(CheckBundleUpdateUpon kind);
  void scheduleUpdateTimer_sync();
  void updateTimerFired_sync();
  void appendUpdateEntries_sync(BundleType type, const vemo::array& entries);

  void updateNetworkCodes(const MCC& mcc, const MNC& mnc);
  bool updateCdma1xBundleInfo();

  std::shared_ptr<BundleCommandServer> fServer;
  std::map<BundleType, LinkedBundleEntry> fLinkedBundles;
  std::map<BundleType, BundleEventRecord> fLastEvents;
  std::map<BundleType, std::vector<std::pair<Dictionary, BundleLookupResult>>> fLookupCache;
  RadioAccessTechnology fRadioAccessTechnology = kRatUnknown;
  std::optional<MCC> fNetworkMcc;
  std::optional<MNC> fNetworkMnc;
  Dictionary fCdma1xBundleInfo;
  std::map<Cdma1xCell, Dictionary, Cdma1xCellComp> fCdma1xResults;
  SidTable fSidTable;
  std::string fSidTablePath;
  std::map<MCCAndMNC, Dictionary> fEquivalentResults;
  std::string fEquivalentTablePath;
  BundleUpdateCheckTrigger fUpdateTrigger = BundleUpdateCheckTrigger::kUnknown;
  bool fInternetAvailable = false;
  CheckBundleUpdateUpon fCheckUpdateUpon = CheckBundleUpdateUpon::kTimerExpiry;
  std::optional<TsAbsoluteTime> fNextUpdateCheck;
  hvu::TimerPtr fUpdateTimer;
  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_sink_t<rest::radio_mode> fRadioSimModeSink;
  rest::property_sink_t<rest::reg_net_info1> fRegisteredNetwork;
  std::shared_ptr<CarrierBundleSOSHandler> fSOSHandler;
  RadioSimMode fRadioSimMode = RadioSimMode::kUnknown;
};

// The server behind the handler when `create` is given none.
std::shared_ptr<BundleCommandServer> makeProcessBundleCommandServer();

// What CarrierBundleInterface forwards to `handler` (with the simulated SIM on internal builds);
// the carrier library binds a maker of it over CarrierBundleHandler::create().
class CarrierBundleHandlerAccess;
std::shared_ptr<CarrierBundleHandlerAccess> makeCarrierBundleHandlerAccess(std::shared_ptr<CarrierBundleHandler> handler);
