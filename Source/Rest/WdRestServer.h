#pragma once
// The daemon's property and event bus: a tree of REST resources served on an anonymous listener.
//
//   "/connections"    the peers' connection records
//   "/wd/device_info" device facts (values kept)      "/wd/props"     properties (values kept)
//   "/wd/events"      events                          "/wd/triggers"  triggers
//   "/wd/requests"    requests                        "/wd/prefs-nb"  the preferences domain
//                                                                     "...device_specific_nobackup"
//   "/wd/internal"    internal and carrier builds only (values kept)
//
// Modules of the daemon connect an hvu::RestModule with getEndpoint(); other processes get the
// listener's endpoint through the request "kModuleOperation" ("connect"). Everything runs on
// the server's queue "WdRestServer".
//
// Start-up: WdRestServer::instantiate() once (it registers the service, stage 1); the service
// manager's bootstrap starts the listener.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestResource.h"
#include "Platform/libhvutil/Rest/RestServerBase.h"
#include "Platform/libhvutil/Rest/VemoServerHelper.h"
#include "Platform/libhvutil/Singleton.h"

using GroupHold = dispatch::GroupHold;
class ShutdownStageGroups;

class WdRestServer : public hvu::SharedLoggable<WdRestServer>,
                     public hvu::RestServerBase<WdRestServer>,
                     public hvu::Singleton<WdRestServer, WdRestServer, hvu::PthreadMutexGuardPolicy<WdRestServer>> {
 public:
  using Completion = std::function<void(const vemo::object& answer)>;

  // Forwards of one peer message beyond this many answer false.
  static constexpr int kForwardBudget = 10;

  // Start-up: creates the server when absent.
  static void instantiate();
  // The server, created on first use (any thread).
  static std::shared_ptr<WdRestServer> getInstance();
  // The server or null; never creates it.
  static std::shared_ptr<WdRestServer> peekInstance();
  // A new client connection to the listener for an hvu::RestModule; the null object when no
  // server exists or the platform refuses. Any thread.
  static vemo::object getEndpoint();
  // The singleton's creator (hvu::Singleton); use getInstance.
  static std::shared_ptr<WdRestServer> create();

  // The listener's endpoint (the null object when refused). Any thread.
  vemo::object createEndpoint() const;
  // Internal GET and SET, posted to the server's queue; the completion runs there with the
  // value the resource answered (the null object when none).
  void queryInternalNode(const std::string& path, Completion completion);
  void setInternalNode(const std::string& path, const vemo::object& value, Completion completion);
  // Adds a resource to the tree (posted to the server's queue).
  void installResource(const std::string& path, hvu::RestResourceRef resource);

  // The service adapter's side (ServiceManager::FullService<WdRestServer>).
  std::string getName() const { return "WdRestServer"; }
  std::vector<uint8_t> getShutdownStages() const { return {1}; }
  void bootstrap(GroupHold hold);
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  // Server queue: what the listener handling and the message contexts call.
  hvu::rest::VemoConnectorServer& getConnector() { return fConnector; }
  void handleRestMessage(const vemo::connection& connection, const vemo::dict& message);
  void handleConnectionClosed(const vemo::connection& connection);
  bool sendReply(const vemo::dict& message, const vemo::object& value);
  // The reply saying why `message` was not served ("no resource at …").
  bool sendErrorReply(const vemo::dict& message, const std::string& text);
  bool sendNotify(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
                  const vemo::object& value);
  bool sendGet(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
               const vemo::object& value, const hvu::RestAnswerSlot& answer);
  bool forwardMessage(hvu::DictRestResourceContext& context, const std::string& path);
  hvu::RestConnectionRef connectionRecordFor(const vemo::connection& connection, const std::string& author);

  void start_sync();
  void stop_sync();

  ~WdRestServer() override;

 private:
  WdRestServer();
  void buildResourceTree_sync();
  vemo::object handleInternal_sync(const char* operation, const std::string& path, const vemo::object& value);
  // Sends a reply made for `message` on its connection (the null object: none wanted).
  bool sendBuiltReply(const vemo::dict& message, const vemo::dict& reply);

  hvu::rest::VemoConnectorServer fConnector;
  vemo::connection fListener;
  bool fStarted = false;
  std::shared_ptr<hvu::TreeRestResource> fRoot;
  std::shared_ptr<hvu::ConnectionRestResource> fConnectionsResource;
};
