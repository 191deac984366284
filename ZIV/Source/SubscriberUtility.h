#pragma once
// The subscriber's MCC and MNC for the primary carrier bundle ("[home]") and the secondary one
// ("[roam]"), recomputed on each bundle set-up ("carrier_bundle_setup_info" and
// "secondary_carrier_bundle_setup_info") from the bundle's match information, the SIM model and
// the bundle's "SupportedSIMs", and announced as "subscriber_mcc_mnc_computed" (and "_info";
// "sec_" for "[roam]") after every refresh. State lives on the queue "SubscriberUtility"
// (logger "subutil").
//
//   std::string mcc = SubscriberUtility::instance()->getSubscriberMcc();   // waits for the queue
//
// The getters hop onto the queue and must not be called from it. Lower libraries reach them
// through subscriberMcc() and the other functions of Source/Base/UpwardFacades.h, which this
// unit binds.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"

struct SubscriberMccMncInfo {
  std::string fSubscriberMcc;
  std::string fSubscriberMnc;
  std::string fLastKnownMcc;
  std::string fExtractedMnc;
  BundleTechnologyType fBundleType = kBundleTechnologyTypeUnknown;
  bool fIsPrimary = true;
};

class SubscriberUtility
    : public hvu::SharedLoggable<SubscriberUtility>,
      public hvu::Singleton<SubscriberUtility, SubscriberUtility, hvu::PthreadMutexGuardPolicy<SubscriberUtility>> {
 public:
  // A new utility, its first refresh of both records posted (the singleton's creator; tests
  // make their own).
  static std::shared_ptr<SubscriberUtility> create();
  ~SubscriberUtility() override;

  std::string getSubscriberMcc() const;
  std::string getSubscriberMnc() const;
  std::string getLastKnownSubscriberMcc() const;

  // Copies of both records, waited for (tests).
  std::pair<SubscriberMccMncInfo, SubscriberMccMncInfo> copyRecords() const;

 private:
  SubscriberUtility();
  void bootstrap_sync();
  using DictRef = hvu::ts::TsSharedRef<TsDictionaryRef>;
  void handleCarrierBundleSetupInfo_sync(BundleTechnologyType type, BundleChangeType change, DictRef matchInfo,
                                         DictRef technology);
  void handleSecondaryCarrierBundleSetupInfo_sync(BundleTechnologyType type, BundleChangeType change,
                                                  DictRef matchInfo, DictRef technology);
  void refreshMccMnc_sync(const char* label, SubscriberMccMncInfo& info, BundleTechnologyType type,
                          TsDictionaryRef matchInfo, TsDictionaryRef technology);
  std::optional<std::pair<std::string, std::string>> findSupportedSimPlmn_sync(const SubscriberMccMncInfo& info);
  void dumpState_sync();

  SubscriberMccMncInfo fHome;
  SubscriberMccMncInfo fRoam;
};
