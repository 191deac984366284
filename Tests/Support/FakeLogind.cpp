// A stand-in for systemd-logind on a private bus (DBUS_SYSTEM_BUS_ADDRESS) for the power
// observer's tests. It owns "org.freedesktop.login1", answers Inhibit with the write end of a
// pipe (or refuses it with --refuse) and reports on standard output, one line each:
//   ready                 the name is owned
//   inhibit <what> <mode> an inhibitor was handed out
//   released              a holder closed its inhibitor
//   open <n>              inhibitors held now (after each inhibit and release)
// SIGUSR1 emits PrepareForSleep(true), SIGUSR2 PrepareForSleep(false); SIGTERM ends it.

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int gSignalPipe[2] = {-1, -1};
bool gRefuse = false;
std::vector<int> gHeld;  // read ends of the inhibitor pipes handed out

extern "C" void onSignal(int signo) {
  unsigned char b = static_cast<unsigned char>(signo);
  ssize_t n = ::write(gSignalPipe[1], &b, 1);
  (void)n;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

DBusHandlerResult handle(DBusConnection* connection, DBusMessage* message, void*) {
  if (!dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  const char *what = "", *who = "", *why = "", *mode = "";
  dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                        DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
  DBusMessage* reply = nullptr;
  if (gRefuse) {
    reply = dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "Inhibitors are not allowed here");
  } else {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    reply = dbus_message_new_method_return(message);
    dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);  // duplicated
    ::close(ends[1]);
    gHeld.push_back(ends[0]);
    say(std::string("inhibit ") + what + " " + mode);
    say("open " + std::to_string(gHeld.size()));
  }
  dbus_connection_send(connection, reply, nullptr);
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_HANDLED;
}

void emitPrepareForSleep(DBusConnection* connection, bool start) {
  DBusMessage* signal =
      dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
  dbus_bool_t value = start ? TRUE : FALSE;
  dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
  dbus_connection_send(connection, signal, nullptr);
  dbus_connection_flush(connection);
  dbus_message_unref(signal);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) gRefuse = gRefuse || std::strcmp(argv[i], "--refuse") == 0;
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM}) ::sigaction(s, &sa, nullptr);

  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) {
    std::fprintf(stderr, "fake logind: DBUS_SYSTEM_BUS_ADDRESS must name a private bus\n");
    return 2;  // never the machine's bus
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!connection) {
    std::fprintf(stderr, "fake logind: %s\n", error.message);
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (dbus_bus_request_name(connection, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::fprintf(stderr, "fake logind: cannot own the name\n");
    return 1;
  }
  dbus_connection_add_filter(connection, handle, nullptr, nullptr);
  say("ready");

  int busFd = -1;
  dbus_connection_get_unix_fd(connection, &busFd);
  for (;;) {
    std::vector<pollfd> fds = {{gSignalPipe[0], POLLIN, 0}, {busFd, POLLIN, 0}};
    for (int fd : gHeld) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return 1;
    if (fds[0].revents & POLLIN) {
      unsigned char b;
      while (::read(gSignalPipe[0], &b, 1) == 1) {
        if (b == SIGTERM) return 0;
        emitPrepareForSleep(connection, b == SIGUSR1);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLHUP | POLLERR))) continue;
      ::close(fds[i].fd);
      gHeld.erase(std::find(gHeld.begin(), gHeld.end(), fds[i].fd));
      say("released");
      say("open " + std::to_string(gHeld.size()));
    }
    if (!dbus_connection_read_write_dispatch(connection, 0)) return 0;  // the bus is gone
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
}
