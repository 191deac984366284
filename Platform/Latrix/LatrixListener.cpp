#include "Platform/Latrix/LatrixListener.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

namespace latrix {
namespace {

std::mutex gLogLock;
LogHandler gLogHandler;

void logLine(int level, const std::string& line) {
  LogHandler handler;
  {
    std::lock_guard<std::mutex> lock(gLogLock);
    handler = gLogHandler;
  }
  if (handler) {
    handler(level, line);
  } else {
    std::fprintf(stderr, "latrix: %s\n", line.c_str());
  }
}

const char* kindName(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kInt32: return "a 32-bit integer";
    case ArgumentKind::kBool: return "a boolean";
    case ArgumentKind::kURL: return "a URL";
    case ArgumentKind::kString: return "a string";
    case ArgumentKind::kDictionary: return "a dictionary";
  }
  return "?";
}

bool fits(const vemo::object& value, ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kInt32:
      if (value.isInt64()) {
        const int64_t v = value.int64Value();
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
      }
      return value.isUInt64() && value.uint64Value() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    case ArgumentKind::kBool: return value.isBool();
    case ArgumentKind::kURL:
    case ArgumentKind::kString: return value.isString();
    case ArgumentKind::kDictionary: return value.isDictionary();
  }
  return false;
}

// What one accepted connection serves; dropped when the connection ends.
struct Served {
  std::shared_ptr<const Interface> interface;
  std::shared_ptr<ExportedObject> object;
};

void refuse(const vemo::dict& message, const std::string& reason) {
  logLine(70, reason);
  vemo::dict reply = vemo::createReply(message);
  if (!reply) return;
  reply.set_value("rpcError", vemo::makeString(reason));
  vemo::sendReply(reply);
}

void deliver(Served& served, const vemo::dict& message) {
  const vemo::object methodName = message.get_value("method");
  if (!methodName.isString()) {
    refuse(message, "a call without a method name");
    return;
  }
  const std::string name = methodName.stringValue();
  const Method* method = nullptr;
  if (served.interface) {
    for (const Method& m : *served.interface) {
      if (m.name == name) {
        method = &m;
        break;
      }
    }
  }
  if (!method || !served.object) {
    refuse(message, "unknown method \"" + name + "\"");
    return;
  }
  vemo::object given = message.get_value("arguments");
  vemo::array arguments = given.isNull() ? vemo::array() : vemo::array(given);
  if (!arguments) {
    refuse(message, "the arguments of \"" + name + "\" are not an array");
    return;
  }
  if (std::string why = checkArguments(arguments, method->arguments); !why.empty()) {
    refuse(message, "\"" + name + "\": " + why);
    return;
  }
  method->invoke(*served.object, arguments, Reply(message));
}

}  // namespace

std::string checkArguments(const vemo::array& arguments, const std::vector<ArgumentKind>& kinds) {
  if (arguments.size() != kinds.size()) {
    return "takes " + std::to_string(kinds.size()) + " arguments, not " + std::to_string(arguments.size());
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (!fits(arguments.at(i), kinds[i])) {
      return "argument " + std::to_string(i + 1) + " is not " + kindName(kinds[i]);
    }
  }
  return {};
}

void setLogHandler(LogHandler handler) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLogHandler = std::move(handler);
}

// ---------------------------------------------------------------------------------------------

Error Error::withDescription(std::string domain, int64_t code, std::string description) {
  Error e;
  e.domain = std::move(domain);
  e.code = code;
  e.description = std::move(description);
  return e;
}

Error Error::posix(int errnoValue) {
  Error e;
  e.domain = kPosixErrorDomain;
  e.code = errnoValue;
  return e;
}

vemo::dict Error::toMessage() const {
  vemo::dict out;
  out.set_value("domain", vemo::makeString(domain));
  out.set_value("code", vemo::makeInt64(code));
  if (description) {
    vemo::dict info;
    // Text that is not UTF-8 (a path of raw bytes) still travels, with its bad bytes replaced.
    vemo::object text = vemo::makeString(*description);
    if (!text) {
      std::string cleaned;
      for (char c : *description) cleaned.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
      text = vemo::makeString(cleaned);
    }
    info.set_value("description", text);
    out.set_value("userInfo", info);
  } else if (underlying) {
    vemo::dict info;
    info.set_value("underlying", underlying->toMessage());
    out.set_value("userInfo", info);
  }
  return out;
}

std::string Error::text() const {
  std::string out = domain + " " + std::to_string(code);
  if (description) out += " \"" + *description + "\"";
  if (underlying) out += " (" + underlying->text() + ")";
  return out;
}

// ---------------------------------------------------------------------------------------------

Reply::Reply(const vemo::dict& message) : fReply(vemo::createReply(message)) {
  if (fReply) fConnection = message.remoteConnection();
}

void Reply::send(const vemo::dict& content) {
  if (!fReply) return;
  content.forEach([&](const std::string& key, const vemo::object& value) {
    fReply.set_value(key, value);
    return true;
  });
  vemo::sendReply(fReply);
  fReply = vemo::dict::nullDict();
}

bool Reply::flush(dispatch::Nanos timeout) const {
  return fConnection ? fConnection.flush(timeout) : true;
}

ExportedObject::~ExportedObject() = default;
ListenerDelegate::~ListenerDelegate() = default;

void Connection::resume() {
  auto served = std::make_shared<Served>(Served{fInterface, fObject});
  const std::string label = fPeer.name().empty() ? "latrix.connection" : fPeer.name() + ".connection";
  fPeer.setTargetQueue(dispatch::createSerialQueue(label));
  // The handler keeps what the connection serves, never the connection itself.
  fPeer.setEventHandler([served](vemo::object event) {
    vemo::dict message(event);
    if (message) {
      deliver(*served, message);
      return;
    }
    if (event.isError() && event.errorCode() == vemo::ErrorCode::kConnectionInvalid) {
      served->object.reset();
      served->interface.reset();
    }
  });
  fPeer.resume();
}

void Connection::invalidate() { fPeer.cancel(); }

// ---------------------------------------------------------------------------------------------

std::shared_ptr<Listener> Listener::create(std::string_view serviceName) {
  dispatch::QueueRef queue = dispatch::createSerialQueue(std::string(serviceName) + ".listener");
  vemo::connection listener = vemo::connection::createListener(serviceName, queue);
  if (!listener) return nullptr;
  return std::shared_ptr<Listener>(new Listener(std::string(serviceName), listener, queue));
}

Listener::Listener(std::string name, vemo::connection listener, dispatch::QueueRef queue)
    : fName(std::move(name)), fListener(std::move(listener)), fQueue(std::move(queue)) {}

Listener::~Listener() { fListener.cancel(); }

void Listener::setDelegate(std::shared_ptr<ListenerDelegate> delegate) { fDelegate = std::move(delegate); }

void Listener::resume() {
  std::weak_ptr<Listener> weak = weak_from_this();
  fListener.setEventHandler([weak](vemo::object event) {
    vemo::connection peer(event);
    if (!peer) return;
    if (auto self = weak.lock()) {
      self->handleNewPeer_sync(peer);
    } else {
      peer.cancel();
    }
  });
  fListener.resume();
}

void Listener::invalidate() { fListener.cancel(); }

void Listener::handleNewPeer_sync(vemo::connection peer) {
  fQueue->assertCurrent();
  Connection connection(peer);
  const bool accepted = fDelegate && fDelegate->shouldAcceptNewConnection(*this, connection);
  if (!accepted) peer.cancel();
}

}  // namespace latrix
