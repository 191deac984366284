#pragma once
// The command interface of carrier bundles inside the daemon: the bundle handler hands it one
// command dictionary by a direct call (no listener, no connection, no permission check) and gets
// the reply back. The server owns the one CarrierBundleManager, which works on the server queue
// ("CarrierBundleServer", logger "cb.server"); update checks run one at a time on the update
// queue "com.vorlane.wendmire.carrier_bundle_update_handler" and their results arrive as the
// named event "bundle_update_results".
//
//   vemo::dict request = vemo::makeDict();
//   request.set_value("kBundleCommand", vemo::makeString("kMatchBundle"));
//   request.set_value("kBundleType", vemo::makeInt64(1));
//   request.set_value("kMatchingCriteria", criteria);
//   vemo::object reply = CarrierBundleServer::instance()->handleCommand(request);
//
// Commands: "kInitialize", "kMatchBundle", "kLookupBundle" (run on the server queue while the
// caller waits; never call handleCommand from the server queue), "kRescanCarrierBundles",
// "kCheckBundleUpdate", "kDumpState" (posted; answered with the null object). Anything else is
// answered with the null object. Keys are in BundleDictionary.h.

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/CarrierBundles/BundleTypes.h"

class CarrierBundleManager;

class CarrierBundleServer
    : public hvu::SharedLoggable<CarrierBundleServer>,
      public hvu::Singleton<CarrierBundleServer, CarrierBundleServer, hvu::PthreadMutexGuardPolicy<CarrierBundleServer>> {
 public:
  // The singleton's creator: a fresh server with its manager; logs its start on its queue.
  static std::shared_ptr<CarrierBundleServer> create();
  ~CarrierBundleServer() override;

  // The reply to one command: a dictionary, or the null object. Blocks for the three
  // synchronous commands; must not be called on the server queue.
  vemo::object handleCommand(const vemo::dict& request);

  std::string getName() const { return "CarrierBundleServer"; }
  // Whether an update check was accepted and its results are not out yet. Off the server queue.
  bool isUpdateInProgress() const;

 private:
  CarrierBundleServer();

  vemo::object handleInitialize_sync();
  vemo::object handleMatchBundle_sync(const vemo::dict& request);
  vemo::object handleLookupBundle_sync(const vemo::dict& request);
  void handleRescan_sync(const vemo::dict& request);
  void handleCheckBundleUpdate_sync(const vemo::dict& request);
  void handleDumpState_sync();
  // On the update queue: one check, its results fired, then the flag cleared on the server queue.
  void runBundleUpdateCheck(hvu::ts::TsSharedRef<TsDictionaryRef> criteria, BundleUpdateCheckTrigger trigger);

  std::shared_ptr<CarrierBundleManager> fManager;
  dispatch::QueueRef fUpdateQueue;
  bool fUpdateInProgress = false;
};
