#pragma once
// A NETLINK_ROUTE socket of libnl-route-3 for one operation, connected on construction and freed
// with the object; `sock` is null when none could be had.
//
//   numbrel::RouteSocket s;
//   if (!s.sock) return EIO;
//   rtnl_link_get_kernel(s.sock, index, nullptr, &link);

#include <netlink/netlink.h>
#include <netlink/socket.h>

namespace numbrel {

struct RouteSocket {
  nl_sock* sock = nl_socket_alloc();
  RouteSocket() {
    if (sock && nl_connect(sock, NETLINK_ROUTE) < 0) {
      nl_socket_free(sock);
      sock = nullptr;
    }
  }
  ~RouteSocket() {
    if (sock) nl_socket_free(sock);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;
};

}  // namespace numbrel
