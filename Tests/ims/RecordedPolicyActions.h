#pragma once
// The registration policy's actions that only report what they were asked, each as one line
// ("publish 1 1 0", "hold") handed to `record`; the client's own actions stay the test's.

#include <cstdint>
#include <string>

#include "ims/SDRegistrationPolicy.h"

class RecordedPolicyActions : public SDRegistrationPolicy::Actions {
 public:
  void activatePDN() override { record("activatePDN"); }
  void deactivatePDN() override { record("deactivatePDN"); }
  void updateImsStatus(DataMode mode, uint64_t s) override {
    record("baseband " + std::to_string(mode) + " " + std::to_string(s));
  }
  void publishRegistrationState(bool r, uint64_t s, bool w) override {
    record("publish " + std::to_string(r) + " " + std::to_string(s) + " " + std::to_string(w));
  }
  void setDeactivateDelay(bool e) override { record("delay " + std::to_string(e)); }
  void startThresholdTimer() override { record("startTimer"); }
  void cancelThresholdTimer() override { record("cancelTimer"); }
  void dropImsPackets() override { record("dropIMSPackets"); }
  void resetBaseband(const std::string& reason) override { record("reset " + reason); }
  void disableCountry() override { record("disableCountry"); }
  void imsFeatureChanged(int64_t c, int64_t w) override {
    record("ImsFeatureChanged " + std::to_string(c) + " " + std::to_string(w));
  }
  void createClient() override { record("createClient"); }
  void publishRegistrationMode(bool w, DataContextType t) override {
    record("mode " + std::to_string(w) + " " + std::to_string(t));
  }
  void transportChanged(bool w, DataContextType t) override {
    record("transport " + std::to_string(w) + " " + std::to_string(t));
  }
  void resetHelperServiceMasks() override { record("resetServiceMasks"); }
  void voLTEFeatureChanged(bool on) override { record("VoLTE " + std::to_string(on)); }
  void imsFeatureSwitched(bool on, bool v) override { record("switched " + std::to_string(on) + " " + std::to_string(v)); }
  void proceedWithSubscriptionChange() override { record("ProceedWithSubscriptionChange"); }
  void holdShutdown() override { record("hold"); }
  void releaseShutdown() override { record("release"); }

 protected:
  virtual void record(const std::string& line) = 0;
};
