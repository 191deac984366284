#include "ZIV/Modules/Subscriber/SubscriberUtility.h"

#include <atomic>

namespace {
std::atomic<SubscriberUtility::MccSource> gSource{nullptr};
}

std::string SubscriberUtility::getSubscriberMcc() {
  MccSource source = gSource.load();
  return source ? source() : std::string();
}

void SubscriberUtility::setMccSource(MccSource source) { gSource.store(source); }
