/*
 * Runs the cloud-fed store of emergency numbers beside the plain one, both built from the same
 * defaults, and compares the lists they answer with. They differ in the types they accept: the
 * first refuses the carrier list and the second the cloud list. Writes go through
 * setEmergencyNumbers on the store's own queue, with an explicit notify flag, or through
 * updateEmergencyNumbers straight from the test thread, which raises the event. An empty sync on
 * that queue lets earlier work finish before the events are counted.
 */
#include "ZIV/Modules/Nimbrel/NimbrelEmergencyNumbers.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Source/Events/RegistrationEvents.h"

namespace {

const std::vector<std::string> kDefaults{"911", "112", "*911", "#911"};

// Counts "emergencyNumbersAvailable" while it lives.
class EventCounter {
 public:
  // The handler captures `this`, so the destructor has to disconnect it. The count is atomic
  // because the event may be raised on another thread than the one that reads it.
  EventCounter() : fConnection(event::emergencyNumbersAvailable.connect([this] { ++fCount; })) {}
  ~EventCounter() { fConnection.disconnect(); }
  int count() const { return fCount.load(); }

 private:
  std::atomic<int> fCount{0};
  event::Connection fConnection;
};

template <typename Store>
void setOnQueue(const std::shared_ptr<Store>& store, EmergencyNumbersListType type,
                const std::vector<std::string>& entries, bool notify) {
  // The call returns only after the block has run, so capturing the arguments by reference is
  // enough.
  store->getQueue()->sync([&] { store->setEmergencyNumbers(type, entries, notify); });
}

TEST(NimbrelEmergencyNumbers, BehavesAsThePlainStoreBuiltFromTheSameList) {
  auto plain = EmergencyNumbers::createWithDefaults(kDefaults);
  auto nimbrel = NimbrelEmergencyNumbers::createWithDefaults(kDefaults);
  plain->initialize();
  nimbrel->initialize();
  EXPECT_EQ(nimbrel->getDefaultNumbers(), kDefaults);
  EXPECT_EQ(nimbrel->getAllEmergencyNumbers(), plain->getAllEmergencyNumbers());
  EXPECT_EQ(nimbrel->dump(), plain->dump());
  EmergencyNumbers::Lists lists = nimbrel->getAllEmergencyNumbers();
  EXPECT_EQ(lists[EmergencyNumbersListType::kDefault],
            (std::vector<std::string>{"911,0", "112,0", "*911,0", "#911,0"}));
  EXPECT_EQ(nimbrel->getLogger().getName(), "EmergencyNumbers");
  EXPECT_EQ(nimbrel->getQueue()->label(), "EmergencyNumbers");
}

TEST(NimbrelEmergencyNumbers, AcceptsOnlyDefaultCloudAndTestLists) {
  auto nimbrel = NimbrelEmergencyNumbers::createWithDefaults(kDefaults);
  auto plain = EmergencyNumbers::createWithDefaults(kDefaults);
  // Quotes around a number are dropped and its category is kept, so "999" with 255 is stored as
  // "999,255"; an entry without a category gets 0, as in "000,0".
  setOnQueue(nimbrel, EmergencyNumbersListType::kNimbrel, {"\"999\",255", "000"}, false);
  setOnQueue(nimbrel, EmergencyNumbersListType::kCarrier, {"117"}, false);
  setOnQueue(nimbrel, EmergencyNumbersListType::kTest, {"822"}, false);
  setOnQueue(plain, EmergencyNumbersListType::kNimbrel, {"999"}, false);
  setOnQueue(plain, EmergencyNumbersListType::kCarrier, {"117,3"}, false);

  EmergencyNumbers::Lists n = nimbrel->getAllEmergencyNumbers();
  EXPECT_EQ(n.count(EmergencyNumbersListType::kCarrier), 0u);
  EXPECT_EQ(n[EmergencyNumbersListType::kNimbrel], (std::vector<std::string>{"999,255", "000,0"}));
  EXPECT_EQ(n[EmergencyNumbersListType::kTest], (std::vector<std::string>{"822,0"}));

  EmergencyNumbers::Lists p = plain->getAllEmergencyNumbers();
  EXPECT_EQ(p.count(EmergencyNumbersListType::kNimbrel), 0u);
  EXPECT_EQ(p[EmergencyNumbersListType::kCarrier], (std::vector<std::string>{"117,3"}));
  // Out-of-range types are refused by both.
  setOnQueue(nimbrel, static_cast<EmergencyNumbersListType>(9), {"1"}, false);
  setOnQueue(plain, EmergencyNumbersListType::kMaxNumberListType, {"1"}, false);
  // initialize() was not called here, so the defaults are not among the lists, and the one counted
  // is the carrier list: a refused type leaves no entry, not even an empty one.
  EXPECT_EQ(plain->getAllEmergencyNumbers().size(), 1u);
}

TEST(NimbrelEmergencyNumbers, UpdateNotifiesClearDoesNot) {
  auto nimbrel = NimbrelEmergencyNumbers::createWithDefaults(kDefaults);
  EventCounter events;
  nimbrel->updateEmergencyNumbers(EmergencyNumbersListType::kNimbrel, {"+44999"});
  nimbrel->updateEmergencyNumbers(EmergencyNumbersListType::kNimbrel, {});
  nimbrel->getQueue()->sync([] {});
  EXPECT_EQ(events.count(), 2) << "even an empty list notifies";
  nimbrel->updateEmergencyNumbers(EmergencyNumbersListType::kNimbrel, {"+44999"});
  nimbrel->clearEmergencyNumbers(EmergencyNumbersListType::kNimbrel);
  EXPECT_TRUE(nimbrel->getAllEmergencyNumbers().empty());
  // Two events came from the first two updates and the third from the update before the clear,
  // which adds none.
  EXPECT_EQ(events.count(), 3);
}

TEST(EmergencyNumbers, DumpAndNames) {
  auto store = EmergencyNumbers::createWithDefaults(kDefaults);
  setOnQueue(store, EmergencyNumbersListType::kCarrier, {"+44999,1"}, false);
  std::string dump = store->dump();
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "EmergencyNumbersListType::kCarrier: [+44999,1],");
  EXPECT_NE(dump.find("EmergencyNumbersListType::kTest: \n"), std::string::npos);
  EXPECT_STREQ(asString(EmergencyNumbersListType::kMaxNumberListType),
               "EmergencyNumbersListType::kMaxNumberListType");
  EXPECT_STREQ(asString(static_cast<EmergencyNumbersListType>(9)), "??");
  EXPECT_STREQ(asString(static_cast<EmergencyNumbersListType>(-1)), "??");
}

}  // namespace
