#pragma once
// The inter-RAT controller's transport to the wireless coexistence manager, the named message
// service "com.vorlane.Quavet": registers the daemon as a client process, sends application-type
// lists (subscriptions, status) and hands the manager's link preferences to its handler. Every
// _sync method runs on the client's own queue; the public operations post there (shutdown waits),
// so messages leave in the order they were handed over.
//
// Nothing launches the manager on demand: a client started while it is absent stays without a
// connection for the run ("Invalid VEMO connection" on every send), while one whose manager
// restarts registers again and has its owner replay the state.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libhvutil/VemoClient.h"
#include "ZIV/Modules/Data/Source/DataiRatController/DataiRatClientHandler.h"
#include "ZIV/Modules/Data/Source/DataiRatController/IRatMessage.h"

inline constexpr const char* kIRatManagerService = "com.vorlane.Quavet";
inline constexpr const char* kIRatClientName = "com.vorlane.irat.client";

class DataiRatClient : public hvu::VemoClient {
 public:
  // `handler` outlives the client's use: its owner shuts the client down before it goes.
  explicit DataiRatClient(DataiRatClientHandler& handler);
  ~DataiRatClient() override;

  // Virtual so that the controller's tests can record what it hands over.
  virtual void start();
  virtual void shutdown();
  virtual void sendSubscriptionMsg(IRatMessageListRef list);
  virtual void sendStatusMsg(IRatMessageListRef list);

 protected:
  void handleServerError_sync(const vemo::object& error) override;
  void handleMessage_sync(const vemo::dict& message) override;

 private:
  void start_sync();
  void shutdown_sync();
  void register_sync();
  void sendAppTypeListMsg_sync(uint64_t id, const IRatMessageListRef& list);
  template <typename F>
  void post(F&& work);

  std::string fLoggerName;
  DataiRatClientHandler* fHandler;
};
