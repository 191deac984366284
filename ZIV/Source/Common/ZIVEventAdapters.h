#pragma once
// The bridge between ZIV notifications and named events, both ways:
//   ZIVNotificationToSignal: a slot of gZIVNotificationsOut that fires one named event when the
//     notification of its number passes, its arguments made from the two integers by a binder;
//   SignalToZIVNotification: a slot of that event that sends it back as the notification on
//     gZIVNotificationsIn (towards the ZIV receivers).
// bindZIVNotificationsToEvents makes the daemon's 24 bindings once. All run on the calling
// thread.

#include <tuple>
#include <type_traits>
#include <utility>

#include "ZIV/Source/Common/ZIVNotificationSignals.h"

namespace event::adapter {

namespace detail {
// An integer of a notification as an event parameter: any non-zero value is true for a flag.
template <typename P>
std::decay_t<P> fromInt(int value) {
  using T = std::decay_t<P>;
  if constexpr (std::is_same_v<T, bool>) {
    return value != 0;
  } else {
    return static_cast<T>(value);
  }
}
template <typename T>
int toInt(const T& value) {
  return static_cast<int>(value);
}
}  // namespace detail

// The event has no parameters.
struct bind0 {
  template <typename Event>
  static void fire(Event& event, int, int) {
    event();
  }
};

// One parameter, made from the first integer.
struct bind1 {
  template <typename Event>
  static void fire(Event& event, int first, int) {
    using P = std::tuple_element_t<0, typename Event::Arguments>;
    event(detail::fromInt<P>(first));
  }
};

// Two parameters, made from the first and the second integer.
struct bind1n2 {
  template <typename Event>
  static void fire(Event& event, int first, int second) {
    using P0 = std::tuple_element_t<0, typename Event::Arguments>;
    using P1 = std::tuple_element_t<1, typename Event::Arguments>;
    event(detail::fromInt<P0>(first), detail::fromInt<P1>(second));
  }
};

template <typename Binder, typename Event>
class ZIVNotificationToSignal {
 public:
  ZIVNotificationToSignal(ZIVNotificationHandler::NotificationType number, Event* event)
      : fNumber(number), fEvent(event) {}

  void operator()(ZIVNotificationHandler::NotificationType type, int first, int second,
                  void* /*pointer*/) const {
    if (type != fNumber) return;
    Binder::fire(*fEvent, first, second);
  }

 private:
  ZIVNotificationHandler::NotificationType fNumber;
  Event* fEvent;
};

class SignalToZIVNotification {
 public:
  explicit SignalToZIVNotification(ZIVNotificationHandler::NotificationType number)
      : fNumber(number) {}

  template <typename... A>
  void operator()(const A&... args) const {
    static_assert(sizeof...(A) <= 2, "a notification carries two integers");
    int values[2] = {0, 0};
    int i = 0;
    ((values[i++] = detail::toInt(args)), ...);
    (void)i;
    gZIVNotificationsIn(fNumber, values[0], values[1], nullptr);
  }

 private:
  ZIVNotificationHandler::NotificationType fNumber;
};

// Connects the adapter at the back of gZIVNotificationsOut and the back-binding at the back of
// the event.
template <typename Binder, typename Event>
void connectBinding(ZIVNotificationHandler::NotificationType number, Event& event) {
  gZIVNotificationsOut.connect(ZIVNotificationToSignal<Binder, Event>(number, &event));
  event.connect(SignalToZIVNotification(number));
}

}  // namespace event::adapter

// The daemon's bindings, in their fixed order. Called once by main, after the log server exists
// and before any service starts; later calls do nothing.
void bindZIVNotificationsToEvents();
