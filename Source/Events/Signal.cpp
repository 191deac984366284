/*
 * Runs type-erased signals on Boost.Signals2. An emission passes one untyped pointer through a
 * CoreSignal to slots that cast it back to their own argument tuple, and connecting wraps the
 * library's connection in a Connection. Such a handle does not own the slot, so it may outlive the
 * signal and then reports itself as not connected.
 */
#include "Source/Events/Signal.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/shared_connection_block.hpp>
#include <boost/signals2/signal.hpp>

namespace event {

namespace {
using CoreSignal = boost::signals2::signal<void(void*), boost::signals2::optional_last_value<void>,
                                           int, std::less<int>, std::function<void(void*)>>;
}  // namespace

struct Connection::Impl {
  boost::signals2::connection fConnection;
};

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(const Connection& other) = default;
Connection& Connection::operator=(const Connection& other) = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::Connection(std::shared_ptr<Impl> impl) : fImpl(std::move(impl)) {}

// A default-constructed or moved-from handle has no Impl, so this does nothing and the two queries
// below return false.
void Connection::disconnect() const {
  if (fImpl) fImpl->fConnection.disconnect();
}
bool Connection::connected() const { return fImpl && fImpl->fConnection.connected(); }
bool Connection::blocked() const { return fImpl && fImpl->fConnection.blocked(); }

struct ConnectionBlock::Impl {
  boost::signals2::shared_connection_block fBlock;
};

// An empty handle gives a block that blocks nothing.
ConnectionBlock::ConnectionBlock(const Connection& connection)
    : fImpl(connection.fImpl ? new Impl{boost::signals2::shared_connection_block(
                                   connection.fImpl->fConnection)}
                             : nullptr) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
ConnectionBlock::~ConnectionBlock() = default;

// The bridge that lets SignalCore build handles.
class detail_access {
 public:
  static Connection make(boost::signals2::connection c) {
    return Connection(std::make_shared<Connection::Impl>(Connection::Impl{std::move(c)}));
  }
};

namespace detail {

struct SignalCore::Impl {
  CoreSignal fSignal;
};

SignalCore::SignalCore() : fImpl(std::make_unique<Impl>()) {}
SignalCore::~SignalCore() = default;

// Slots run before this returns, so the pointer may refer to a tuple on the caller's stack.
void SignalCore::emit(void* arguments) const { fImpl->fSignal(arguments); }

Connection SignalCore::connect(Thunk thunk, const int* group, const std::weak_ptr<void>* tracked) {
  // Tracking is set before connecting because the signal stores a copy of the slot.
  CoreSignal::slot_type slot(std::move(thunk));
  if (tracked) slot.track_foreign(*tracked);
  boost::signals2::connection c =
      group ? fImpl->fSignal.connect(*group, slot) : fImpl->fSignal.connect(slot);
  return detail_access::make(std::move(c));
}

void SignalCore::disconnectAll() { fImpl->fSignal.disconnect_all_slots(); }
size_t SignalCore::numSlots() const { return fImpl->fSignal.num_slots(); }

}  // namespace detail
}  // namespace event
