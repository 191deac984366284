#pragma once
// Tells when the receiver behind a send right goes away (the peer closed its end or its process
// died): the port-death notification of the helper transport.
//
//   auto watch = hipc::watchPortDeath(server, [weak] { if (auto h = weak.lock()) h->invalidate(); });
//   ...
//   hipc::cancelPortDeathWatch(watch);   // the handler will not be started afterwards
//
// Handlers run once, on the transport's watch thread, one at a time. A handler already running
// when `cancelPortDeathWatch` is called may still finish, so it must reach its object through a
// weak reference. The watch keeps its own copy of the send right until it fires or is cancelled.

#include <cstdint>
#include <functional>

#include "Platform/HelperIPC/HelperPort.h"

namespace hipc {

using PortDeathWatch = uint64_t;  // 0: none

PortDeathWatch watchPortDeath(const SendRight& port, std::function<void()> handler);
void cancelPortDeathWatch(PortDeathWatch watch);

}  // namespace hipc
