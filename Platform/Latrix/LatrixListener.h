#pragma once
// The object framework's service listener: a named Vemo listener whose every accepted connection
// gets its own exported object and its own serial queue.
//
//   auto listener = latrix::Listener::create("com.vorlane.Vellumar");
//   listener->setDelegate(delegate);            // asked for each new peer
//   listener->resume();
//
// The delegate's `shouldAcceptNewConnection` sets the connection's exported interface (a table
// of methods) and object; a connection it refuses is cancelled at once. Messages of one
// connection run on that connection's queue, one after another, in arrival order; messages of
// different connections may run at the same time.
//
// Wire form of a call (keys ours):
//   {"method": "<full name of the operation>", "arguments": [<values in the table's order>]}
// sent with a reply when the caller gave a reply callback, without one otherwise. The reply is
// whatever dictionary the method hands its `Reply`; no reply is sent for a call sent without one.
// An unknown method, or arguments of the wrong number or kind, is logged and answered
// {"rpcError": "<reason>"} when the call expects a reply.
//
// Errors travel as {"domain": text, "code": integer, "userInfo": {...}} where the user info is
// absent, {"description": text} or {"underlying": <an error of the same form>}.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"

namespace latrix {

// An error object of the framework.
struct Error {
  std::string domain;
  int64_t code = 0;
  std::optional<std::string> description;  // user info {"description": ...}
  std::shared_ptr<const Error> underlying;  // user info {"underlying": ...}

  static Error withDescription(std::string domain, int64_t code, std::string description);
  static Error posix(int errnoValue);  // domain "posix", code the errno value
  vemo::dict toMessage() const;
  // "<domain> <code>" plus the description or the underlying error, for log lines.
  std::string text() const;
};
inline constexpr const char* kPosixErrorDomain = "posix";

// The kinds an argument may have; a value of another kind is refused before the method runs.
enum class ArgumentKind {
  kInt32,       // an integer within the signed 32-bit range
  kBool,        // true or false
  kURL,         // a URL as text
  kString,      // text
  kDictionary,  // a dictionary (a property list)
};

// The client's reply callback: empty when the client gave none, and then nothing is sent.
class Reply {
 public:
  Reply() = default;
  explicit Reply(const vemo::dict& message);

  bool given() const { return static_cast<bool>(fReply); }
  // Sends `content` as the reply, once; later calls and calls without a callback do nothing.
  void send(const vemo::dict& content);
  // Waits until what was sent has been read by the client (or the connection closed).
  bool flush(dispatch::Nanos timeout) const;

 private:
  vemo::dict fReply;
  vemo::connection fConnection;
};

class ExportedObject {
 public:
  virtual ~ExportedObject();
};

struct Method {
  std::string name;
  std::vector<ArgumentKind> arguments;
  std::function<void(ExportedObject& target, const vemo::array& arguments, Reply reply)> invoke;
};
using Interface = std::vector<Method>;

// One accepted (or to be refused) connection, as the delegate sees it.
class Connection {
 public:
  explicit Connection(vemo::connection peer) : fPeer(std::move(peer)) {}

  pid_t processIdentifier() const { return fPeer.pid(); }
  uid_t effectiveUserIdentifier() const { return fPeer.uid(); }
  vemo::object valueForEntitlement(std::string_view key) const { return fPeer.copyEntitlement(key); }

  void setExportedInterface(std::shared_ptr<const Interface> interface) { fInterface = std::move(interface); }
  void setExportedObject(std::shared_ptr<ExportedObject> object) { fObject = std::move(object); }
  // Starts delivering messages on the connection's own serial queue.
  void resume();
  void invalidate();

 private:
  vemo::connection fPeer;
  std::shared_ptr<const Interface> fInterface;
  std::shared_ptr<ExportedObject> fObject;
};

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate();
  // Configures and resumes `connection` and returns true to accept it; false cancels it.
  virtual bool shouldAcceptNewConnection(Listener& listener, Connection& connection) = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Null when the name is held by a live listener or the socket cannot be made.
  static std::shared_ptr<Listener> create(std::string_view serviceName);
  ~Listener();

  void setDelegate(std::shared_ptr<ListenerDelegate> delegate);
  void resume();
  void invalidate();
  const std::string& serviceName() const { return fName; }

 private:
  Listener(std::string name, vemo::connection listener, dispatch::QueueRef queue);
  void handleNewPeer_sync(vemo::connection peer);

  std::string fName;
  vemo::connection fListener;
  dispatch::QueueRef fQueue;
  std::shared_ptr<ListenerDelegate> fDelegate;
};

// Log lines of the layer (refused calls); default: standard error.
using LogHandler = std::function<void(int level, const std::string& line)>;
void setLogHandler(LogHandler handler);

// Checks `arguments` against `kinds`: empty when they fit, else the reason.
std::string checkArguments(const vemo::array& arguments, const std::vector<ArgumentKind>& kinds);

}  // namespace latrix
