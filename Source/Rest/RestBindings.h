#pragma once
// Binding templates of the REST bus: a module publishes, follows and reacts to typed values
// through its hvu::RestModule.
//
//   rest::property_source_t<rest::airplane_mode> fAirplane;
//   fPublishAirplane = fAirplane.bind(*fRest);          // function of bool: sets the property
//   rest::property_sink_t<rest::registration_status> fRegStatus;
//   fRegStatus.bind_impl(*fRest, this, &CallController::regStatusChanged_sync, std::true_type{});
//   fAirplane.bind_impl(*fRest, this, &Module::airplaneChanged_sync);   // member of (previous value)
//   rest::property_derived_sink_t<radio_sim_mode::pure> fMode;   // runs only on a change
//   rest::event_t<rest::dump_state, void> fDump;
//   fDump.bind_impl(*fRest, this, &CarrierSettings::dumpState_sync);
//
// A tag names one value: its path and value type (struct members kPath and value_type, or a
// specialisation of rest::tag_traits), converted by rest::to_vemo (value -> message value) and
// rest::from_vemo (message value -> value). A derived tag also has
//   static value_type derive(const vemo::object& update, const value_type& stored);
//
// Handlers run on the module's queue. A binding lasts as long as its module; the sink and the
// owner must live as long as the module does (the module's owner owns all three).

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Rest/RadioSimMode.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
// Before the templates: their unqualified from_vemo must see the record's decoder.
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

namespace rest {

// Conversions of the plain value types. A value of another form reads as the type's zero.
vemo::object to_vemo(bool value);
vemo::object to_vemo(int64_t value);
vemo::object to_vemo(RadioSimMode value);
vemo::object to_vemo(const std::string& value);
void from_vemo(bool& stored, const vemo::object& value);
void from_vemo(int64_t& stored, const vemo::object& value);
// A 64-bit integer, low 8 bits; anything else reads as 0 ("kUnknown").
void from_vemo(RadioSimMode& stored, const vemo::object& value);
void from_vemo(std::string& stored, const vemo::object& value);
// Status dictionaries {"status": "<decimal>"}: the value is left as it was on a bad form.
vemo::object to_vemo(const data_usage_status& value);
// The SIM list: cleared, then one record per array element, in order.
vemo::object to_vemo(const sims& value);
void from_vemo(sims& stored, const vemo::object& value);
void from_vemo(sim_record& record, const vemo::object& element);
// The list of "/wd/props/cellular_data_blacklisted_apps": cleared, then one entry per array
// element (an element that is no dictionary gives an empty entry); no array leaves it empty.
void from_vemo(blacklisted_apps& stored, const vemo::object& value);
void from_vemo(blacklisted_app& entry, const vemo::object& element);

template <typename Tag, typename = void>
struct tag_traits {};
template <typename Tag>
struct tag_traits<Tag, std::void_t<decltype(Tag::kPath), typename Tag::value_type>> {
  static constexpr const char* kPath = Tag::kPath;
  using value_type = typename Tag::value_type;
};

// The value types of RestValueHelpers.h are their own tags. Declared here, before any use, so
// every unit sees the same property_sink_t of them.
template <>
struct tag_traits<data_usage_status> {
  static constexpr const char* kPath = "/wd/props/data_usage_status";
  using value_type = data_usage_status;
};
template <>
struct tag_traits<sims> {
  static constexpr const char* kPath = "/wd/props/sims";
  using value_type = sims;
};

template <typename Tag>
concept bus_tag = requires {
  { tag_traits<Tag>::kPath } -> std::convertible_to<const char*>;
  typename tag_traits<Tag>::value_type;
};

template <typename Tag>
concept derived_bus_tag = bus_tag<Tag> && requires(const vemo::object& update,
                                                   const typename tag_traits<Tag>::value_type& stored) {
  { Tag::derive(update, stored) } -> std::convertible_to<typename tag_traits<Tag>::value_type>;
};

// Publisher of a property.
template <bus_tag Tag>
struct property_source_t {
  using value_type = typename tag_traits<Tag>::value_type;
  using publisher = std::function<void(const value_type&)>;

  // The publisher: each call converts the value and sets the property; no answer is awaited.
  publisher bind(hvu::RestModule& module) {
    hvu::RestModule* m = &module;
    fPublish = [m](const value_type& value) { m->setProperty(tag_traits<Tag>::kPath, to_vemo(value)); };
    return fPublish;
  }
  // Keeps the value and publishes it when bound.
  void publish(const value_type& value) {
    fValue = value;
    if (fPublish) fPublish(fValue);
  }
  const value_type& get() const { return fValue; }

  value_type fValue{};
  publisher fPublish;
};

// property_sink_t<T> itself is the stored value's holder of RestValueHelpers.h; for tags it
// also binds.
template <bus_tag Tag>
struct property_sink_t<Tag> {
  using value_type = typename tag_traits<Tag>::value_type;

  value_type fValue{};
  const value_type& get() const { return fValue; }

  void bind(hvu::RestModule& module) {
    module.observeProperty(tag_traits<Tag>::kPath, [this](const vemo::object& value) { from_vemo(fValue, value); });
  }
  // As bind, then runs the owner's member after every update, changed or not.
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)(), std::true_type) {
    module.observeProperty(tag_traits<Tag>::kPath, [this, owner, member](const vemo::object& value) {
      from_vemo(fValue, value);
      (owner->*member)();
    });
  }
  // As bind, then runs the owner's member with the value before the update, after every update.
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)(value_type previous)) {
    module.observeProperty(tag_traits<Tag>::kPath, [this, owner, member](const vemo::object& value) {
      value_type previous = fValue;
      from_vemo(fValue, value);
      (owner->*member)(std::move(previous));
    });
  }
};

// Observer keeping a value derived from a property: stored, and the member run, only when the
// derived value differs from the stored one.
template <derived_bus_tag Tag>
struct property_derived_sink_t {
  using value_type = typename tag_traits<Tag>::value_type;

  value_type fValue{};
  const value_type& get() const { return fValue; }

  void bind(hvu::RestModule& module) { bindWith(module, [] {}); }
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)(), std::true_type = {}) {
    bindWith(module, [owner, member] { (owner->*member)(); });
  }

 private:
  template <typename F>
  void bindWith(hvu::RestModule& module, F changed) {
    module.observeProperty(tag_traits<Tag>::kPath, [this, changed](const vemo::object& update) {
      value_type derived = Tag::derive(update, fValue);
      if (derived == fValue) return;
      fValue = std::move(derived);
      changed();
    });
  }
};

// Observer of an event; Value is the event's value type, or void for events without one.
template <bus_tag Tag, typename Value>
struct event_t {
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)(Value)) {
    module.observeEvent(tag_traits<Tag>::kPath, [owner, member](const vemo::object& value) {
      std::decay_t<Value> converted{};
      from_vemo(converted, value);
      (owner->*member)(converted);
    });
  }
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)(const Value&)) {
    module.observeEvent(tag_traits<Tag>::kPath, [owner, member](const vemo::object& value) {
      Value converted{};
      from_vemo(converted, value);
      (owner->*member)(converted);
    });
  }
};

template <bus_tag Tag>
struct event_t<Tag, void> {
  template <typename Owner>
  void bind_impl(hvu::RestModule& module, Owner* owner, void (Owner::*member)()) {
    module.observeEvent(tag_traits<Tag>::kPath, [owner, member](const vemo::object&) { (owner->*member)(); });
  }
};

}  // namespace rest
