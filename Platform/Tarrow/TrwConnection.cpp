/*
 * Carries push commands to the daemon and its events back to a delegate, using two queues. The
 * public calls only post work to the connection's own queue, where the _sync methods run, so
 * fEnabledTopics, fClosed and fInterruptions need no lock. Incoming messages have their sender's
 * uid checked and their fields decoded there, then hop to the delegate queue. An interruption
 * keeps the connection and replays its state until that succeeds; other errors drop the server,
 * after which sends return false.
 */
#include "Platform/Tarrow/TrwConnection.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "Platform/Vemo/VemoPeerBudget.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Logger.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr hvu::LogLevel kFailureLevel = 70;
constexpr hvu::LogLevel kUntrustedLevel = 80;
// How long a restarted daemon may take to listen again before the state is sent once more.
constexpr std::chrono::seconds kReplayRetry{1};
constexpr std::chrono::milliseconds kCloseFlush{500};

hvu::StaticLogger logger() { return hvu::StaticLogger("trw"); }

vemo::dict command(const char* name) {
  vemo::dict d;
  d.set_value("kTrwCommand", vemo::makeString(name));
  return d;
}

vemo::dict topicCommand(const char* name, const std::string& topic) {
  vemo::dict d = command(name);
  d.set_value("kTrwTopic", vemo::makeString(topic));
  return d;
}

// An empty vector still produces a command, which is how clearing the topics reaches the daemon.
vemo::dict topicsCommand(const std::vector<std::string>& topics) {
  vemo::dict d = command("setEnabledTopics");
  vemo::array list;
  for (const std::string& t : topics) list.append(vemo::makeString(t));
  d.set_value("kTrwTopics", list);
  return d;
}

// The type check keeps an absent or non-string value apart from an empty string, which is passed
// on as a real value.
std::optional<std::string> textOf(const vemo::dict& message, const char* key) {
  const vemo::object v = message.get_value(key);
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

// The callers treat nullopt differently: a public token event is then discarded, while a topic's
// token event still goes to the delegate without a token.
std::optional<std::vector<uint8_t>> tokenOf(const vemo::dict& message) {
  const vemo::object v = message.get_value("kTrwToken");
  if (!v.isData()) return std::nullopt;
  std::vector<uint8_t> bytes = v.dataValue();
  if (bytes.empty()) return std::nullopt;  // an empty token is no token
  return bytes;
}

}  // namespace

TrwConnection::TrwConnection(std::string environment, dispatch::QueueRef queue,
                             std::weak_ptr<TrwConnectionDelegate> delegate)
    : hvu::VemoClient("com.vorlane.trw.client"),
      fEnvironment(std::move(environment)),
      fDelegateQueue(std::move(queue)),
      fDelegate(std::move(delegate)) {}

TrwConnection::~TrwConnection() = default;

std::shared_ptr<TrwConnection> TrwConnection::open(std::string environment, dispatch::QueueRef queue,
                                                   std::weak_ptr<TrwConnectionDelegate> delegate) {
  // The private constructor rules out make_shared. Connecting cannot happen in the constructor
  // either, because post needs shared_from_this, which works only once a shared_ptr owns the
  // object.
  std::shared_ptr<TrwConnection> c(new TrwConnection(std::move(environment), std::move(queue), std::move(delegate)));
  c->post([](TrwConnection& self) { self.connect_sync(); });
  return c;
}

// Each command keeps the connection until it ran: the owner may let go right after its close,
// and what it handed over before still goes out, in order.
template <typename F>
void TrwConnection::post(F&& work) {
  std::shared_ptr<hvu::VemoClient> self = shared_from_this();
  getQueue()->async([self = std::move(self), work = std::forward<F>(work)]() mutable {
    // shared_from_this yields the VemoClient base; the cast back holds because post is called on a
    // TrwConnection.
    work(static_cast<TrwConnection&>(*self));
  });
}

// The request itself is not remembered. After an interruption only topics in fEnabledTopics are
// asked for again, so a token request for any other topic is not repeated.
void TrwConnection::requestTokenForTopic(const std::string& topic) {
  post([topic](TrwConnection& self) { self.send_sync(topicCommand("requestToken", topic)); });
}

void TrwConnection::invalidateTokenForTopic(const std::string& topic) {
  post([topic](TrwConnection& self) { self.send_sync(topicCommand("invalidateToken", topic)); });
}

void TrwConnection::setEnabledTopics(const std::vector<std::string>& topics) {
  post([topics](TrwConnection& self) {
    // Stored before sending, so the list survives a failed send and sendState_sync can replay it.
    // Each call replaces the whole list.
    self.fEnabledTopics = topics;
    self.send_sync(topicsCommand(topics));
  });
}

void TrwConnection::close() {
  post([](TrwConnection& self) {
    // From here on, incoming messages, errors and a waiting replay retry return early.
    self.fClosed = true;
    // What was handed over before the close (the invalidations of the last topics) reaches the
    // daemon first; a daemon that does not read does not hold the close up for long.
    if (const vemo::connection& server = self.getServer_sync()) server.flush(kCloseFlush);
    self.setServer_sync(vemo::connection());
  });
}

void TrwConnection::connect_sync() {
  getQueue()->assertCurrent();
  if (fClosed) return;
  setServer_sync(vemo::connection::createClient(kTrwServiceName, getQueue()));
  vemo::dict open = command("open");
  open.set_value("kTrwEnvironment", vemo::makeString(fEnvironment));
  send_sync(open);
}

// A message that cannot be sent is not kept for later. Only sendState_sync acts on the result; the
// posted commands ignore it.
bool TrwConnection::send_sync(const vemo::dict& message) {
  getQueue()->assertCurrent();
  const vemo::connection& server = getServer_sync();
  if (!server) return false;  // no daemon for this connection: said once already
  return server.send(message);
}

// With topics a and b this sends four messages: open, setEnabledTopics, then a token request for
// each. The first failure ends the attempt, and the next one begins again from open.
bool TrwConnection::sendState_sync() {
  getQueue()->assertCurrent();
  vemo::dict open = command("open");
  open.set_value("kTrwEnvironment", vemo::makeString(fEnvironment));
  if (!send_sync(open)) return false;
  if (!fEnabledTopics.empty()) {
    if (!send_sync(topicsCommand(fEnabledTopics))) return false;
    for (const std::string& t : fEnabledTopics) {
      if (!send_sync(topicCommand("requestToken", t))) return false;
    }
  }
  return true;
}

void TrwConnection::replayAfterInterruption_sync(uint64_t interruption) {
  getQueue()->assertCurrent();
  // Keeps a single retry chain alive. If interruption 1 is waiting to retry when interruption 2
  // arrives, fInterruptions is 2 and the older retry ends here.
  if (fClosed || interruption != fInterruptions || !getServer_sync()) return;
  if (sendState_sync()) {
    HVU_LOG(logger(), kLevel, "Connection to trwd open again");
    return;
  }
  // Unlike post, the delayed retry holds a weak reference, so a daemon that stays away does not
  // keep an abandoned connection alive. The retries have no count limit.
  std::weak_ptr<hvu::VemoClient> weak = weak_from_this();
  getQueue()->after(kReplayRetry, [weak, interruption] {
    if (auto self = weak.lock()) static_cast<TrwConnection&>(*self).replayAfterInterruption_sync(interruption);
  });
}

void TrwConnection::drop_sync() {
  getQueue()->assertCurrent();
  setServer_sync(vemo::connection());
}

void TrwConnection::handleServerError_sync(const vemo::object& error) {
  getQueue()->assertCurrent();
  if (fClosed) return;
  if (error.errorCode() == vemo::ErrorCode::kConnectionInterrupted) {
    HVU_LOG(logger(), kLevel, "Connection to trwd interrupted: opening it again");
    // Incremented before the call, so retries of earlier interruptions are already stale when this
    // replay starts.
    replayAfterInterruption_sync(++fInterruptions);
    return;
  }
  // Refused before it ever worked (no daemon), or broken: the calls of this connection do nothing.
  HVU_LOG(logger(), kFailureLevel, "No connection to trwd (%s): push calls of this connection do nothing",
          kTrwServiceName);
  drop_sync();
}

void TrwConnection::handleMessage_sync(const vemo::dict& message) {
  getQueue()->assertCurrent();
  if (fClosed) return;
  // Checked for each message, before any of its fields are read.
  const uid_t daemon = getServer_sync().uid();
  if (!vemo::isPeerAllowed(daemon, ::getuid())) {
    HVU_LOG(logger(), kUntrustedLevel, "Dropping msg from trwd running as uid %u: only root or uid %u is trusted",
            static_cast<unsigned>(daemon), static_cast<unsigned>(::getuid()));
    // One line, not one per message, and nothing more sent to it.
    drop_sync();
    return;
  }
  const std::string event = message.getString("kTrwEvent");
  // The lambdas below capture this copy instead of the connection, so a queued delivery does not
  // need the connection to exist. The delegate is locked only when the delivery runs.
  std::weak_ptr<TrwConnectionDelegate> weak = fDelegate;
  if (event == "publicToken") {
    std::optional<std::vector<uint8_t>> token = tokenOf(message);
    if (!token) {
      HVU_LOG(logger(), kFailureLevel, "trwd sent a public token event without a token");
      return;
    }
    fDelegateQueue->async([weak, token = *token] {
      if (auto d = weak.lock()) d->connectionDidReceivePublicToken(token);
    });
  } else if (event == "token") {
    fDelegateQueue->async([weak, token = tokenOf(message), topic = textOf(message, "kTrwTopic")] {
      if (auto d = weak.lock()) d->connectionDidReceiveToken(token, topic);
    });
  } else if (event == "message") {
    const vemo::object value = message.get_value("kTrwPayload");
    // A message without a payload still reaches the delegate with its topic, carrying a null
    // reference.
    hvu::ts::TsTypeSharedRef payload = hvu::ts::TsTypeSharedRef::adopt(value.isNull() ? nullptr : vemo::bridge(value));
    fDelegateQueue->async([weak, topic = textOf(message, "kTrwTopic"), payload] {
      if (auto d = weak.lock()) d->connectionDidReceiveMessage(topic, payload);
    });
  } else {
    // An unrecognised event costs only a log line; the connection stays up, unlike after a refused
    // uid.
    HVU_LOG(logger(), kFailureLevel, "Unknown event from trwd: '%s'", event.c_str());
  }
}
