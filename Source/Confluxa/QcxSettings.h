#pragma once
// The radio preferences of the network configuration store turned into airplane mode: while
// "AirplaneMode" is true in "com.vorlane.radios.plist", or "LowPowerMode" is true on a product
// that counts the low-power ("restricted") mode, the record holds an enter assertion
// "QcxSettings" on AirplaneMode; when both are false it lets go. It also answers the metrics
// service's query of the airplane-mode metric (0x80014).
//
// It runs on the notification-dispatch thread's run loop, which calls start and stop. Every
// access to a record happens under the process-wide "Confluxa Lock". Lines go to the module
// logger "misc".
//
//   std::shared_ptr<QcxSettings> settings = QcxSettings::instance();
//   settings->start(ts::RunLoop::current());
//   ...
//   settings->stop();

#include <memory>
#include <string>

#include "Platform/Confluxa/QcxPreferences.h"
#include "Platform/Tessaline/RunLoop.h"
#include "ZIV/Source/AirplaneMode.h"

class QcxSettings : public std::enable_shared_from_this<QcxSettings> {
 public:
  static constexpr const char* kPreferencesFile = "com.vorlane.radios.plist";
  static constexpr const char* kClientName = "com.vorlane.Wendmire:registerForAirplaneModeNotifications";
  static constexpr uint32_t kAirplaneModeMetricId = 0x80014;

  // What a record is made with; the process's record uses the defaults.
  struct Options {
    std::string preferencesFile = kPreferencesFile;
    // Where the assertion is taken; null: AirplaneMode::instance(), made at the first assertion.
    std::shared_ptr<AirplaneMode> airplaneMode;
  };

  // The process's record, made on the first call and never freed.
  static std::shared_ptr<QcxSettings> instance();
  // A record of its own (tests).
  static std::shared_ptr<QcxSettings> createWithOptions(Options options);
  ~QcxSettings();

  // On the thread whose run loop `loop` is (null: no run loop, logged).
  void start(ts::RunLoop* loop);
  void stop();

  // The change callback of the session (context: the record).
  static void handlePreferencesChanged(QcxPreferencesRef prefs, uint32_t notificationType, void* info);

  // Read under the lock (tests).
  bool getAirplaneModeStatus() const;
  bool holdsAssertion() const;

 private:
  explicit QcxSettings(Options options);
  struct Values {
    bool valid = false;
    bool status = false;
  };
  Values readValues();
  void setAirplaneModeStatus(bool status);
  void registerMetricCallback();

  Options fOptions;
  QcxPreferencesRef fPreferences = nullptr;
  ts::RunLoop* fRunLoop = nullptr;
  bool fRestrictedModeCounts = false;
  bool fAirplaneModeStatus = false;
  AirplaneMode::Handle fAssertion;
};
