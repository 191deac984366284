#pragma once
// What the command-line tools say when something fails: a first line that names the cause, so
// that a missing daemon, a wrong platform root, a misspelt service and a missing permission each
// look different.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoPolicy.h"
#include "Tools/Common/RequestPermissions.h"

namespace tooloptions {

// The docs section that tells how to grant a program a permission.
inline constexpr const char* kGrantingPermissionsSection = "\"Granting permissions\" in docs/permissions.md";

// "--help" or "-h" anywhere among the arguments.
inline bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

inline std::string rootText() {
  const char* env = std::getenv("VORLANE_ROOT");
  std::string text = "platform root " + plat::root();
  text += env && *env ? ", from VORLANE_ROOT" : "; VORLANE_ROOT is unset";
  return text;
}

// Why the named service cannot be reached, looked at again from here: the socket path under the
// platform root, and whether the file is missing, refuses connections or took one and closed it.
inline std::string describeUnreachable(std::string_view service) {
  std::string socket = plat::path(std::string(vemo::kServiceFolder) + "/" + std::string(service));
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0) {
    return "cannot reach " + std::string(service) + ": no socket file " + socket + " (" + rootText() +
           "); is the daemon running on this root, and is the service name right?";
  }
  if (!S_ISSOCK(st.st_mode)) {
    return "cannot reach " + std::string(service) + ": " + socket + " is no socket (" + rootText() + ")";
  }
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  plat::sockets::UnixAddress addr;
  int err = ENAMETOOLONG;
  if (s >= 0 && (err = plat::sockets::UnixAddress::make(socket, &addr)) == 0) {
    err = ::connect(s, addr.get(), addr.length()) == 0 ? 0 : errno;
  }
  if (s >= 0) ::close(s);
  if (err == 0) {
    return "the connection to " + std::string(service) + " at " + socket + " was closed by the service (" +
           rootText() + ")";
  }
  return "cannot reach " + std::string(service) + ": the socket file " + socket + " refused the connection: " +
         std::strerror(err) + " (" + rootText() + "; no listener holds it)";
}

// The exact refusal of a request for want of a permission.
inline bool isPermissionRefusal(const vemo::object& reply) {
  vemo::dict d(reply);
  return d && d.size() == 1 && d.get_value("kPosixError").isInt64() && d.getInt64("kPosixError") == 13;
}

// The first line for a refused request, naming the permission (when known) and where to grant it.
inline std::string describeRefusal(std::string_view service, std::string_view request, const vemo::object& reply) {
  std::string text = std::string(service) + " refused \"" + std::string(request) + "\" (" + vemo::toJson(reply) + "): ";
  if (const char* permission = knownPermissionOf(request)) {
    text += "this program lacks the \"" + std::string(permission) + "\" permission";
  } else {
    text += "this program lacks the permission it needs (the daemon's log names it: \"VEMO Entitlement Failed\")";
  }
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    text += " for " + std::string(exe);
  }
  text += "; grant it in " + plat::path(vemo::kPolicyFile) + ", see " + kGrantingPermissionsSection;
  return text;
}

}  // namespace tooloptions
