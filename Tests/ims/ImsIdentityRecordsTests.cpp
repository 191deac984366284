// The ISIM and USIM identity rules and the registration snapshots of the system determination
// manager.

#include "ims/ImsIdentityRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

ims::IsimFilesState reading() {
  return {true, true, {"impi@ims.x", {"sip:a@ims.x", "tel:+15551234"}, "ims.x", {"pcscf1"}, {"pco1"}}};
}

TEST(IsimFilesState, UsableAndEqual) {
  EXPECT_TRUE(isUsable(reading()));
  auto noDomain = reading();
  noDomain.files.domain.clear();
  EXPECT_FALSE(isUsable(noDomain));
  auto unreadable = reading();
  unreadable.readable = false;
  EXPECT_FALSE(isUsable(unreadable));
  auto noPublic = reading();
  noPublic.files.publicIdentities.clear();
  EXPECT_FALSE(isUsable(noPublic));

  auto otherPco = reading();
  otherPco.files.pcoProxies = {"pco2", "pco3"};
  EXPECT_EQ(reading(), otherPco);
  auto reordered = reading();
  std::swap(reordered.files.publicIdentities[0], reordered.files.publicIdentities[1]);
  EXPECT_NE(reading(), reordered);
  auto otherSim = reading();
  otherSim.files.simProxies.push_back("pcscf2");
  EXPECT_NE(reading(), otherSim);
}

TEST(UsimIdentity, EqualityAndMsisdn) {
  ims::UsimIdentity a{"310410123456789", "310", "410", ZIVPhoneNumber("+15551234"), "35000000000000", "01"};
  EXPECT_TRUE(isMsisdnPresent(a));
  ims::UsimIdentity b = a;
  EXPECT_EQ(a, b);
  b.phoneNumber = ZIVPhoneNumber("+15559999");
  EXPECT_NE(a, b);
  b = a;
  b.softwareVersion = "02";
  EXPECT_NE(a, b);
  ims::UsimIdentity noNumber = a;
  noNumber.phoneNumber = ZIVPhoneNumber("");
  EXPECT_FALSE(isMsisdnPresent(noNumber));
  ims::UsimIdentity noImsi = a;
  noImsi.imsi.clear();
  EXPECT_FALSE(isMsisdnPresent(noImsi));
}

TEST(RegistrationStateCache, DefaultsAndWholeSnapshots) {
  ims::RegistrationStateCache cache;
  EXPECT_EQ(cache.current(), (ims::RegistrationSnapshot{"Current Cache", -1, false, 0}));
  EXPECT_EQ(cache.notified(), (ims::RegistrationSnapshot{"Notified Cache", -1, false, 0}));

  ims::RegistrationReport a, b;
  a.snapshot = {"", 1, true, 0x1111};
  a.services = {"voice"};
  b.snapshot = {"", 2, false, 0x2222};
  b.services = {"sms", "video"};
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      ims::RegistrationSnapshot s = cache.current();
      ims::RegistrationReport r = cache.lastReport();
      const bool isA = s.accessIdentifier == 1 && s.registered && s.servicesMask == 0x1111;
      const bool isB = s.accessIdentifier == 2 && !s.registered && s.servicesMask == 0x2222;
      const bool isNone = s.accessIdentifier == -1;
      if ((!isA && !isB && !isNone) || s.name != "Current Cache") ++mixed;
      if (r.snapshot.accessIdentifier == 1 && r.services.size() != 1) ++mixed;
      if (r.snapshot.accessIdentifier == 2 && r.services.size() != 2) ++mixed;
    }
  });
  std::thread writerA([&] {
    for (int i = 0; i < 20000; ++i) cache.update(a);
  });
  std::thread writerB([&] {
    for (int i = 0; i < 20000; ++i) cache.update(b);
  });
  writerA.join();
  writerB.join();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  cache.update(a);
  cache.markNotified();
  EXPECT_EQ(cache.notified(), (ims::RegistrationSnapshot{"Notified Cache", 1, true, 0x1111}));
}

}  // namespace
