/*
 * Routes a REST message down a tree of resources to the one that serves it and answers through the
 * message's context. Each tree level strips one path component and passes the rest to a child,
 * where RestResource dispatches by operation. Leaves keep values and observers, call bound
 * functions, or list connections. The shared connection records tie these together: an observer
 * registration holds the record, which is compared by pointer. When a connection closes,
 * connectionClosed has to reach both the resources holding registrations and the one keeping the
 * records. There is no locking, so use stays on one queue.
 */
#include "Platform/libhvutil/Rest/RestResource.h"

#include <algorithm>

#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Rest/RestMessage.h"

namespace hvu {

namespace {

const StaticLogger& resourceLogger() {
  static const StaticLogger* logger = new StaticLogger("rest");  // never freed
  return *logger;
}

}  // namespace

// =============================================================================================
// Contexts

DictRestResourceContext::DictRestResourceContext(vemo::dict message) : fMessage(std::move(message)) {}
DictRestResourceContext::~DictRestResourceContext() = default;

std::string DictRestResourceContext::getAuthor() const { return rest::getAuthor(fMessage); }
std::string DictRestResourceContext::getOperation() const { return rest::getOperationName(fMessage); }
vemo::object DictRestResourceContext::getValue() const { return fMessage.get_value(rest::kValueKey); }
// The default drops the text and answers the null object. A context that can carry an error to its
// sender overrides this.
bool DictRestResourceContext::replyError(const std::string&) { return reply(vemo::object()); }

// =============================================================================================
// RestResource

RestResourceBase::~RestResourceBase() = default;
RestResource::~RestResource() = default;

// The handler's result is passed up unchanged. An operation name that parses to nothing known
// falls out of the switch and is treated as not served.
bool RestResource::handleMessage(DictRestResourceContext& context, const std::string& path) {
  switch (rest::parseOperation(context.getOperation())) {
    case rest::Operation::kGet: return handleGet(context, path);
    case rest::Operation::kSet: return handleSet(context, path);
    case rest::Operation::kPush: return handlePush(context, path);
    case rest::Operation::kPop: return handlePop(context, path);
    case rest::Operation::kNotify: return handleNotify(context, path);
    case rest::Operation::kUnknown: break;
  }
  return replyNotServed(context);
}

bool RestResource::installSubResource(const std::string&, std::shared_ptr<RestResourceBase>) { return false; }
void RestResource::connectionClosed(const RestConnectionRef&) {}
// These defaults send no reply at all, not even to a waiting sender. A push to a
// RequestRestResource, for instance, ends here with false.
bool RestResource::handleGet(DictRestResourceContext&, const std::string&) { return false; }
bool RestResource::handleSet(DictRestResourceContext&, const std::string&) { return false; }
bool RestResource::handlePush(DictRestResourceContext&, const std::string&) { return false; }
bool RestResource::handlePop(DictRestResourceContext&, const std::string&) { return false; }
bool RestResource::handleNotify(DictRestResourceContext&, const std::string&) { return false; }

// The result is false in every case, so handlers can return this call directly. A waiting SET gets
// the null object here, not the acknowledgement value, which is only tested to learn whether
// someone waits.
bool RestResource::replyNotServed(DictRestResourceContext& context) {
  // A question gets its (empty) answer; anything else only when the sender waits for one.
  if (rest::parseOperation(context.getOperation()) == rest::Operation::kGet ||
      !context.makeAutoReplyValue().isNull()) {
    context.reply(vemo::object());
  }
  return false;
}

bool RestResource::replyNoResource(DictRestResourceContext& context) {
  if (rest::parseOperation(context.getOperation()) == rest::Operation::kGet ||
      !context.makeAutoReplyValue().isNull()) {
    // Uses the path in the message, not the remainder a nested resource was given: for
    // "/wd/nosuch" the inner tree sees only "/nosuch", but the sender reads its full path.
    context.replyError("no resource at '" + rest::getResourcePath(context.getMessage()) + "'");
  }
  return false;
}

// For operations that succeed without a value to return. A null automatic reply means that nobody
// waits, and nothing is sent.
void RestResource::acknowledge(DictRestResourceContext& context) {
  vemo::object ack = context.makeAutoReplyValue();
  if (!ack.isNull()) context.reply(ack);
}

// =============================================================================================
// TreeRestResource

TreeRestResource::TreeRestResource() = default;
TreeRestResource::~TreeRestResource() = default;

RestResourceRef TreeRestResource::findChild(const std::string& name) const {
  for (const auto& [n, r] : fChildren) {
    if (n == name) return r;
  }
  return nullptr;
}

// Replaces the plain dispatch by operation: "/wd/props/x" gives head "wd", and that child receives
// "/props/x" whatever the operation is. Only when no component is left does the tree itself
// answer, and then only a GET.
bool TreeRestResource::handleMessage(DictRestResourceContext& context, const std::string& path) {
  std::string head, tail;
  rest::splitPath(path, head, tail);
  if (head.empty()) {
    if (rest::parseOperation(context.getOperation()) == rest::Operation::kGet) return handleGet(context, path);
    return replyNotServed(context);
  }
  RestResourceRef child = findChild(head);
  if (!child) {
    HVU_LOG(resourceLogger(), 10, "No resource at '%s' for %s", path.c_str(), context.getOperation().c_str());
    return replyNoResource(context);
  }
  return child->handleMessage(context, tail);
}

// The missing resource is refused before anything is added, so a refused null leaves no empty
// trees behind. Otherwise "/wd/props" finds or makes the tree "wd" and installs "/props" in it.
bool TreeRestResource::installSubResource(const std::string& path, std::shared_ptr<RestResourceBase> resource) {
  std::string head, tail;
  rest::splitPath(path, head, tail);
  if (head.empty() || !resource) return false;
  // A tail of nothing but slashes counts as the end, so "/props/" installs the same child as
  // "/props".
  if (rest::keyForPath(tail).empty()) {
    for (auto& [n, r] : fChildren) {
      if (n == head) {
        // Replacing keeps the child's position in the list. Values and registrations held by the
        // earlier resource are not carried over.
        r = std::move(resource);
        return true;
      }
    }
    fChildren.emplace_back(head, std::move(resource));
    return true;
  }
  RestResourceRef child = findChild(head);
  if (!child) {
    child = std::make_shared<TreeRestResource>();
    fChildren.emplace_back(head, child);
  }
  // If the existing child is not a tree, the stock installSubResource answers false and nothing is
  // installed below it.
  return child->installSubResource(tail, std::move(resource));
}

// Trees pass this on in turn, so it reaches every resource installed below this one.
void TreeRestResource::connectionClosed(const RestConnectionRef& record) {
  for (const auto& [n, r] : fChildren) r->connectionClosed(record);
}

std::vector<std::string> TreeRestResource::childNames() const {
  std::vector<std::string> names;
  for (const auto& [n, r] : fChildren) names.push_back(n);
  return names;
}

// Lists direct children only, in the order of installation.
bool TreeRestResource::handleGet(DictRestResourceContext& context, const std::string&) {
  vemo::array names;
  for (const auto& [n, r] : fChildren) names.append(vemo::makeString(n));
  context.reply(names);
  return true;
}

// =============================================================================================
// PropertyRestResource

PropertyRestResource::PropertyRestResource(bool keepsValues) : fKeepsValues(keepsValues) {}
PropertyRestResource::~PropertyRestResource() = default;

// The pointer goes into a vector, so it is good only until an entry is added or erased.
PropertyRestResource::Entry* PropertyRestResource::find(const std::string& key) {
  for (auto& e : fEntries) {
    if (e.fKey == key) return &e;
  }
  return nullptr;
}

const PropertyRestResource::Entry* PropertyRestResource::find(const std::string& key) const {
  return const_cast<PropertyRestResource*>(this)->find(key);
}

// A new entry has neither value nor observers, which is just what eraseIfUnused removes. The
// caller must therefore fill it or call eraseIfUnused afterwards. The reference lasts until the
// next add or erase.
PropertyRestResource::Entry& PropertyRestResource::findOrAdd(const std::string& key) {
  if (Entry* e = find(key)) return *e;
  fEntries.push_back(Entry{key, vemo::object(), {}});
  return fEntries.back();
}

// An entry stays while it has a value or an observer. Erasing shifts the entries behind it, so
// references into fEntries must not be used after this call.
void PropertyRestResource::eraseIfUnused(const std::string& key) {
  fEntries.erase(std::remove_if(fEntries.begin(), fEntries.end(),
                                [&](const Entry& e) {
                                  return e.fKey == key && e.fValue.isNull() && e.fObservers.empty();
                                }),
                 fEntries.end());
}

// Leading slashes do not matter: "/x" and "x" name the same entry.
vemo::object PropertyRestResource::copyValue(const std::string& path) const {
  const Entry* e = find(rest::keyForPath(path));
  return e ? e->fValue : vemo::object();
}

size_t PropertyRestResource::observerCount(const std::string& path) const {
  const Entry* e = find(rest::keyForPath(path));
  return e ? e->fObservers.size() : 0;
}

bool PropertyRestResource::handleGet(DictRestResourceContext& context, const std::string& path) {
  std::string key = rest::keyForPath(path);
  if (key.empty()) {
    vemo::dict all;
    for (const auto& e : fEntries) {
      // An entry that exists only for its observers has a null value and is left out of the
      // dictionary.
      if (!e.fValue.isNull()) all.set_value(e.fKey, e.fValue);
    }
    context.reply(all);
    return true;
  }
  // Looks up without adding, so asking for unknown paths does not make entries.
  const Entry* e = find(key);
  context.reply(e ? e->fValue : vemo::object());
  return true;
}

// The entry is added even for a value that will not be kept, and eraseIfUnused removes it again if
// nobody observes it. Setting null on an observed path sends null to the observers and keeps the
// entry for them. The author's own connection is notified too if it is registered.
bool PropertyRestResource::handleSet(DictRestResourceContext& context, const std::string& path) {
  std::string key = rest::keyForPath(path);
  if (key.empty()) return replyNotServed(context);
  vemo::object value = context.getValue();
  Entry& entry = findOrAdd(key);
  if (fKeepsValues) entry.fValue = value;
  // Copies: a NOTIFY may not change the list, but the entry may move when it is erased below.
  std::vector<Observer> observers = entry.fObservers;
  std::string author = context.getAuthor();
  // Each observer gets the path it registered with, not the one in this SET, because RestModule
  // looks its observers up by that exact string.
  for (const auto& o : observers) context.sendNotify(o.fRecord, author, o.fNotifyPath, value);
  eraseIfUnused(key);
  acknowledge(context);
  return true;
}

// Pushing again from the same connection adds no second registration, but the stored value is sent
// again.
bool PropertyRestResource::handlePush(DictRestResourceContext& context, const std::string& path) {
  std::string key = rest::keyForPath(path);
  RestConnectionRef record = context.getAuthorRecord();
  // Internal messages have no record and cannot observe. Testing this before findOrAdd keeps a
  // refused push from leaving an empty entry.
  if (key.empty() || !record) return replyNotServed(context);
  Entry& entry = findOrAdd(key);
  // `path` is only the part below this resource, so the full path is taken from the message for
  // later NOTIFYs.
  std::string notifyPath = rest::getResourcePath(context.getMessage());
  bool known = std::any_of(entry.fObservers.begin(), entry.fObservers.end(),
                           [&](const Observer& o) { return o.fRecord == record; });
  if (!known) {
    entry.fObservers.push_back(Observer{record, notifyPath});
    HVU_LOG(resourceLogger(), 10, "Observer %s added for %s (now %zu)", record->fName.c_str(),
            notifyPath.c_str(), entry.fObservers.size());
  }
  vemo::object value = entry.fValue;
  // The acknowledgement goes out before the first NOTIFY.
  acknowledge(context);
  if (fKeepsValues && !value.isNull()) context.sendNotify(record, rest::kInternalAuthor, notifyPath, value);
  return true;
}

// A connection that was not registered on an existing entry is still acknowledged. Only a path
// without an entry, or an internal message, is answered as not served.
bool PropertyRestResource::handlePop(DictRestResourceContext& context, const std::string& path) {
  std::string key = rest::keyForPath(path);
  RestConnectionRef record = context.getAuthorRecord();
  Entry* entry = find(key);
  if (!entry || !record) return replyNotServed(context);
  auto& list = entry->fObservers;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Observer& o) { return o.fRecord == record; }),
             list.end());
  // May erase the entry that `list` refers to, so `list` must not be used below.
  eraseIfUnused(key);
  acknowledge(context);
  return true;
}

// Works in two passes: registrations are removed first, and entries left with neither value nor
// observers go afterwards, because erasing them inside the loop would invalidate it. Stored values
// outlive the connection that set them.
void PropertyRestResource::connectionClosed(const RestConnectionRef& record) {
  for (auto& e : fEntries) {
    auto& list = e.fObservers;
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Observer& o) { return o.fRecord == record; }),
               list.end());
    if (list.size() != before) {
      HVU_LOG(resourceLogger(), 10, "Observer %s dropped from %s", record->fName.c_str(), e.fKey.c_str());
    }
  }
  fEntries.erase(std::remove_if(fEntries.begin(), fEntries.end(),
                                [](const Entry& e) { return e.fValue.isNull() && e.fObservers.empty(); }),
                 fEntries.end());
}

// =============================================================================================
// RequestRestResource

RequestRestResource::RequestRestResource() = default;
RequestRestResource::~RequestRestResource() = default;

// Binding a path again replaces its function. Binding an empty function turns the path off, since
// serve skips it and answers that there is no resource.
void RequestRestResource::bindRequest(const std::string& path, Handler handler) {
  std::string key = rest::keyForPath(path);
  for (auto& [k, h] : fHandlers) {
    if (k == key) {
      h = std::move(handler);
      return;
    }
  }
  fHandlers.emplace_back(key, std::move(handler));
}

// The whole remaining path must match: a function bound at "a" does not serve "a/b". The function
// runs while fHandlers is being walked, so it must not bind requests on this same resource.
bool RequestRestResource::serve(DictRestResourceContext& context, const std::string& path) {
  std::string key = rest::keyForPath(path);
  for (const auto& [k, h] : fHandlers) {
    if (k == key && h) {
      // The handler's result is the reply, null included, and the message counts as served either
      // way.
      context.reply(h(context.getValue()));
      return true;
    }
  }
  return replyNoResource(context);
}

// GET and SET are served alike, and the handler is not told which one it was. A GET's value, if it
// carries one, reaches it as well.
bool RequestRestResource::handleGet(DictRestResourceContext& context, const std::string& path) {
  return serve(context, path);
}
bool RequestRestResource::handleSet(DictRestResourceContext& context, const std::string& path) {
  return serve(context, path);
}

// =============================================================================================
// ConnectionRestResource

ConnectionRestResource::ConnectionRestResource() = default;
ConnectionRestResource::~ConnectionRestResource() = default;

// Compares identities, since different vemo::connection objects can stand for the same connection.
// A closed record holds the null object and has already left the list.
RestConnectionRef ConnectionRestResource::findRecord(const vemo::connection& connection) const {
  if (!connection.isConnection()) return nullptr;
  for (const auto& r : fRecords) {
    if (r->fConnection.identity() == connection.identity()) return r;
  }
  return nullptr;
}

// The name counts only when the record is made. A later message from the same connection under
// another author keeps the first name.
RestConnectionRef ConnectionRestResource::recordFor(const vemo::connection& connection, const std::string& name) {
  if (!connection.isConnection()) return nullptr;
  if (RestConnectionRef r = findRecord(connection)) return r;
  auto record = std::make_shared<RestConnection>(RestConnection{connection, name});
  fRecords.push_back(record);
  return record;
}

// Takes the record out of the list, then clears its connection. The record itself lives on as long
// as a registration elsewhere still shares it. A null record changes nothing.
void ConnectionRestResource::connectionClosed(const RestConnectionRef& record) {
  fRecords.erase(std::remove(fRecords.begin(), fRecords.end(), record), fRecords.end());
  // Whoever still holds the record learns from it that the connection is gone.
  if (record) record->fConnection = vemo::connection();
}

// Names appear in the order of the connections' first messages, and two connections with the same
// name are both listed.
bool ConnectionRestResource::handleGet(DictRestResourceContext& context, const std::string&) {
  vemo::array names;
  for (const auto& r : fRecords) names.append(vemo::makeString(r->fName));
  context.reply(names);
  return true;
}

}  // namespace hvu
