// restctl: read, change and follow the daemon's REST properties from the shell. Needs the
// "internal" permission: the REST endpoint is handed out by the request "kModuleOperation".
//
//   restctl get PATH [options]             prints the value at PATH as one line of JSON
//   restctl set PATH JSON [options]        sets PATH to the value, prints the answer
//   restctl observe PATH ... [options]     prints every update of the paths, one line each: the
//                                          value for one path, "PATH VALUE" for several; a
//                                          value-keeping path starts with its current value.
//                                          Once registered it says so on standard error.
// Options: --service NAME (default com.vorlane.wendmire.vemo), --timeout SECONDS (default 5 for
// get and set, none for observe), --count N (observe: stop after N updates).
//
// Value forms: Platform/Vemo/VemoJson.h. Failures print one line on standard error that names
// the cause: "no resource at '<path>'", the permission a refused request needed, the socket path
// and platform root of a daemon that cannot be reached.
//
// A name under "/wd/props/" or "/wd/events/" that the daemon's code does not give is "no
// resource" (the table is made from the sources at build time); "/wd/prefs-nb/" takes new names.
//
// Exit status: 0 done; 1 daemon unreachable or connection closed; 2 usage or malformed JSON;
// 3 time-out; 4 refused by the daemon (no "internal" permission, or no endpoint); 5 no resource
// at the path.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tools/Common/ToolInbox.h"
#include "Tools/restctl/RestNames.inc"
#include "Tools/Common/ToolOptions.h"
#include "Tools/Common/ToolReport.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libhvutil/Rest/RestMessage.h"

using namespace vemo;
namespace rest = hvu::rest;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitConnection = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitRefused = 4;
constexpr int kExitNoResource = 5;
constexpr const char* kAuthor = "restctl";
constexpr const char* kEndpointRequest = "kModuleOperation";

// To standard output for --help (status 0), else to standard error (status 2).
int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: restctl get PATH [--service NAME] [--timeout SECONDS]\n"
               "       restctl set PATH JSON [--service NAME] [--timeout SECONDS]\n"
               "       restctl observe PATH ... [--count N] [--service NAME] [--timeout SECONDS]\n"
               "Paths: /wd/props/..., /wd/prefs-nb/... (kept), /wd/events/...; the daemon is found under\n"
               "$VORLANE_ROOT. Needs the \"internal\" permission.\n"
               "Exit status: 0 done, 1 unreachable or closed, 2 usage, 3 time-out, 4 refused, 5 no resource.\n");
  return status;
}

struct Options {
  std::string command;
  std::vector<std::string> words;
  std::string service = "com.vorlane.wendmire.vemo";
  std::optional<double> timeout;
  std::optional<long> count;
};

// The cause of a wrong command line, empty when it is right.
std::string parse(int argc, char** argv, Options& o) {
  if (argc < 2) return "no command given";
  o.command = argv[1];
  if (o.command != "get" && o.command != "set" && o.command != "observe") return "unknown command '" + o.command + "'";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    std::string cause;
    if (a == "--service") {
      if (i + 1 >= argc) return "--service needs a NAME";
      o.service = argv[++i];
    } else if (auto t = tooloptions::takeTimeoutOrCount(argc, argv, i, o.timeout, o.count, &cause);
               t != tooloptions::Taken::kNo) {
      if (t == tooloptions::Taken::kBad) return cause;
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option '" + a + "'";
    } else {
      o.words.push_back(a);
    }
  }
  if (o.command != "observe" && o.count) return "--count is an option of observe";
  if (o.command == "get" && o.words.size() != 1) return "get takes one PATH";
  if (o.command == "set" && o.words.size() != 2) return "set takes a PATH and a JSON value";
  if (o.command == "observe" && o.words.empty()) return "observe takes one PATH or more";
  return "";
}

int report(const object& answer, const char* what, double seconds) {
  if (answer.errorCode() == ErrorCode::kTimedOut) {
    std::fprintf(stderr, "restctl: no answer to %s within %g s\n", what, seconds);
    return kExitTimeout;
  }
  std::fprintf(stderr, "restctl: connection closed during %s\n", what);
  return kExitConnection;
}

// A REST reply that says the path reached nothing: its line, and the status to exit with.
int reportError(const object& reply) {
  std::fprintf(stderr, "restctl: %s\n", rest::getReplyError(reply).c_str());
  return kExitNoResource;
}

// Asks the request server for the REST endpoint and connects to it.
int connectToRest(const Options& o, connection& rest, const dispatch::QueueRef& queue) {
  double seconds = o.timeout.value_or(5);
  connection server = connection::createClient(o.service, queue);
  if (!server) return kExitConnection;  // the message layer said why: no service name
  server.setEventHandler([](object) {});
  server.resume();
  dict request;
  request.set_value("kRequest", makeString(kEndpointRequest));
  request.set_value("kModuleOperation", makeString("connect"));
  object reply = server.sendWithReplySync(request, tooloptions::toNanos(seconds));
  if (reply.errorCode() != ErrorCode::kTimedOut && !reply.isDictionary()) {
    std::fprintf(stderr, "restctl: %s\n", tooloptions::describeUnreachable(o.service).c_str());
    return kExitConnection;
  }
  if (!reply.isDictionary()) return report(reply, kEndpointRequest, seconds);
  if (tooloptions::isPermissionRefusal(reply)) {
    std::fprintf(stderr, "restctl: %s\n", tooloptions::describeRefusal(o.service, kEndpointRequest, reply).c_str());
    server.cancel();
    return kExitRefused;
  }
  dict answer(reply);
  object endpoint = answer.get_value("endpoint");
  if (!endpoint.isEndpoint()) {
    std::fprintf(stderr, "restctl: %s gave no REST endpoint: %s\n", o.service.c_str(), toJson(reply).c_str());
    server.cancel();
    return kExitRefused;
  }
  rest = connection::createFromEndpoint(endpoint, queue);
  server.cancel();
  if (!rest) {
    std::fprintf(stderr, "restctl: the REST endpoint refused the connection\n");
    return kExitConnection;
  }
  return kExitOk;
}

// The daemon's property and event trees take any name, so a misspelt one would read null or
// make a property nobody uses: a name the daemon's code does not give is no resource here, as
// an unknown top level is for the daemon. "/wd/prefs-nb" and the other trees are the daemon's.
bool isKnownName(const std::string& path) {
  for (const char* tree : {"/wd/props/", "/wd/events/"}) {
    const std::string prefix(tree);
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string name = prefix + path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
    return std::any_of(std::begin(kDaemonRestNames), std::end(kDaemonRestNames),
                       [&](const char* known) { return name == known; });
  }
  return true;
}

int refuseUnknownNames(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!isKnownName(path)) {
      std::fprintf(stderr, "restctl: no resource at '%s' (no such name in the daemon's tree)\n", path.c_str());
      return kExitNoResource;
    }
  }
  return kExitOk;
}

int ask(const Options& o, const dict& message, const char* what) {
  auto queue = dispatch::createSerialQueue("restctl");
  connection rest;
  if (int status = connectToRest(o, rest, queue)) return status;
  if (int status = refuseUnknownNames({o.words[0]})) return status;
  rest.setEventHandler([](object) {});
  rest.resume();
  double seconds = o.timeout.value_or(5);
  object reply = rest.sendWithReplySync(message, tooloptions::toNanos(seconds));
  if (!reply.isDictionary()) return report(reply, what, seconds);
  if (!rest::getReplyError(reply).empty()) return reportError(reply);
  std::printf("%s\n", toJson(rest::getReplyValue(reply)).c_str());
  rest.cancel();
  return kExitOk;
}

int observe(const Options& o) {
  tooloptions::Inbox& in = tooloptions::Inbox::create();
  auto queue = dispatch::createSerialQueue("restctl");
  connection rest;
  if (int status = connectToRest(o, rest, queue)) return status;
  if (int status = refuseUnknownNames(o.words)) return status;
  rest.setEventHandler(in.handler());
  rest.resume();
  // Each registration is answered, so a path that reaches nothing fails here instead of waiting
  // in silence; the current value of a value-keeping path follows as the first update.
  const double seconds = o.timeout.value_or(5);
  for (const auto& path : o.words) {
    object reply = rest.sendWithReplySync(rest::createRestMessage(rest::kPush, kAuthor, path, object()),
                                          tooloptions::toNanos(seconds));
    if (!reply.isDictionary()) return report(reply, "observe", seconds);
    if (!rest::getReplyError(reply).empty()) return reportError(reply);
  }
  std::string paths;
  for (const auto& path : o.words) paths += (paths.empty() ? "" : " ") + path;
  std::fprintf(stderr, "restctl: observing %s; printing each update, one line each, %s\n", paths.c_str(),
               tooloptions::untilText(o.count, o.timeout).c_str());
  const auto deadline = tooloptions::deadlineAfter(o.timeout);
  long printed = 0;
  while (!o.count || printed < *o.count) {
    std::optional<object> next = in.next(deadline);
    if (!next) {
      if (!o.count) break;
      std::fprintf(stderr, "restctl: %ld of %ld updates within %g s\n", printed, *o.count, *o.timeout);
      return kExitTimeout;
    }
    object e = std::move(*next);
    if (e.isError()) {
      std::fprintf(stderr, "restctl: the REST connection closed\n");
      return kExitConnection;
    }
    dict m(e);
    if (!m || rest::getOperationName(m) != rest::kNotify) continue;
    std::string value = toJson(m.get_value(rest::kValueKey));
    if (o.words.size() == 1) {
      std::printf("%s\n", value.c_str());
    } else {
      std::printf("%s %s\n", rest::getResourcePath(m).c_str(), value.c_str());
    }
    std::fflush(stdout);
    ++printed;
  }
  rest.cancel();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (tooloptions::wantsHelp(argc, argv)) return usage(stdout, kExitOk);
  Options o;
  if (std::string cause = parse(argc, argv, o); !cause.empty()) {
    return tooloptions::usageError("restctl", cause, usage, kExitUsage);
  }
  setLogHandler([](int, const std::string& line) { std::fprintf(stderr, "restctl: %s\n", line.c_str()); });
  int status;
  if (o.command == "get") {
    status = ask(o, rest::createRestMessage(rest::kGet, kAuthor, o.words[0], object()), "get");
  } else if (o.command == "set") {
    std::string why;
    object value = fromJson(o.words[1], &why);
    if (value.isNull() && o.words[1] != "null") {
      std::fprintf(stderr, "restctl: %s: %s\n", why.c_str(), o.words[1].c_str());
      return kExitUsage;
    }
    status = ask(o, rest::createRestMessage(rest::kSet, kAuthor, o.words[0], value), "set");
  } else {
    status = observe(o);
  }
  std::fflush(stdout);
  std::_Exit(status);  // the I/O thread and queues need no orderly end
}
