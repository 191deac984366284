#pragma once
// The REST resource model: a tree of resources that serve REST messages (RestMessage.h).
//
//   auto root = std::make_shared<hvu::TreeRestResource>();
//   root->installSubResource("/wd/props", std::make_shared<hvu::PropertyRestResource>(true));
//   root->handleMessage(context, "/wd/props/airplane_mode");
//
// Every message is handled with a context (DictRestResourceContext): it holds the message and
// says how to reply, how to reach an observer's connection and how to forward. Resources never
// send anything themselves. A resource and its context are used on one queue only (the server's).
//
// Operations, as the property resource serves them:
//   get     reply with the stored value (the null object when none or not value-keeping); at
//           the resource's own path, a dictionary of every stored value
//   set     store the value (value-keeping only; the null object removes it) and NOTIFY every
//           observer of the path, whether or not the value changed
//   push    register the author's connection as an observer of the path; a value-keeping
//           resource NOTIFYs it the stored value at once
//   pop     drop that registration
//   notify  not served by the stock resources
// A path that reaches no resource (no child of that name in a tree, no request bound there) is
// answered with an error, "no resource at '<path>'", when the sender waits for an answer; an
// internal context takes it as the null object. A resource that holds no value answers the null
// object.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"

namespace hvu {

// What the server knows of one peer connection: its connection (the null object once it
// closed) and a name for log lines (the author of its first message).
struct RestConnection {
  vemo::connection fConnection;
  std::string fName;
};
using RestConnectionRef = std::shared_ptr<RestConnection>;

// The place where the answer of a GET sent to a peer is put when it arrives.
using RestAnswerSlot = std::shared_ptr<vemo::object>;

class DictRestResourceContext {
 public:
  explicit DictRestResourceContext(vemo::dict message);
  DictRestResourceContext(const DictRestResourceContext&) = delete;
  DictRestResourceContext& operator=(const DictRestResourceContext&) = delete;

  // The connection the message came on (the null object for internal messages), its author,
  // operation and value.
  vemo::connection getRawAuthorConnection() const { return fMessage.remoteConnection(); }
  std::string getAuthor() const;
  std::string getOperation() const;
  vemo::object getValue() const;
  const vemo::dict& getMessage() const { return fMessage; }

  virtual bool reply(const vemo::object& value) = 0;
  // Answers that the message was not served and why. The stock contexts of the daemon's own
  // queries answer the null object: their callers only want a value.
  virtual bool replyError(const std::string& text);
  virtual vemo::object makeAutoReplyValue() = 0;
  virtual bool sendNotify(const RestConnectionRef& record, const std::string& author,
                          const std::string& path, const vemo::object& value) = 0;
  virtual bool sendGet(const RestConnectionRef& record, const std::string& author,
                       const std::string& path, const vemo::object& value,
                       const RestAnswerSlot& answer) = 0;
  // Handles the same message again at another path of the tree.
  virtual bool forward(const std::string& path) = 0;
  virtual ~DictRestResourceContext();

  // The record of the author's connection, for registrations; null for internal messages.
  virtual RestConnectionRef getAuthorRecord() = 0;

 private:
  vemo::dict fMessage;
};

class RestResourceBase {
 public:
  virtual ~RestResourceBase();
  // `path` is the part of the message's path below this resource. True when served.
  virtual bool handleMessage(DictRestResourceContext& context, const std::string& path) = 0;
  virtual bool installSubResource(const std::string& path, std::shared_ptr<RestResourceBase> resource) = 0;
  // Drops whatever the connection registered.
  virtual void connectionClosed(const RestConnectionRef& record) = 0;
};
using RestResourceRef = std::shared_ptr<RestResourceBase>;

// Dispatch by operation to one handler each; the stock handlers serve nothing and answer
// nothing (false).
class RestResource : public RestResourceBase {
 public:
  ~RestResource() override;
  bool handleMessage(DictRestResourceContext& context, const std::string& path) override;
  bool installSubResource(const std::string& path, std::shared_ptr<RestResourceBase> resource) override;
  void connectionClosed(const RestConnectionRef& record) override;

 protected:
  virtual bool handleGet(DictRestResourceContext& context, const std::string& path);
  virtual bool handleSet(DictRestResourceContext& context, const std::string& path);
  virtual bool handlePush(DictRestResourceContext& context, const std::string& path);
  virtual bool handlePop(DictRestResourceContext& context, const std::string& path);
  virtual bool handleNotify(DictRestResourceContext& context, const std::string& path);

  // The null object (or an acknowledgement) for a message no resource serves, when its sender
  // waits for an answer.
  static bool replyNotServed(DictRestResourceContext& context);
  // The error "no resource at '<path of the message>'", to a sender that waits for an answer.
  static bool replyNoResource(DictRestResourceContext& context);
  // Sends the context's automatic reply, if it has one.
  static void acknowledge(DictRestResourceContext& context);
};

// Inner node: children by name, in installation order. Installing below a missing child makes
// a tree for it. A GET at the tree's own path answers the children's names.
class TreeRestResource : public RestResource {
 public:
  TreeRestResource();
  ~TreeRestResource() override;
  bool handleMessage(DictRestResourceContext& context, const std::string& path) override;
  bool installSubResource(const std::string& path, std::shared_ptr<RestResourceBase> resource) override;
  void connectionClosed(const RestConnectionRef& record) override;
  std::vector<std::string> childNames() const;

 protected:
  bool handleGet(DictRestResourceContext& context, const std::string& path) override;

 private:
  RestResourceRef findChild(const std::string& name) const;
  std::vector<std::pair<std::string, RestResourceRef>> fChildren;
};

// Properties (value-keeping) or events and triggers (not): values and observers by path.
class PropertyRestResource : public RestResource {
 public:
  explicit PropertyRestResource(bool keepsValues);
  ~PropertyRestResource() override;
  void connectionClosed(const RestConnectionRef& record) override;

  bool keepsValues() const { return fKeepsValues; }
  // The stored value of a path (the null object when none).
  vemo::object copyValue(const std::string& path) const;
  size_t observerCount(const std::string& path) const;

 protected:
  bool handleGet(DictRestResourceContext& context, const std::string& path) override;
  bool handleSet(DictRestResourceContext& context, const std::string& path) override;
  bool handlePush(DictRestResourceContext& context, const std::string& path) override;
  bool handlePop(DictRestResourceContext& context, const std::string& path) override;

 private:
  struct Observer {
    RestConnectionRef fRecord;
    std::string fNotifyPath;  // the path the observer asked for, as it wrote it
  };
  struct Entry {
    std::string fKey;
    vemo::object fValue;
    std::vector<Observer> fObservers;
  };
  Entry* find(const std::string& key);
  const Entry* find(const std::string& key) const;
  Entry& findOrAdd(const std::string& key);
  void eraseIfUnused(const std::string& key);

  bool fKeepsValues;
  std::vector<Entry> fEntries;  // in order of first use
};

// Requests: a function bound to a path answers every GET or SET there with its result.
class RequestRestResource : public RestResource {
 public:
  using Handler = std::function<vemo::object(const vemo::object& value)>;
  RequestRestResource();
  ~RequestRestResource() override;
  void bindRequest(const std::string& path, Handler handler);

 protected:
  bool handleGet(DictRestResourceContext& context, const std::string& path) override;
  bool handleSet(DictRestResourceContext& context, const std::string& path) override;

 private:
  bool serve(DictRestResourceContext& context, const std::string& path);
  std::vector<std::pair<std::string, Handler>> fHandlers;
};

// The records of the peers' connections, made on a connection's first message and dropped
// when it closes. A GET answers the names of the open ones.
class ConnectionRestResource : public RestResource {
 public:
  ConnectionRestResource();
  ~ConnectionRestResource() override;
  void connectionClosed(const RestConnectionRef& record) override;

  // The record of `connection`, made with `name` when it has none; null for anything but a
  // connection.
  RestConnectionRef recordFor(const vemo::connection& connection, const std::string& name);
  // The record, or null; never makes one.
  RestConnectionRef findRecord(const vemo::connection& connection) const;
  size_t size() const { return fRecords.size(); }

 protected:
  bool handleGet(DictRestResourceContext& context, const std::string& path) override;

 private:
  std::vector<RestConnectionRef> fRecords;
};

}  // namespace hvu
