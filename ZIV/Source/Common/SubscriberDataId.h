#pragma once
// Which subscriber identity the device's data uses, as the REST property
// "/wd/props/subscriber_data_id_state" publishes it: the effective one (the data service acts on
// it) and the real one (actually present).

#include <cstdint>
#include <string>

namespace vemo {
class object;
}

struct SubscriberDataId {
  std::string fSubscriberId;
  bool fFetchedFromPellackSim = false;  // read from the embedded SIM
  int64_t fSlotId = 0;

  bool operator==(const SubscriberDataId& other) const = default;
};

struct SubscriberDataIdState {
  SubscriberDataId fEffective;
  SubscriberDataId fReal;

  bool operator==(const SubscriberDataIdState& other) const = default;
};

// From {"subscriberId", "fetchedFromPellackSim", "slotId"}; missing keys and values of another
// type give the field's default, and a value that is no dictionary gives the default record.
SubscriberDataId readSubscriberDataId(const vemo::object& value);
// From {"effective", "real"}, each read as above.
SubscriberDataIdState readSubscriberDataIdState(const vemo::object& value);

// Printable names of the IMS notification-SMS record: "CS", "PS", "CS-PS"; "???" otherwise.
const char* imsNotificationDomainName(int32_t domain);
// "e911 Call Start" for 16, "e911 Call End" for 32, "None" for every other value.
const char* e911CallPhaseName(int32_t phase);
