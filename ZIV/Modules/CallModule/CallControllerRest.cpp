#include "ZIV/Modules/CallModule/CallControllerRest.h"

namespace rest {

namespace {
bool boolOf(const vemo::dict& d, const char* key) {
  vemo::object v = d.get_value(key);
  return v.isBool() && v.boolValue();
}
int64_t intOf(const vemo::dict& d, const char* key) {
  vemo::object v = d.get_value(key);
  if (v.isInt64()) return v.int64Value();
  if (v.isUInt64()) return static_cast<int64_t>(v.uint64Value());
  return 0;
}
}  // namespace

vemo::object to_vemo(const CallStateSummary& value) {
  vemo::dict d;
  if (d.isNull()) return {};
  d.set_value("active", vemo::makeBool(value.active));
  d.set_value("voip", vemo::makeBool(value.voip));
  return d;
}

vemo::object to_vemo(const CurrentEmergencyCallBackMode& value) {
  vemo::dict d;
  if (d.isNull()) return {};
  d.set_value("type", vemo::makeInt64(value.type));
  d.set_value("active", vemo::makeBool(value.active));
  return d;
}

vemo::object to_vemo(const IMSRegistrationRestState& value) {
  vemo::dict d;
  if (d.isNull()) return {};
  d.set_value("registered", vemo::makeBool(value.registered));
  d.set_value("serviceMask", vemo::makeUInt64(value.serviceMask));
  d.set_value("isOnWifi", vemo::makeBool(value.isOnWifi));
  return d;
}

vemo::object to_vemo(const IMSRegistrationMode& value) {
  vemo::dict d;
  if (d.isNull()) return {};
  d.set_value("iwlan", vemo::makeBool(value.iwlan));
  d.set_value("transport", vemo::makeInt64(static_cast<int64_t>(value.transport)));
  return d;
}

void from_vemo(CallStateSummary& stored, const vemo::object& value) {
  if (!value.isDictionary()) return;
  vemo::dict d(value);
  stored.active = boolOf(d, "active");
  stored.voip = boolOf(d, "voip");
}

void from_vemo(CurrentEmergencyCallBackMode& stored, const vemo::object& value) {
  if (!value.isDictionary()) return;
  vemo::dict d(value);
  stored.type = static_cast<uint32_t>(intOf(d, "type"));
  stored.active = boolOf(d, "active");
}

void from_vemo(IMSRegistrationRestState& stored, const vemo::object& value) {
  if (!value.isDictionary()) return;
  vemo::dict d(value);
  stored.registered = boolOf(d, "registered");
  stored.serviceMask = static_cast<uint64_t>(intOf(d, "serviceMask"));
  stored.isOnWifi = boolOf(d, "isOnWifi");
}

IMSVoiceRegistration ims_voice_registration::derive(const vemo::object& update, const IMSVoiceRegistration&) {
  IMSRegistrationRestState state;
  from_vemo(state, update);
  return {state.registered && (state.serviceMask & 1) != 0, state.isOnWifi};
}

}  // namespace rest
