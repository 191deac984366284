#pragma once
// What the subscriber subsystem tells others about the active subscription. Until it exists the
// answers are the stand-in's: no MCC known (empty). A test sets its own answer.

#include <string>

class SubscriberUtility {
 public:
  // The subscriber's MCC as three digits, empty when none is known.
  static std::string getSubscriberMcc();
  // Null restores the stand-in.
  using MccSource = std::string (*)();
  static void setMccSource(MccSource source);
};
