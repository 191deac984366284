#pragma once
// Named events: the daemon's in-process publish/subscribe bus. An event is one process-wide
// signal with a fixed signature and a name; firing it writes one line on the "evt" logger at
// level 40 and then calls every slot on the firing thread, in connection order.
//
//   // in an event header (one object for the whole process, whatever includes it):
//   namespace event::call {
//   inline EventLogger<void(callList::SignalingMode, PhoneNumberType)> start{"start"};
//   }
//
//   event::call::start(callList::IMS, PhoneNumberType::Normal);
//   // Firing event 'start': with params= IMS, PhoneNumberType::Normal
//
// Service objects subscribe with hvu::connect (Platform/libhvutil/DispatchSlot.h), which runs
// the member on the object's own queue with copies of the arguments and drops the slot with the
// object. An event's identity is the object: two events may carry the same name.

#include <string>
#include <tuple>
#include <type_traits>

#include "Source/Events/EventFormat.h"
#include "Source/Events/Signal.h"
#include "ZIV/Source/Common/ZIVNotificationSignals.h"

namespace event {

// The logging half of an event: its name, a string literal that lives for the whole process.
class ZIVEventLogger {
 public:
  explicit constexpr ZIVEventLogger(const char* name) : fName(name) {}
  const char* getName() const { return fName; }

  // Whether firing lines are written now (level 40 on the "evt" logger).
  static bool isEnabled();
  // "Firing event '%s'", when enabled.
  void logFiring() const;
  // "Firing event '%s': with params= %s", when enabled.
  void logFiringWithParams(const std::string& params) const;

 private:
  const char* fName;
};

template <typename Signature, typename Logger = ZIVEventLogger>
class EventLogger;

template <typename... Args, typename Logger>
class EventLogger<void(Args...), Logger> : public Signal<void(Args...)> {
 public:
  explicit EventLogger(const char* name) : fLogger(name) {}

  const char* getName() const { return fLogger.getName(); }

  // Logs the firing, then calls every slot.
  void operator()(Args... args) const {
    if constexpr (sizeof...(Args) == 0) {
      fLogger.logFiring();
    } else if (Logger::isEnabled()) {  // the text is built only when it is written
      fLogger.logFiringWithParams(detail::formatParams(args...));
    }
    this->invoke(args...);
  }

  // Events of a flag and a text also take the text as a C string (null counts as empty).
  template <typename Text>
    requires(std::is_same_v<std::tuple<Args...>, std::tuple<bool, const std::string&>> &&
             std::is_convertible_v<Text, const char*> &&
             !std::is_same_v<std::decay_t<Text>, std::string>)
  void operator()(bool flag, Text&& text) const {
    const char* c = text;
    if (Logger::isEnabled()) fLogger.logFiringWithParams(detail::formatParams(flag, c));
    bool f = flag;
    const std::string s = c ? c : "";
    this->invoke(f, s);
  }

 private:
  Logger fLogger;
};

}  // namespace event
