#pragma once
// The connection to the push daemon (`trwd`), a client of its Vemo service "com.vorlane.trwd".
// One connection per open: it asks for tokens of topics, sets the enabled topics, and hands the
// daemon's tokens and messages to its delegate on the delegate's queue.
//
//   auto c = TrwConnection::open("production", queue, delegate);   // sends "open"
//   c->setEnabledTopics({"t"});
//   c->requestTokenForTopic("t");
//   c->close();                                                    // nothing delivered after
//
// Wire, one dictionary per message:
//   to trwd    {"kTrwCommand": "open", "kTrwEnvironment": "production" | "development"}
//              {"kTrwCommand": "requestToken" | "invalidateToken", "kTrwTopic": topic}
//              {"kTrwCommand": "setEnabledTopics", "kTrwTopics": [topic, ...]}
//   from trwd  {"kTrwEvent": "publicToken", "kTrwToken": data}
//              {"kTrwEvent": "token", "kTrwToken": data, "kTrwTopic": topic}
//              {"kTrwEvent": "message", "kTrwTopic": topic, "kTrwPayload": value}
//
// Only a daemon the kernel reports as root or as our own user is heard: the service name is
// free for any local user to take. Without a daemon the calls do nothing (one line per
// connection). After the daemon restarts the connection sends open, its enabled topics and a
// token request per topic again. Token values are never logged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/VemoClient.h"

inline constexpr const char* kTrwServiceName = "com.vorlane.trwd";
inline constexpr const char* kTrwEnvironmentProduction = "production";
inline constexpr const char* kTrwEnvironmentDevelopment = "development";

// Called on the queue given to TrwConnection::open.
class TrwConnectionDelegate {
 public:
  virtual ~TrwConnectionDelegate() = default;
  virtual void connectionDidReceivePublicToken(const std::vector<uint8_t>& token) = 0;
  // Either part may be missing from the daemon's message.
  virtual void connectionDidReceiveToken(const std::optional<std::vector<uint8_t>>& token,
                                         const std::optional<std::string>& topic) = 0;
  // `payload` is the message's value as the daemon sent it (null when it had none).
  virtual void connectionDidReceiveMessage(const std::optional<std::string>& topic,
                                           const hvu::ts::TsTypeSharedRef& payload) = 0;
};

class TrwConnection final : public hvu::VemoClient {
 public:
  static std::shared_ptr<TrwConnection> open(std::string environment, dispatch::QueueRef queue,
                                             std::weak_ptr<TrwConnectionDelegate> delegate);
  ~TrwConnection() override;

  void requestTokenForTopic(const std::string& topic);
  void invalidateTokenForTopic(const std::string& topic);
  void setEnabledTopics(const std::vector<std::string>& topics);
  // Ends the connection; the daemon sees it close.
  void close();

 protected:
  void handleServerError_sync(const vemo::object& error) override;
  void handleMessage_sync(const vemo::dict& message) override;

 private:
  TrwConnection(std::string environment, dispatch::QueueRef queue, std::weak_ptr<TrwConnectionDelegate> delegate);
  template <typename F>
  void post(F&& work);
  void connect_sync();
  // Sends open, the enabled topics and their token requests; false when the daemon is away.
  bool sendState_sync();
  void replayAfterInterruption_sync(uint64_t interruption);
  bool send_sync(const vemo::dict& message);
  void drop_sync();

  std::string fEnvironment;
  dispatch::QueueRef fDelegateQueue;
  std::weak_ptr<TrwConnectionDelegate> fDelegate;
  std::vector<std::string> fEnabledTopics;
  bool fClosed = false;
  uint64_t fInterruptions = 0;  // a retry of an older interruption stops once a newer one came
};
