// vemoctl: talk to a message-service listener from the shell.
//
//   vemoctl send SERVICE JSON [--no-reply] [--timeout SECONDS]
//       Sends one message. Unless --no-reply, waits for the reply (default 5 s) and prints it as
//       one line of JSON; exits 0, or 4 / 5 when the reply is a refusal or an error (below).
//   vemoctl listen SERVICE [JSON ...] [--count N] [--timeout SECONDS]
//       Sends the given messages (no reply expected), says on standard error what it waits for,
//       then prints every message the service pushes, one JSON object a line, until N have come,
//       the time-out passes or it is interrupted. With --stdin each line of standard input is
//       one more message, sent with a reply expected ("--no-reply JSON": without one); each
//       reply is printed as {"reply": ...} among the pushed messages (replies do not count
//       towards N). A client that sends requests and receives events on one connection (a call
//       provider) works this way.
//
// JSON forms of the values that JSON lacks (data, dates, UUIDs, uint64, descriptors, endpoints)
// are listed in Platform/Vemo/VemoJson.h. Failures print one line on standard error that names
// the cause (the socket path and platform root for a service that cannot be reached, the
// permission for a refused request).
//
// Exit status: 0 done; 1 service unreachable, connection closed or interrupted; 2 usage or
// malformed JSON; 3 time-out; 4 request refused for want of a permission ({"kPosixError":13});
// 5 the service answered with an error ({"error": ...}).

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Common/ToolInbox.h"
#include "Tools/Common/ToolOptions.h"
#include "Tools/Common/ToolReport.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"

using namespace vemo;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitConnection = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitRefused = 4;
constexpr int kExitErrorAnswer = 5;

// To standard output for --help (status 0), else to standard error (status 2).
int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: vemoctl send SERVICE JSON [--no-reply] [--timeout SECONDS]\n"
               "       vemoctl listen SERVICE [JSON ...] [--count N] [--timeout SECONDS] [--stdin]\n"
               "A service's socket is <platform root>/var/run/vemo/SERVICE; the root is $VORLANE_ROOT.\n"
               "Exit status: 0 done, 1 unreachable or closed, 2 usage, 3 time-out, 4 refused (permission),\n"
               "5 an error answer.\n");
  return status;
}

struct Options {
  std::string command;
  std::string service;
  std::vector<std::string> messages;
  bool noReply = false;
  bool requestsOnStdin = false;
  std::optional<double> timeout;
  std::optional<long> count;
};

// The cause of a wrong command line, empty when it is right.
std::string parse(int argc, char** argv, Options& o) {
  if (argc < 2) return "no command given";
  o.command = argv[1];
  if (o.command != "send" && o.command != "listen") return "unknown command '" + o.command + "'";
  if (argc < 3) return o.command + " needs a SERVICE";
  o.service = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    std::string cause;
    if (a == "--no-reply") {
      o.noReply = true;
    } else if (a == "--stdin") {
      o.requestsOnStdin = true;
    } else if (auto t = tooloptions::takeTimeoutOrCount(argc, argv, i, o.timeout, o.count, &cause);
               t != tooloptions::Taken::kNo) {
      if (t == tooloptions::Taken::kBad) return cause;
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + a + "'";
    } else {
      o.messages.push_back(a);
    }
  }
  if (o.command == "send") {
    if (o.count) return "--count is an option of listen";
    if (o.messages.size() != 1) return "send takes one JSON message, not " + std::to_string(o.messages.size());
    return "";
  }
  if (o.noReply) return "--no-reply is an option of send";
  return "";
}

// A reply as listen prints it, told from a pushed message by its one key.
dict wrapReply(const object& reply) {
  dict d;
  d.set_value("reply", reply);
  return d;
}
bool isWrappedReply(const dict& d) { return d.keys() == std::vector<std::string>{"reply"};
}

bool parseMessage(const std::string& text, dict& out) {
  std::string why;
  object v = fromJson(text, &why);
  out = dict(v);
  if (!out) {
    std::fprintf(stderr, "vemoctl: %s: %s\n", why.empty() ? "a message must be a JSON object" : why.c_str(),
                 text.c_str());
    return false;
  }
  return true;
}

int unreachable(const std::string& service) {
  std::fprintf(stderr, "vemoctl: %s\n", tooloptions::describeUnreachable(service).c_str());
  return kExitConnection;
}

int send(const Options& o) {
  dict msg;
  if (!parseMessage(o.messages[0], msg)) return kExitUsage;
  double seconds = o.timeout.value_or(5);
  connection c = connection::createClient(o.service, dispatch::createSerialQueue("vemoctl"));
  if (!c) return kExitConnection;  // no service name: the message layer said so
  c.setEventHandler([](object) {});
  c.resume();
  if (o.noReply) {
    if (!c.send(msg)) return unreachable(o.service);
    if (!c.flush(tooloptions::toNanos(seconds))) {
      std::fprintf(stderr, "vemoctl: %s did not take the message within %g s\n", o.service.c_str(), seconds);
      return kExitTimeout;
    }
    c.cancel();
    return kExitOk;
  }
  object reply = c.sendWithReplySync(msg, tooloptions::toNanos(seconds));
  if (reply.errorCode() == ErrorCode::kTimedOut) {
    std::fprintf(stderr, "vemoctl: no reply from %s within %g s\n", o.service.c_str(), seconds);
    return kExitTimeout;
  }
  if (!reply.isDictionary()) return unreachable(o.service);
  c.cancel();
  // The reply as it came, whatever it says; a refusal or an error answer also fails, with a line
  // on standard error.
  std::printf("%s\n", toJson(reply).c_str());
  std::fflush(stdout);
  std::string request = msg.getString("kRequest");
  if (tooloptions::isPermissionRefusal(reply)) {
    std::fprintf(stderr, "vemoctl: %s\n", tooloptions::describeRefusal(o.service, request, reply).c_str());
    return kExitRefused;
  }
  if (object error = dict(reply).get_value("error"); error.isString()) {
    std::fprintf(stderr, "vemoctl: %s answered \"%s\" with an error: %s\n", o.service.c_str(), request.c_str(),
                 error.stringValue().c_str());
    return kExitErrorAnswer;
  }
  return kExitOk;
}

int listen(const Options& o) {
  std::vector<dict> messages;
  for (const auto& text : o.messages) {
    dict m;
    if (!parseMessage(text, m)) return kExitUsage;
    messages.push_back(m);
  }
  tooloptions::Inbox& in = tooloptions::Inbox::create();
  connection c = connection::createClient(o.service, dispatch::createSerialQueue("vemoctl"));
  if (!c) return kExitConnection;  // no service name: the message layer said so
  c.setEventHandler(in.handler());
  c.resume();
  for (const auto& m : messages) {
    if (!c.send(m)) return unreachable(o.service);
  }
  // Without this line a quiet service looks like a hang.
  std::fprintf(stderr, "vemoctl: sent %zu message(s) to %s; printing each message it pushes, one JSON line each, %s\n",
               messages.size(), o.service.c_str(), tooloptions::untilText(o.count, o.timeout).c_str());
  if (o.requestsOnStdin) {
    // Never joined: the process ends with _Exit.
    std::thread([c, handler = in.handler()] {
      dispatch::QueueRef replies = dispatch::createSerialQueue("vemoctl.replies");
      char* line = nullptr;
      size_t size = 0;
      while (::getline(&line, &size, stdin) > 0) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::string plain = "--no-reply ";
        const bool noReply = text.rfind(plain, 0) == 0;
        if (noReply) text.erase(0, plain.size());
        if (text.empty()) continue;
        dict m;
        if (!parseMessage(text, m)) continue;  // the line says why on standard error
        if (noReply) {
          c.send(m);
        } else {
          c.sendWithReply(m, replies, [handler](object reply) { handler(wrapReply(reply)); });
        }
      }
      std::free(line);
    }).detach();
  }
  const auto deadline = tooloptions::deadlineAfter(o.timeout);
  long printed = 0;
  for (;;) {
    if (o.count && printed >= *o.count) break;
    std::optional<object> next = in.next(deadline);
    if (!next) {
      if (!o.count) break;
      std::fprintf(stderr, "vemoctl: %ld of %ld messages within %g s\n", printed, *o.count, *o.timeout);
      c.cancel();
      return kExitTimeout;
    }
    object e = std::move(*next);
    if (e.isError()) {
      if (e.errorCode() == ErrorCode::kConnectionInterrupted) {
        std::fprintf(stderr, "vemoctl: %s: connection interrupted (the service went away)\n", o.service.c_str());
      } else {
        std::fprintf(stderr, "vemoctl: %s\n", tooloptions::describeUnreachable(o.service).c_str());
      }
      return kExitConnection;
    }
    if (!e.isDictionary()) continue;
    std::printf("%s\n", toJson(e).c_str());
    std::fflush(stdout);
    if (!isWrappedReply(dict(e))) ++printed;
  }
  c.cancel();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (tooloptions::wantsHelp(argc, argv)) return usage(stdout, kExitOk);
  Options o;
  if (std::string cause = parse(argc, argv, o); !cause.empty()) {
    return tooloptions::usageError("vemoctl", cause, usage, kExitUsage);
  }
  // Layer log lines go to standard error, after our own prefix.
  setLogHandler([](int, const std::string& line) { std::fprintf(stderr, "vemoctl: %s\n", line.c_str()); });
  int status = o.command == "send" ? send(o) : listen(o);
  std::fflush(stdout);
  std::_Exit(status);  // the I/O thread and queues need no orderly end
}
