// The user APN storage on real preference files under a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/APNStorage/APNStorageTestSupport.h"
#include "ZIV/Modules/Data/Source/APNStorage/EULBOAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/UIAPNStorage.h"

using apntest::dictFromJson;
using apntest::jsonOf;

namespace {

// The buffer starts zeroed and gethostname gets one byte less than its size, so the name ends in a
// null even if it is cut short.
std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

class UIAPNStorageTest : public ::testing::Test {
 protected:
  UIAPNStorageTest() { ts::testing::resetPreferencesCache(); }
  ~UIAPNStorageTest() override { ts::testing::resetPreferencesCache(); }

  // The file of a current-host domain carries the host name. This is the path as on the device;
  // fRoot() turns it into the one under the temporary root, needed where the file is reached
  // without the property-list functions, as by stat and plistutil.
  std::string devicePath() const {
    return "/var/wireless/Library/Preferences/ByHost/com.vorlane.wendmire.user_apns." + hostName() + ".plist";
  }
  // What another process (an earlier run) left in the domain.
  void store(const char* key, const std::string& json) {
    // Sets the key, synchronizes it to the file, then drops the cache, so a storage created next
    // has to read the file as a new process would.
    TsPreferencesSetValue(TsStringGetConstant(key), apntest::plistFromJson(json), TsStringGetConstant(kUserAPNsDomain),
                          kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
    ASSERT_TRUE(TsPreferencesSynchronize(TsStringGetConstant(kUserAPNsDomain), kTsPreferencesCurrentUser,
                                         kTsPreferencesCurrentHost));
    ts::testing::resetPreferencesCache();
  }
  // The domain file as the property-list tool prints it.
  std::string fileText() const {
    // The tool is a separate process, so it needs the path under the root. Its error output is
    // dropped; if it can't run, the result is an empty text.
    std::string cmd = "plistutil -i '" + fRoot(devicePath()) + "' -f xml 2>/dev/null";
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::array<char, 512> buf;
    while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
  }
  // Reads the same file through the platform's own reader. jsonOf prints keys in sorted order, so
  // contents can be compared as text.
  std::string fileJson() const {
    auto dict = hvu::ts::TsTypeSharedRef::adopt(TsPropertyListCopyDictionaryFromFile(devicePath()));
    return jsonOf(dict.get());
  }
  std::vector<std::string> lines(const char* operation) { return fLog->textsOf(std::string("DATA:ui-apn:") + operation); }

  wdtest::TempRoot fRoot;
  apntest::CarrierValues fCarrier;
  wdtest::ScopedLogCapture fLog;
  apntest::NoPasswordInAnyLine fNoPassword;
};

// Both have "source":"profile", so they apply without the carrier's AllowEDGEEditing. Just the
// first has a password, for the checks on the file and the dump.
const char* kProfileA = R"({"source":"profile","apns":[{"apn":"a.example","password":"s3cret","type-mask":1}]})";
const char* kProfileB = R"({"source":"profile","apns":[{"apn":"b.example","type-mask":1}]})";

// Asks for type 1, Internet, on the type mask (last argument false) and without a reference to
// complete the record from.
std::string apnOf(UI_APN_Storage& s) {
  auto apn = s.getAPN(1, 0, nullptr, false);
  return apn ? apn->fApn : "none";
}

}  // namespace

TEST_F(UIAPNStorageTest, CreationRefreshesWithTheLastStoredSIM) {
  store("apns.per.iccid", std::string(R"({"last.iccid":"8901","8901":)") + kProfileA + "}");
  UI_APN_StorageImpl storage;
  EXPECT_EQ(lines("refresh"), std::vector<std::string>{"refresh for subscriber:'8901' (new one)"});
  EXPECT_EQ(apnOf(storage), "a.example");
  EXPECT_EQ(jsonOf(storage.getAPNs().get()), jsonOf(dictFromJson(kProfileA).get()));
}

TEST_F(UIAPNStorageTest, EachSIMHasItsOwnDictionaryAndTheLastOneIsRemembered) {
  UI_APN_StorageImpl storage;
  EXPECT_FALSE(storage.getAPNs());
  // refresh() answers whether the subscriber changed. setAPNs() stores under the subscriber set
  // last, so the order of the two calls matters.
  EXPECT_TRUE(storage.refresh("A"));
  ASSERT_TRUE(storage.setAPNs(dictFromJson(kProfileA)));
  EXPECT_TRUE(storage.refresh("B"));
  EXPECT_FALSE(storage.getAPNs()) << "a new SIM starts without the other's APNs";
  EXPECT_EQ(apnOf(storage), "none");
  ASSERT_TRUE(storage.setAPNs(dictFromJson(kProfileB)));
  EXPECT_EQ(apnOf(storage), "b.example");
  EXPECT_TRUE(storage.refresh("A"));
  EXPECT_EQ(apnOf(storage), "a.example");
  EXPECT_EQ(jsonOf(storage.getAPNs().get()), jsonOf(dictFromJson(kProfileA).get()));
  EXPECT_FALSE(storage.refresh("A"));
  EXPECT_FALSE(storage.refresh("")) << "an unknown SIM keeps the current one";
  // The first line is the constructor's, with no SIM stored yet. The last is the call with "",
  // logged with the SIM that was kept.
  EXPECT_EQ(lines("refresh"), (std::vector<std::string>{"refresh for subscriber:'' (same)",
                                                         "refresh for subscriber:'A' (new one)",
                                                         "refresh for subscriber:'B' (new one)",
                                                         "refresh for subscriber:'A' (new one)",
                                                         "refresh for subscriber:'A' (same)",
                                                         "refresh for subscriber:'A' (same)"}));
  // On disk, as another tool reads it: both SIMs, the last one saved.
  const std::string text = fileText();
  EXPECT_NE(text.find("<key>A</key>"), std::string::npos) << text;
  EXPECT_NE(text.find("<key>B</key>"), std::string::npos) << text;
  // B, though A is in use by now: last.iccid is written when APNs are saved, and B's were saved
  // last. A refresh alone leaves it, so the restarted storage below begins with B.
  EXPECT_NE(text.find("<key>last.iccid</key>\n\t\t<string>B</string>"), std::string::npos) << text;

  ts::testing::resetPreferencesCache();
  UI_APN_StorageImpl restarted;
  EXPECT_EQ(apnOf(restarted), "b.example");
}

TEST_F(UIAPNStorageTest, TheLegacyDictionaryMovesUnderTheFirstKnownSIM) {
  store("apns stuff", kProfileA);
  // No SIM is known at creation, so the legacy dictionary is used as it is and stays in the file.
  // The first refresh with an ICCID moves it.
  UI_APN_StorageImpl storage;
  EXPECT_EQ(jsonOf(storage.getAPNs().get()), jsonOf(dictFromJson(kProfileA).get())) << "without a SIM, untouched";
  EXPECT_NE(fileText().find("apns stuff"), std::string::npos);
  EXPECT_TRUE(storage.refresh("8901"));
  EXPECT_EQ(apnOf(storage), "a.example");
  const std::string text = fileText();
  EXPECT_EQ(text.find("apns stuff"), std::string::npos) << text;
  // The whole dictionary now stands under 8901, which also became last.iccid, and the old key is
  // gone.
  EXPECT_EQ(fileJson(), jsonOf(apntest::plistFromJson(std::string(R"({"apns.per.iccid":{"last.iccid":"8901","8901":)") +
                                                       kProfileA + "}}")
                                   .get()));
}

TEST_F(UIAPNStorageTest, SettingLogsAndStoresPerSIMOrResets) {
  // Pieces of the JSON texts below. 7777 is another SIM, whose entry must survive a save or a
  // removal for 8901.
  const std::string other = R"("7777":{"source":"x","apns":[]})";
  const std::string a = std::string(R"("8901":)") + kProfileA;
  const std::string b = std::string(R"("8901":)") + kProfileB;
  const std::string legacy = R"("apns stuff":{"source":"x","apns":[]})";
  // ICCID and dictionary make four combinations. With both, the entry is saved; with the ICCID
  // alone, that SIM's entry is removed; with the dictionary alone, nothing is stored and the
  // answer is false, though the list serves b.example; with neither, the domain is emptied.
  struct Case {
    const char* name;
    std::string stored;  // the domain as JSON before
    const char* iccid;   // refreshed to; "" none
    bool withDict;
    const char* iccidLine;
    const char* saveLine;
    std::string after;  // the domain as JSON after
    const char* apn;    // what the list serves for Internet after
    bool answer = true;  // what setAPNs answers
  } cases[] = {
      {"saved", R"({"apns.per.iccid":{"last.iccid":"7777",)" + other + "}}", "8901", true, "8901",
       "saved UI APNs for subscriber:8901", R"({"apns.per.iccid":{"last.iccid":"8901",)" + other + "," + b + "}}",
       "b.example"},
      {"removed", R"({"apns.per.iccid":{"last.iccid":"7777",)" + other + "," + a + "}}", "8901", false, "8901",
       "removed UI APNs for subscriber:8901", R"({"apns.per.iccid":{"last.iccid":"7777",)" + other + "}}", "none"},
      {"no SIM to tie to", R"({"apns.per.iccid":{)" + other + "}," + legacy + "}", "", true, "",
       "UI APN(s) cannot be stored, no ICCID to tie to", R"({"apns.per.iccid":{)" + other + "}," + legacy + "}",
       "b.example", false},
      {"reset", R"({"apns.per.iccid":{)" + other + "}," + legacy + "}", "", false, "",
       "reset UI APN storage completely", "{}", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root, so the file of the one before has to go first.
    TsPreferencesRemoveDomainFile(TsStringGetConstant(kUserAPNsDomain), kTsPreferencesCurrentUser,
                                  kTsPreferencesCurrentHost, nullptr);
    // Writes each top-level key by itself, since a preference domain is a set of keys, not one
    // value.
    TsDictionaryApply(apntest::dictFromJson(c.stored), [&](TsStringRef key, TsTypeRef value) {
      store(std::string(TsStringGetView(key)).c_str(), jsonOf(value));
    });
    UI_APN_StorageImpl storage;
    // The first two cases start on 7777, from last.iccid, and switch to 8901 here; the others stay
    // without a SIM. The log is cleared afterwards, which leaves only what setAPNs() writes.
    if (c.iccid[0]) storage.refresh(c.iccid);
    fLog->clear();
    EXPECT_EQ(storage.setAPNs(c.withDict ? dictFromJson(kProfileB).get() : nullptr), c.answer);
    EXPECT_EQ(lines("setAPNs"), std::vector<std::string>{std::string("UI APN(s) update for ICCID:'") + c.iccidLine + "'"});
    EXPECT_EQ(lines("save"), std::vector<std::string>{c.saveLine});
    EXPECT_EQ(fileJson(), jsonOf(apntest::plistFromJson(c.after).get()));
    EXPECT_EQ(apnOf(storage), c.apn);
  }
}

TEST_F(UIAPNStorageTest, TheFileThatHoldsPasswordsIsOwnerOnly) {
  UI_APN_StorageImpl storage;
  storage.refresh("8901");
  ASSERT_TRUE(storage.setAPNs(dictFromJson(kProfileA)));
  struct stat st{};
  ASSERT_EQ(::stat(fRoot(devicePath()).c_str(), &st), 0);
  // 07777 takes in the set-ID and sticky bits as well, so these must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(fileText().find("s3cret"), std::string::npos) << "the format stays: the dictionary is returned whole";
  // Stored a second time, since a write that replaces the file could bring back default
  // permissions.
  ASSERT_TRUE(storage.setAPNs(dictFromJson(kProfileB)));
  ASSERT_EQ(::stat(fRoot(devicePath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "kept by each replace";
}

TEST_F(UIAPNStorageTest, ApplyingHonoursTheOriginTheCarrierAndTheArray) {
  struct Case {
    const char* name;
    bool allowEditing;           // "AllowEDGEEditing"
    // 0 counts like an absent value: both give the default, and 7 & 5 is 0x5. With 1 the result is
    // 7 & 1, or 0x1. This cuts down user entries alone; the "mdm" dictionary keeps its 7.
    const char* editableTypes;   // "APNEditabilityTypemask" JSON, null: absent
    std::string dict;
    // The number after "UI." is 10 plus the element's position, so "junk" at position 1 leaves
    // UI.10 and UI.12. A mask of 55 is 0x37; it loses the tethering bits 0x30 and becomes 0x7.
    std::vector<std::string> records;  // shortName and type mask
    const char* extraLine;             // on apply, null: none
  } cases[] = {
      {"user-entered, editing not allowed", false, nullptr, R"({"apns":[{"apn":"a","type-mask":7}]})", {}, nullptr},
      {"user-entered, editable default", true, nullptr, R"({"apns":[{"apn":"a","type-mask":7}]})", {"UI.10 0x5"}, nullptr},
      {"user settings, editable 0", true, "0", R"({"source":"usersettings","apns":[{"apn":"a","type-mask":7}]})",
       {"UI.10 0x5"}, nullptr},
      {"user-entered, editable 1", true, "1", R"({"apns":[{"apn":"a","type-mask":7}]})", {"UI.10 0x1"}, nullptr},
      {"profile keeps its masks", false, "1", R"({"source":"mdm","apns":[{"apn":"a","type-mask":7}]})", {"UI.10 0x7"},
       nullptr},
      {"profile loses tethering on this device", false, nullptr, R"({"source":"mdm","apns":[{"type-mask":55}]})",
       {"UI.10 0x7"}, nullptr},
      {"a non-dictionary element keeps the positions", false, nullptr,
       R"({"source":"mdm","apns":[{"type-mask":1},"junk",{"type-mask":4}]})", {"UI.10 0x1", "UI.12 0x4"},
       "Skipping UI APN 1: not a dictionary"},
      {"apns not an array", true, nullptr, R"({"source":"mdm","apns":{"apn":"a"}})", {}, "Invalid UI dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fCarrier.set("com.vorlane.carrier.data", "AllowEDGEEditing", c.allowEditing ? "true" : "false");
    if (c.editableTypes) {
      fCarrier.set("com.vorlane.carrier.data", "APNEditabilityTypemask", c.editableTypes);
    } else {
      // fCarrier lives on through all the cases, so a value set by an earlier one must be taken
      // out to test "absent".
      fCarrier.remove("com.vorlane.carrier.data", "APNEditabilityTypemask");
    }
    UI_APN_StorageImpl storage;
    fLog->clear();
    storage.setAPNs(dictFromJson(c.dict));
    std::vector<std::string> records;
    std::vector<std::string> applied = lines("apply");
    ASSERT_FALSE(applied.empty());
    // Asks for each of the 32 type bits in turn. A record with several bits answers several times,
    // 0x5 for bits 0 and 2, so repeats are left out.
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if (auto apn = storage.getAPN(1u << bit, 0, nullptr, false)) {
        char text[64];
        snprintf(text, sizeof text, "%s 0x%x", apn->shortName().c_str(), apn->fTypeMask);
        if (std::find(records.begin(), records.end(), text) == records.end()) records.push_back(text);
      }
    }
    EXPECT_EQ(records, c.records);
    const size_t count = c.records.size();
    EXPECT_NE(std::find(applied.begin(), applied.end(), std::to_string(count) + " APN(s)"), applied.end());
    if (c.extraLine) {
      EXPECT_EQ(applied.front(), c.extraLine);
    }
  }
}

TEST_F(UIAPNStorageTest, ALookUpReturnsACopyCompletedFromTheReference) {
  UI_APN_StorageImpl storage;
  storage.setAPNs(dictFromJson(R"({"source":"mdm","apns":[{"apn":"a","type-mask":1,"tech-type-mask":131072,)"
                               R"("AllowedProtocolMask":2},{"apn":"b","type-mask":4}]})"));
  auto reference = APNInfo::fromDictionary(kAPNInfoSourceCB,
                                           dictFromJson(R"({"AllowedProtocolMask":3,"AllowedProtocolMaskInRoaming":0,)"
                                                        R"("DefaultProtocolMask":3,"AllowNoDNS":1})"),
                                           0);
  reference->fAllowedProtocolMaskInRoaming = 0;
  // What the record leaves at 0 is filled from the reference and what it sets stays:
  // AllowedProtocolMask keeps its 2 against the reference's 3, while DefaultProtocolMask takes the
  // 3.
  auto first = storage.getAPN(1, 0, reference, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fApn, "a");
  EXPECT_EQ(first->fAllowedProtocolMask, 2u) << "set in the record";
  EXPECT_EQ(first->fDefaultProtocolMask, 3u) << "from the reference";
  EXPECT_EQ(first->fAllowedProtocolMaskInRoaming, 1u) << "0 in both: IPv4";
  EXPECT_TRUE(first->fAllowNoDNS);
  EXPECT_EQ(first->fTechMask, 44u);

  // Without a reference the default mask is 1, not 3, so the first look-up filled its copy and not
  // the stored record.
  auto bare = storage.getAPN(1, 0, nullptr, false);
  EXPECT_NE(bare.get(), first.get()) << "a copy each time";
  EXPECT_EQ(bare->fDefaultProtocolMask, 1u) << "the stored record kept its 0";
  EXPECT_FALSE(bare->fAllowNoDNS);
  // The last argument picks the mask: true asks the tech-type-mask, which holds 131072 for a, and
  // false the type mask.
  EXPECT_EQ(storage.getAPN(131072, 0, nullptr, true)->fApn, "a");
  EXPECT_EQ(storage.getAPN(4, 0, nullptr, true), nullptr) << "b serves MMS on the type mask only";
  EXPECT_EQ(storage.getAPN(4, 0, nullptr, false)->fApn, "b");
  EXPECT_EQ(storage.getAPN(8, 0, nullptr, false), nullptr);

  EXPECT_EQ(storage.getAttachAPN(), nullptr);
  EXPECT_EQ(lines("getAttachAPN"), std::vector<std::string>{"not implemented yet"});
}

TEST_F(UIAPNStorageTest, TheDumpListsTheRecordsWithoutPasswords) {
  UI_APN_StorageImpl storage;
  storage.setAPNs(dictFromJson(kProfileA));
  fLog->clear();
  storage.dump();
  auto dumped = fLog->textsOf("DATA:");
  ASSERT_EQ(dumped.size(), 3u);
  EXPECT_EQ(dumped[0], "UI_APN_Storage:");
  EXPECT_EQ(dumped[1], "\t1 APN(s) found");
  EXPECT_EQ(dumped[2].rfind("\tAPNx0: src:UI.10, name:'a.example'", 0), 0u) << dumped[2];
  EXPECT_EQ(fLog->count("s3cret"), 0u);
}

TEST_F(UIAPNStorageTest, ThePacketDataPlatformBindsItsStoragesBelow) {
  // The casts prove which classes stand behind the interfaces; the last check, that repeated calls
  // hand out one object.
  EXPECT_NE(dynamic_cast<UI_APN_StorageImpl*>(getUIAPNStorage().get()), nullptr);
  EXPECT_NE(dynamic_cast<EULBO_APN_StorageImpl*>(getEULBOAPNStorage().get()), nullptr);
  EXPECT_EQ(getUIAPNStorage().get(), getUIAPNStorage().get());
}

TEST_F(UIAPNStorageTest, AWriteThatFailsIsAnsweredAsOneAndTheStoredAPNsStayInUse) {
  UI_APN_StorageImpl storage;
  storage.refresh("8901");
  ASSERT_TRUE(storage.setAPNs(dictFromJson(kProfileA)));
  // The folder of the domain file replaced by a file: nothing more can be written.
  const std::string folder = fRoot("/var/wireless/Library/Preferences/ByHost");
  // Done after a successful save, so that there are stored APNs to stay with.
  std::filesystem::rename(folder, folder + ".moved");
  std::ofstream(folder) << "not a folder";
  // Unlike the case without a SIM, a failed write doesn't put the new dictionary to use: both the
  // list and getAPNs() stay with a.example.
  EXPECT_FALSE(storage.setAPNs(dictFromJson(kProfileB)));
  EXPECT_EQ(apnOf(storage), "a.example");
  EXPECT_EQ(jsonOf(storage.getAPNs().get()), jsonOf(dictFromJson(kProfileA).get()));
  EXPECT_EQ(lines("setAPNs").back(), "UI APN(s) could not be stored");
}
