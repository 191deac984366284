#pragma once
// "VVMAssertion": held by the visual-voicemail client while it needs its server over the
// cellular path. On a product that switches radio SIM modes each holder asks the radio-mode
// manager for kModeOne; once the radio reports the mode a holder asked for while registered
// (or a 30 s wait for registration has run out), clients get the event "VVM assertion active".
// With the product's radio-SIM-mode switching off it binds nothing and is never needed.
//
//   if (VVMAssertion::getInstance()->isNeeded()) { ... }   // never from its own queue

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/Rest/RestAssertionManager.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Source/Common/HvTimerService.h"

class VVMAssertion : public WdVemoAssertion<VVMAssertion>,
                     public hvu::Singleton<VVMAssertion, VVMAssertion, hvu::PthreadMutexGuardPolicy<VVMAssertion>> {
 public:
  static const char* getName() { return "VVMAssertion"; }
  // The singleton's creator; the initialisation (REST bindings) is posted to the assertion queue.
  static std::shared_ptr<VVMAssertion> create();
  static std::shared_ptr<VVMAssertion> getInstance() { return instance(); }
  ~VVMAssertion() override;

  // Any queue but the assertion queue.
  bool isNeeded() const;
  bool isNeeded_sync() const;

  // How long an activation waits for registration before it is forced.
  static constexpr int64_t kRegistrationWaitMicros = 30'000'000;

 private:
  friend class WdVemoAssertion<VVMAssertion>;
  using Manager = RestAssertionManager<rest::radio_mode_toggle>;
  struct Client {
    std::string fName;
    RadioSimMode fMode;
    Manager::Handle fHandle;  // empty while data use is busy
  };

  VVMAssertion();
  void init_sync();
  bool onAddition_sync(const vemo::object& connection, const std::string& clientName) override;
  void onRemoval_sync(const vemo::object& connection, const Holder& holder) override;
  void onLastRemoval_sync() override;

  void handleRadioSimModeChanged_sync();
  void handleDataUsageChanged_sync();
  void handleRegistrationChanged_sync();
  void activate_sync(bool force);
  void resetRegistrationTimer_sync();
  bool isRegistered_sync() const;

  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_derived_sink_t<radio_sim_mode::pure> fRadioSimMode;
  rest::property_sink_t<rest::data_usage_status> fDataUsageStatus;
  rest::property_sink_t<rest::registration_status> fRegistrationStatus;
  rest::property_sink_t<rest::wifi_status> fWifiStatus;
  hvu::TimerPtr fRegistrationTimer;
  std::vector<std::pair<vemo::object, Client>> fClients;  // in order of addition
};
