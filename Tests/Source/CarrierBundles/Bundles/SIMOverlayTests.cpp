// The SIM overlay sections of a carrier file matched against the SIM.

#include <gtest/gtest.h>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/CarrierBundles/SIMOverlay.h"
#include "Tests/Support/LogCapture.h"

namespace {

using hvu::ts::TsSharedRef;

// Parses small property lists for a carrier file and a SIM, builds overlays from them, and checks
// which SIM key won and which configuration came with it. Two overlay types are covered: the MVNO
// one reads MVNOOverrides with the SIM's own fields, the multimode one reads AllowedMultimodeSIMs
// with the GSM identity of the card. Sections that are missing or malformed show up as log lines
// and an empty key rather than as errors.
TsSharedRef<TsDictionaryRef> plist(const std::string& body) {
  const std::string xml = "<plist>" + body + "</plist>";
  return hvu::ts::adoptCast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// Group a is well formed and offers a narrow key and a plain one. Group b gives SupportedSIMs as a
// string instead of an array, and group c is not a dictionary at all. Tests below count on both
// being skipped. The second section has the same shape and is read by the multimode overlay.
constexpr const char* kCarrierFile =
    "<dict><key>MVNOOverrides</key><dict>"
    "  <key>group a</key><dict><key>SupportedSIMs</key><array><string>310410_GID1-AB</string><string>310410</string></array>"
    "    <key>OverrideConfiguration</key><dict><key>Name</key><string>mvno a</string></dict></dict>"
    "  <key>group b</key><dict><key>SupportedSIMs</key><string>310410_GID1-CD</string>"
    "    <key>OverrideConfiguration</key><dict><key>Name</key><string>mvno b</string></dict></dict>"
    "  <key>group c</key><string>not a group</string>"
    "</dict>"
    "<key>AllowedMultimodeSIMs</key><dict>"
    "  <key>gw</key><dict><key>SupportedSIMs</key><array><string>310410</string></array>"
    "    <key>OverrideConfiguration</key><dict><key>Mode</key><string>gw</string></dict></dict>"
    "</dict></dict>";

TEST(SIMOverlay, TheBestSIMKeyGivesTheConfiguration) {
  wdtest::ScopedDefaultLogServer logs;
  auto carrier = plist(kCarrierFile);
  ASSERT_TRUE(carrier);
  // The SIM's GID1 of ABFF starts with AB, so it fits both keys of group a, and the one with the
  // group identifier wins over the plain prefix.
  auto sim = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>310410123456789</string>"
                   "<key>GID1</key><string>ABFF</string><key>kHvPostponementInfoCarrierID</key><string>c</string></dict>");
  MVNOOverlay mvno(sim, carrier);
  EXPECT_EQ(mvno.getOverlayKey(), "310410_GID1-AB");
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(mvno.copyOverlayConfiguration(), "Name")), "mvno a");
  // This line comes from group b, whose SupportedSIMs is not an array; the next one comes from
  // group c. Neither stops group a from being used.
  EXPECT_TRUE(logs.has("cb.overlay", "No Supported SIMs found in the config dictionary"));
  EXPECT_TRUE(logs.has("cb.overlay", "Failed to get the config dictionary in Allowed Multimode SIMs section"));
  auto merged = buildMergedConfiguration(mvno);
  // The merged result is keyed by SIM name, so the two names in group a's array make two entries,
  // although they share one configuration.
  EXPECT_EQ(TsDictionaryGetCount(merged), 2);  // the string "SupportedSIMs" contributed nothing

  auto other = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>310410123456789</string>"
                     "<key>GID1</key><string>CD</string></dict>");
  // "310410_GID1-CD" was in no array, so the plain prefix fits this SIM.
  EXPECT_EQ(MVNOOverlay(other, carrier).getOverlayKey(), "310410");
  auto elsewhere = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>208011234567890</string></dict>");
  // This IMSI starts with none of the listed prefixes, which gives an empty key just as a missing
  // section does; the log line tells the two apart.
  EXPECT_EQ(MVNOOverlay(elsewhere, carrier).getOverlayKey(), "");
  EXPECT_TRUE(logs.has("cb.overlay", "There is no match to perform Multimode overlay"));
}

TEST(SIMOverlay, NoSectionOrNoImsiGivesAnEmptyKey) {
  wdtest::ScopedDefaultLogServer logs;
  auto sim = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>310410123456789</string></dict>");
  MVNOOverlay none(sim, plist("<dict/>"));
  EXPECT_EQ(none.getOverlayKey(), "");
  EXPECT_TRUE(logs.has("cb.overlay", "There is no MVNOOverrides in the base bundle"));
  EXPECT_TRUE(logs.has("cb.overlay", "There is no merged MVNOOverrides overlay configuration"));
  // The section exists here but the SIM has no IMSI. A group identifier alone is not enough to
  // look for a match.
  MultimodeOverlay noImsi(plist("<dict><key>GID1</key><string>AB</string></dict>"), plist(kCarrierFile));
  EXPECT_EQ(noImsi.getOverlayKey(), "");
  EXPECT_TRUE(logs.has("cb.overlay", "Failed to find IMSI in the overlay matching info"));
}

TEST(SIMOverlay, AOneXCardIsMatchedByItsGsmPart) {
  auto sim = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>460031234567890</string>"
                   "<key>1xIMSI</key><string>460031234567890</string><key>GwIMSI</key><string>310410123456789</string>"
                   "<key>GwGID1</key><string>AB</string><key>kHvPostponementInfoCarrierID</key><string>c</string></dict>");
  // The GSM values take over the ordinary names: GwIMSI becomes the IMSI and GwGID1 becomes GID1.
  // The 1x identity and the carrier ID are left out, so they cannot influence the match.
  auto keys = makeMultimodeKeyDictionary(sim);
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(keys, "InternationalMobileSubscriberIdentity")), "310410123456789");
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(keys, "GID1")), "AB");
  EXPECT_EQ(TsDictionaryGetValueForKey(keys, "1xIMSI"), nullptr);
  EXPECT_EQ(TsDictionaryGetValueForKey(keys, "kHvPostponementInfoCarrierID"), nullptr);
  MultimodeOverlay multimode(sim, plist(kCarrierFile));
  // The card's own IMSI starts with 460031, which the section does not list, so this key can only
  // come from the substituted GSM identity.
  EXPECT_EQ(multimode.getOverlayKey(), "310410");
  EXPECT_EQ(hvu::ts::asStdString(TsDictionaryGetValueForKey(multimode.copyOverlayConfiguration(), "Mode")), "gw");
  // Without a GSM identity the card has no IMSI to match by.
  auto noGw = plist("<dict><key>InternationalMobileSubscriberIdentity</key><string>4600312</string>"
                    "<key>1xIMSI</key><string>4600312</string></dict>");
  // The 1x identity is not kept as a fallback: the result has no IMSI entry, which leads to the
  // empty-key case tested above.
  EXPECT_EQ(TsDictionaryGetValueForKey(makeMultimodeKeyDictionary(noGw), "InternationalMobileSubscriberIdentity"), nullptr);
}

}  // namespace
