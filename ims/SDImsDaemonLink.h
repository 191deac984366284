#pragma once
// The registration policy's side of the IMS daemon: the client made on the manager's queue, the
// daemon's life (ready, crash, client registered), the subscriptions once per client, the
// registration requests and the results handed to the policy. Everything here runs on the queue
// given at construction; the client's callbacks arrive there too. What is not the daemon's
// (PDN, baseband, events) goes to the `others` actions.

#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Source/Base/TraceFacades.h"
#include "ims/ImsAuthTypes.h"
#include "ims/SDRegistrationPolicy.h"

class SDImsDaemonLink final : public SDRegistrationPolicy::Actions {
 public:
  SDImsDaemonLink(dispatch::QueueRef queue, SDRegistrationPolicy::Actions& others);
  ~SDImsDaemonLink() override;
  SDImsDaemonLink(const SDImsDaemonLink&) = delete;
  SDImsDaemonLink& operator=(const SDImsDaemonLink&) = delete;

  // The policy the daemon's results go to; set before the client is made.
  void setPolicy(SDRegistrationPolicy* policy) { fPolicy = policy; }

  // Makes the client unless there is one ("Got a successful client" and a client reset).
  void createClient_sync();
  AgentClientRef client() const { return fClient; }
  bool daemonReady() const { return fReady; }

  // The client library's callback; `context` is the link.
  static void eventCallback(IMSClientEvent event, TsDictionaryRef dictionary, void* context);

  // SDRegistrationPolicy::Actions
  bool hasClient() override { return fClient != nullptr; }
  bool sendRegistration(uint64_t services) override;
  bool sendReRegistration(uint64_t services) override;
  bool sendLimitedAccessRegistration(uint64_t services) override;
  void sendDeRegistration() override;
  void resetClientState() override;
  void activatePDN() override { fOthers.activatePDN(); }
  void deactivatePDN() override { fOthers.deactivatePDN(); }
  void updateImsStatus(DataMode mode, uint64_t services) override { fOthers.updateImsStatus(mode, services); }
  void publishRegistrationState(bool registered, uint64_t services, bool onIWLan) override {
    fOthers.publishRegistrationState(registered, services, onIWLan);
  }
  void setDeactivateDelay(bool enable) override { fOthers.setDeactivateDelay(enable); }
  void startThresholdTimer() override { fOthers.startThresholdTimer(); }
  void cancelThresholdTimer() override { fOthers.cancelThresholdTimer(); }
  void dropImsPackets() override { fOthers.dropImsPackets(); }
  void resetBaseband(const std::string& reason) override { fOthers.resetBaseband(reason); }
  void disableCountry() override { fOthers.disableCountry(); }
  void imsFeatureChanged(int64_t cellular, int64_t wifi) override { fOthers.imsFeatureChanged(cellular, wifi); }
  void createClient() override { createClient_sync(); }
  void resetHelperServiceMasks() override { fOthers.resetHelperServiceMasks(); }
  void voLTEFeatureChanged(bool on) override { fOthers.voLTEFeatureChanged(on); }
  void imsFeatureSwitched(bool on, bool voLTE) override { fOthers.imsFeatureSwitched(on, voLTE); }
  void publishRegistrationMode(bool onIWLan, DataContextType transport) override {
    fOthers.publishRegistrationMode(onIWLan, transport);
  }
  void transportChanged(bool onIWLan, DataContextType transport) override {
    fOthers.transportChanged(onIWLan, transport);
  }
  void proceedWithSubscriptionChange() override { fOthers.proceedWithSubscriptionChange(); }
  void holdShutdown() override { fOthers.holdShutdown(); }
  void releaseShutdown() override { fOthers.releaseShutdown(); }
  void currentStateRecorded(const SDRegistrationPolicy::Record& current) override {
    fOthers.currentStateRecorded(current);
  }
  void currentStateChanged(bool registered) override { fOthers.currentStateChanged(registered); }
  void registrationTerminated(bool networkAware) override { fOthers.registrationTerminated(networkAware); }
  TsMutableDictionaryRef createRegistrationParams(Request request, uint64_t services, bool onIWLan) override {
    return fOthers.createRegistrationParams(request, services, onIWLan);
  }

 private:
  void handleEvent_sync(IMSClientEvent event, TsDictionaryRef dictionary);
  void handleDaemonReady_sync();
  void handleDaemonCrashed_sync();
  void registerForTelephonyEvents_sync();

  dispatch::QueueRef fQueue;
  SDRegistrationPolicy::Actions& fOthers;
  SDRegistrationPolicy* fPolicy = nullptr;
  AgentClientRef fClient = nullptr;
  bool fReady = false;
  bool fSubscribed = false;
};
