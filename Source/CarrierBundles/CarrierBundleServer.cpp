#include "Source/CarrierBundles/CarrierBundleServer.h"

#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/CarrierBundles/BundleDictionary.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Source/Events/CarrierBundleEvents.h"

namespace {

using hvu::ts::TsSharedRef;

// A number of either integer kind; anything else counts as absent (0).
uint64_t numberOf(const vemo::dict& request, const char* key) {
  vemo::object value = request.get_value(key);
  if (value.isInt64()) return static_cast<uint64_t>(value.int64Value());
  if (value.isUInt64()) return value.uint64Value();
  return 0;
}

BundleType typeOf(const vemo::dict& request) { return static_cast<BundleType>(numberOf(request, kBundleTypeKey) & 0xff); }

// The criteria as the manager reads them: none unless the request holds a dictionary.
TsSharedRef<TsDictionaryRef> criteriaOf(const vemo::dict& request) {
  vemo::dict criteria = request.getDict(kMatchingCriteriaKey);
  if (criteria.isNull()) return {};
  return hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(criteria));
}

std::string describe(const vemo::object& value) { return value.description(); }

}  // namespace

CarrierBundleServer::CarrierBundleServer()
    : SharedLoggable("CarrierBundleServer", "cb.server"),
      fManager(std::make_shared<CarrierBundleManager>()),
      fUpdateQueue(dispatch::createSerialQueue("com.vorlane.wendmire.carrier_bundle_update_handler")) {}

CarrierBundleServer::~CarrierBundleServer() = default;

std::shared_ptr<CarrierBundleServer> CarrierBundleServer::create() {
  std::shared_ptr<CarrierBundleServer> server = make_shared_ptr(new CarrierBundleServer);
  server->execute([raw = server.get()] { HVU_LOG(raw->fLogger, 40, "Initializing Carrier Bundle Interface Server"); });
  return server;
}

vemo::object CarrierBundleServer::handleCommand(const vemo::dict& request) {
  vemo::object name = request.get_value(kBundleCommandKey);
  const std::string command = name.isString() ? name.stringValue() : std::string();
  HVU_LOG(fLogger, 40, "Received command at the server: %s", command.c_str());
  vemo::object reply;
  if (isSynchronized()) {
    // Waiting for the queue it runs on would never end.
    HVU_LOG(fLogger, 80, "Command %s given on the server's own queue, ignoring it", command.c_str());
    return reply;
  }
  if (command == "kInitialize") {
    reply = executeSync([this] { return handleInitialize_sync(); });
  } else if (command == "kMatchBundle") {
    reply = executeSync([this, &request] { return handleMatchBundle_sync(request); });
  } else if (command == "kLookupBundle") {
    reply = executeSync([this, &request] { return handleLookupBundle_sync(request); });
  } else if (command == "kRescanCarrierBundles") {
    execute([this, copy = vemo::dict(request.copy())] { handleRescan_sync(copy); });
  } else if (command == "kCheckBundleUpdate") {
    execute([this, copy = vemo::dict(request.copy())] { handleCheckBundleUpdate_sync(copy); });
  } else if (command == "kDumpState") {
    execute([this] { handleDumpState_sync(); });
  }
  return reply;
}

vemo::object CarrierBundleServer::handleInitialize_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Initializing the bundles");
  const std::vector<BundleFile> records = fManager->initializeBundles();
  static constexpr const char* kKeys[] = {kDefaultBundleKey, kCarrierBundleKey, kOperatorBundleKey,
                                          kBootstrapBundleKey};
  vemo::dict reply;
  for (size_t i = 0; i < std::size(kKeys) && i < records.size(); ++i) {
    reply.set_value(kKeys[i], bundleFileToDictionary(records[i], true));
  }
  HVU_LOG(fLogger, 40, "Reply dictionary after initialization: %s", describe(reply).c_str());
  return reply;
}

vemo::object CarrierBundleServer::handleMatchBundle_sync(const vemo::dict& request) {
  assertSynchronized();
  const BundleType type = typeOf(request);
  if (type == BundleType::kUnknown) {
    HVU_LOG(fLogger, 40, "Unknown bundle type in the match bundle request");
    return {};
  }
  HVU_LOG(fLogger, 40, "Matching the %s  bundle with criteria: %s", asString(type),
          describe(request.get_value(kMatchingCriteriaKey)).c_str());
  const WirelessTechnologyList technology(static_cast<uint32_t>(numberOf(request, kWirelessTechnologyKey)));
  auto [change, record] = fManager->matchBundleWithCriteria(type, criteriaOf(request), technology);
  vemo::dict reply = bundleFileToDictionary(record, true);
  reply.set_value(kBundleMatchResultKey, vemo::makeInt64(static_cast<int64_t>(change)));
  HVU_LOG(fLogger, 40, "Reply dictionary after matching the carrier bundle: %s", describe(reply).c_str());
  return reply;
}

vemo::object CarrierBundleServer::handleLookupBundle_sync(const vemo::dict& request) {
  assertSynchronized();
  const BundleType type = typeOf(request);
  if (type == BundleType::kUnknown) {
    HVU_LOG(fLogger, 40, "Unknown bundle type in the lookup bundle request");
    return {};
  }
  HVU_LOG(fLogger, 40, "Looking up %s bundle with the criteria: %s", asString(type),
          describe(request.get_value(kMatchingCriteriaKey)).c_str());
  // The found flag is not sent: a failed look-up shows as empty strings.
  auto found = fManager->lookupBundle(type, criteriaOf(request));
  vemo::dict reply = bundleFileToDictionary(found.second, false);
  HVU_LOG(fLogger, 40, "Reply dictionary after lookup bundle for %s: %s", asString(type), describe(reply).c_str());
  return reply;
}

void CarrierBundleServer::handleRescan_sync(const vemo::dict& request) {
  assertSynchronized();
  vemo::object reset = request.get_value(kResetBundleMatchesKey);
  if (reset.isBool() && reset.boolValue()) {
    HVU_LOG(fLogger, 40, "Deleting bundle links");
    fManager->deleteBundleLinks();
  }
  HVU_LOG(fLogger, 40, "Recanning the carrier bundles in the file system");
  fManager->rescanCarrierBundles();
}

void CarrierBundleServer::handleCheckBundleUpdate_sync(const vemo::dict& request) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Checking for update with criteria: %s",
          describe(request.get_value(kMatchingCriteriaKey)).c_str());
  const auto trigger = static_cast<BundleUpdateCheckTrigger>(numberOf(request, kUpdateTriggerKey) & 0xff);
  if (fUpdateInProgress) {
    HVU_LOG(fLogger, 40, "Carrier bundle update is already in progress, ignoring this request");
    return;
  }
  fUpdateInProgress = true;
  fUpdateQueue->async([self = shared_from_this(), criteria = criteriaOf(request), trigger]() mutable {
    self->runBundleUpdateCheck(std::move(criteria), trigger);
  });
}

void CarrierBundleServer::runBundleUpdateCheck(TsSharedRef<TsDictionaryRef> criteria, BundleUpdateCheckTrigger trigger) {
  fUpdateQueue->assertCurrent();
  BundleUpdateResults results = CarrierBundleUpdateHandler::create(criteria, trigger)->checkForUpdate();
  event::bundle_update_results(std::move(results));
  execute([this] {
    assertSynchronized();
    fUpdateInProgress = false;
  });
}

bool CarrierBundleServer::isUpdateInProgress() const {
  return executeSync([this] { return fUpdateInProgress; });
}

void CarrierBundleServer::handleDumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Dumping carrier and default bundle states");
  fManager->dumpState();
}
