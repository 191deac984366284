// Subscriber data identity, file-type names and the REST value helpers.
#include <gtest/gtest.h>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/DMFileType.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "ZIV/Source/Common/SubscriberDataId.h"

namespace {

vemo::array arrayOf(std::initializer_list<vemo::object> items) {
  vemo::array a;
  for (const vemo::object& o : items) a.append(o);
  return a;
}

vemo::dict dataId(const char* id, bool pellack, int64_t slot) {
  vemo::dict d;
  d.set_value("subscriberId", vemo::makeString(id));
  d.set_value("fetchedFromPellackSim", vemo::makeBool(pellack));
  d.set_value("slotId", vemo::makeInt64(slot));
  return d;
}

// Each field falls back on its own: the missing slot gives 0 and the text in place of a bool gives
// false, while the good subscriber id beside them is kept.
TEST(SubscriberDataId, ReadsBothRecords) {
  vemo::dict state;
  state.set_value("effective", dataId("310410000000001", true, 1));
  vemo::dict real;
  real.set_value("subscriberId", vemo::makeString("234150000000002"));  // no "slotId"
  real.set_value("fetchedFromPellackSim", vemo::makeString("yes"));     // wrong type
  state.set_value("real", real);
  SubscriberDataIdState s = readSubscriberDataIdState(state);
  EXPECT_EQ(s.fEffective, (SubscriberDataId{"310410000000001", true, 1}));
  EXPECT_EQ(s.fReal, (SubscriberDataId{"234150000000002", false, 0}));
}

// An array around a valid record does not count as that record; it is not unwrapped.
TEST(SubscriberDataId, NonDictionariesGiveDefaults) {
  for (const vemo::object& value :
       {vemo::object(), vemo::makeString("x"), vemo::object(arrayOf({dataId("1", true, 2)})),
        vemo::makeInt64(3)}) {
    EXPECT_EQ(readSubscriberDataIdState(value), SubscriberDataIdState{});
    EXPECT_EQ(readSubscriberDataId(value), SubscriberDataId{});
  }
  vemo::dict onlyEffective;
  onlyEffective.set_value("effective", vemo::makeString("not a dictionary"));
  EXPECT_EQ(readSubscriberDataIdState(onlyEffective), SubscriberDataIdState{});
}

TEST(ImsNotificationNames, DomainsAndPhases) {
  EXPECT_STREQ(imsNotificationDomainName(0), "CS");
  EXPECT_STREQ(imsNotificationDomainName(1), "PS");
  EXPECT_STREQ(imsNotificationDomainName(2), "CS-PS");
  EXPECT_STREQ(imsNotificationDomainName(3), "???");
  EXPECT_STREQ(e911CallPhaseName(16), "e911 Call Start");
  EXPECT_STREQ(e911CallPhaseName(32), "e911 Call End");
  // The phase is compared as a whole number, not as bits: 48 is 16 + 32 and still gives "None".
  for (int32_t other : {0, 1, 17, 48, -16}) EXPECT_STREQ(e911CallPhaseName(other), "None");
}

TEST(FileTypeName, EveryValueHasAText) {
  EXPECT_STREQ(fileTypeName(FileType::FILETYPE_PRI), "FileType::FILETYPE_PRI");
  EXPECT_STREQ(fileTypeName(5), "FileType::FILETYPE_CSIM_COVERAGEOBJ");
  EXPECT_STREQ(fileTypeName(12), "FileType::FILETYPE_MULTI_PDN");
  EXPECT_STREQ(fileTypeName(13), "FileType::FILETYPE_UNKNOWN");
  EXPECT_STREQ(fileTypeName(14), "Unknown file type");
  EXPECT_STREQ(fileTypeName(-1), "Unknown file type");
  for (int32_t v = 0; v <= 13; ++v) {
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(std::string(fileTypeName(v)).rfind("FileType::FILETYPE_", 0), 0u) << v;
  }
}

TEST(SimTypes, EachDecodingReplacesTheList) {
  std::vector<uint32_t> types;
  rest::decodeSimTypes(types, arrayOf({vemo::makeInt64(1), vemo::makeInt64(2), vemo::makeInt64(3)}));
  EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 3}));
  rest::decodeSimTypes(types, arrayOf({vemo::makeInt64(4)}));
  EXPECT_EQ(types, (std::vector<uint32_t>{4})) << "never appended to";
  // A value that is not an array empties the list; the earlier types are not kept.
  rest::decodeSimTypes(types, vemo::makeString("1,2"));
  EXPECT_TRUE(types.empty());
  // An element that is not a number becomes 0 and keeps its place, so the list stays as long as
  // the array. 0x100000007 loses its top bit and leaves 7.
  rest::decodeSimTypes(types, arrayOf({vemo::makeString("x"), vemo::makeInt64(0x100000007LL),
                                       vemo::makeInt64(-1)}));
  EXPECT_EQ(types, (std::vector<uint32_t>{0, 7, 0xFFFFFFFFu})) << "low 32 bits";
}

TEST(SimNpEntries, OneEntryPerElement) {
  // Starts with more entries than the array has, each with a non-zero first field, so anything
  // left over from the old list would show.
  std::vector<rest::sim_np_entry> np{{5, {9}}, {6, {9, 9}}, {7, {}}, {8, {}}};
  const uint8_t bytes[] = {0x01, 0x02};
  rest::decodeSimNpEntries(np, arrayOf({vemo::makeData(bytes, 2), vemo::object(),
                                        vemo::makeString("text")}));
  ASSERT_EQ(np.size(), 3u);
  EXPECT_EQ(np[0], (rest::sim_np_entry{0, {0x01, 0x02}}));
  // The null element gives a blank entry although decodeSimNpEntry leaves its target alone on
  // null. The list therefore has to start from fresh entries; decoding over the old ones would
  // leave {6, {9, 9}} here.
  EXPECT_EQ(np[1], (rest::sim_np_entry{0, {}}));
  EXPECT_EQ(np[2], (rest::sim_np_entry{0, {}}));
  rest::decodeSimNpEntries(np, vemo::makeInt64(1));
  EXPECT_TRUE(np.empty());

  rest::sim_np_entry kept{3, {4}};
  rest::decodeSimNpEntry(kept, vemo::object());
  EXPECT_EQ(kept, (rest::sim_np_entry{3, {4}})) << "a null element leaves the entry as it was";
  // A value that is present but is not data resets the entry, unlike null.
  rest::decodeSimNpEntry(kept, vemo::makeBool(true));
  EXPECT_EQ(kept, (rest::sim_np_entry{0, {}}));
}

// Every field set here differs from its default, so a field that move assignment forgets would
// survive and break the comparison. A new field of the record needs a line here too.
TEST(SimRecord, MoveAssigningADefaultRecordLeavesADefaultRecord) {
  rest::sim_record filled;
  filled.fId = "sim0";
  filled.fState = 3;
  filled.fTypes = {1, 2};
  filled.fNp = {{0, {1}}};
  filled.fIsPellack = 1;
  filled.fHasPin = 1;
  filled.fRetries = 3;
  filled.fPukRetries = 10;
  filled.fIccid = "8901";
  filled.fImsi = "310410";
  filled.fGid1 = "a";
  filled.fGid2 = "b";
  rest::sim_record copy = filled;
  // The right side is a temporary, so this runs move assignment, not copy assignment.
  filled = rest::sim_record();
  EXPECT_EQ(filled, rest::sim_record());

  rest::sim_record target;
  target = std::move(copy);
  EXPECT_EQ(target.fId, "sim0");
  EXPECT_EQ(target.fNp.size(), 1u);
  EXPECT_EQ(target.fRetries, 3);
  // The standard leaves a moved-from string valid but unspecified, so this emptiness is a rule of
  // the record, not one that std::string promises.
  EXPECT_TRUE(copy.fId.empty());  // NOLINT: the source is left empty on purpose
  EXPECT_TRUE(copy.fTypes.empty());
  EXPECT_TRUE(copy.fImsi.empty());
}

// A null status builds a dictionary without the key, which is a different case from an empty text.
vemo::object statusDict(const char* status) {
  vemo::dict d;
  if (status) d.set_value("status", vemo::makeString(status));
  return d;
}

TEST(DataUsageStatus, DecodesDecimalTextAndKeepsTheOldValueOtherwise) {
  struct Case {
    vemo::object value;
    uint8_t expected;  // starting from 42
  } cases[] = {
      {statusDict("0"), 0},
      {statusDict("7"), 7},
      {statusDict(" 12abc"), 12},            // the conversion stops at the first non-digit
      {statusDict("256"), 0},                // low 8 bits, not tightened
      {statusDict("-1"), 255},
      {statusDict(nullptr), 42},             // missing
      {statusDict("idle"), 42},              // not a decimal number
      {statusDict(""), 42},
      {statusDict("99999999999999999999"), 42},  // out of range
      {vemo::makeString("5"), 42},           // not a dictionary
      {vemo::object(), 42},
  };
  for (const Case& c : cases) {
    // No row decodes to 42, so finding 42 afterwards means that the field was not written.
    rest::data_usage_status s{42};
    EXPECT_NO_THROW(rest::from_vemo(s, c.value));
    EXPECT_EQ(s.fStatus, c.expected) << c.value.description();
  }
  vemo::dict numeric;
  numeric.set_value("status", vemo::makeInt64(3));
  rest::data_usage_status s{42};
  rest::from_vemo(s, numeric);
  EXPECT_EQ(s.fStatus, 42) << "the status travels as text";
}

// An owner like the MMS controller: its member reads the stored status after each update.
struct DataUsageOwner {
  // Starts at 9, a value that no callback delivers, so a member that ran before the decoding would
  // record a 9.
  rest::property_sink_t<rest::data_usage_status> fSink{{9}};
  std::vector<int> fSeen;
  void dataUsageChanged() { fSeen.push_back(fSink.get().fStatus); }
};

// The member runs once per callback, even when the value was rejected and the old status stays:
// the two bad values repeat the 0. A member like this cannot take a call as proof of a change.
TEST(PropertySinkBinding, DecodesThenAlwaysRunsTheMember) {
  DataUsageOwner owner;
  // The callback decodes into the sink inside owner and then calls owner, so owner has to outlive
  // it.
  auto callback =
      rest::makeSinkBindingCallback(owner.fSink, owner, &DataUsageOwner::dataUsageChanged);
  callback(statusDict("0"));
  callback(vemo::makeString("not a dictionary"));
  callback(statusDict("busy"));
  callback(statusDict("3"));
  EXPECT_EQ(owner.fSeen, (std::vector<int>{0, 0, 0, 3}));
}

}  // namespace

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "ZIV/Source/Common/LogValueForms.h"

namespace {

TEST(LogValueForms, StringLists) {
  {
    hvu::LogMessageBuffer b;
    // An absent list and a present but empty one print differently, so a log reader can tell them
    // apart.
    b << std::optional<std::vector<std::string>>() << " "
      << std::optional<std::vector<std::string>>(std::vector<std::string>{}) << " "
      << std::optional<std::vector<std::string>>(std::vector<std::string>{"310", "311"});
    EXPECT_EQ(b.text(), "< Not Present > {} {310, 311}");
  }
  {
    hvu::LogMessageBuffer b;
    // This list form puts ", " after every element, the last included, unlike the optional list of
    // strings above. An empty list still prints {}.
    std::vector<TsStringRef> v{TsStringGetConstant("a"), TsStringGetConstant("b")};
    b << v << " " << std::vector<TsStringRef>{};
    EXPECT_EQ(b.text(), "{a, b, } {}");
  }
}

TEST(LogValueForms, TessalineObjectsPrintTheirShownForm) {
  auto number = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(42));
  hvu::ts::TsSharedRef<TsStringRef> text(TsStringGetConstant("text"));
  hvu::LogMessageBuffer b;
  b << number << " " << text << " " << hvu::ts::TsSharedRef<TsArrayRef>();
  // The null form is taken from show() itself, so the test pins that both agree, not the text.
  EXPECT_EQ(b.text(), "42 text " + hvu::ts::show(nullptr));
}

// A code without digits prints [], while an absent one prints < Not Present >. "001" keeps its
// leading zeros, which a code stored as a plain number would lose.
TEST(LogValueForms, NetworkCodesPrintAsTheirStreamForms) {
  hvu::LogMessageBuffer b;
  b << MCCAndMNC("310", "410") << " " << MCC() << " " << std::optional<MNC>() << " "
    << std::optional<MCC>(MCC("001"));
  EXPECT_EQ(b.text(), "[310]-[410] [] < Not Present > [001]");
}

TEST(LogValueForms, RadioSimModeNames) {
  EXPECT_STREQ(radio_sim_mode::asString(0), "kUnknown");
  EXPECT_STREQ(radio_sim_mode::asString(1), "kModeOne");
  EXPECT_STREQ(radio_sim_mode::asString(2), "kModeTwo");
  EXPECT_STREQ(radio_sim_mode::asString(3), "?");
}

// A missing key does not equal even the empty text, the number 1 does not equal "1", and a null
// dictionary gives false.
TEST(VemoEqualsString, OnlyAStringOfTheSameText) {
  vemo::dict d;
  d.set_value("kRequest", vemo::makeString("kCallModelDial"));
  d.set_value("n", vemo::makeInt64(1));
  EXPECT_TRUE(vemoEqualsString(d, "kRequest", "kCallModelDial"));
  EXPECT_FALSE(vemoEqualsString(d, "kRequest", "kCallModeldial"));
  EXPECT_FALSE(vemoEqualsString(d, "missing", ""));
  EXPECT_FALSE(vemoEqualsString(d, "n", "1"));
  EXPECT_FALSE(vemoEqualsString(vemo::dict::nullDict(), "kRequest", "kCallModelDial"));
}

// "/wd/props/reg_data_driver_instance", "/wd/props/cipher_domain" and "/wd/props/sms_status": a
// decimal text under their key; anything else keeps what was stored.
TEST(PacketDataRecords, DecimalFieldsReplaceOnlyWhenTheyAreNumbers) {
  struct Case {
    const char* what;
    bool dictionary;
    const char* text;  // null: key missing
    bool replaced;
  } cases[] = {
      {"2", true, "2", true},       {"no dictionary", false, "2", false}, {"missing", true, nullptr, false},
      {"empty", true, "", false},   {"x", true, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds the input under whichever key the decoder reads, so one row serves three types. The
    // row without a dictionary passes the bare text "2", which must not be taken as the value.
    auto value = [&](const char* key) -> vemo::object {
      if (!c.dictionary) return vemo::makeString(c.text);
      vemo::dict d;
      if (c.text) d.set_value(key, vemo::makeString(c.text));
      return d;
    };
    // Each target starts at 7, which no row contains, so 7 afterwards means untouched.
    NetworkInstance instance = static_cast<NetworkInstance>(7);
    rest::from_vemo(instance, value("instance"));
    EXPECT_EQ(static_cast<uint32_t>(instance), c.replaced ? 2u : 7u);
    rest::cipher_domain domain{7};
    rest::from_vemo(domain, value("domain"));
    EXPECT_EQ(domain.fDomain, c.replaced ? 2 : 7);
    rest::sms_status sms{7};
    rest::from_vemo(sms, value("status"));
    EXPECT_EQ(sms.fStatus, c.replaced ? 2 : 7);
    // Each reads its own key only.
    rest::cipher_domain other{7};
    // In the first row this dictionary holds a valid "2", so only the foreign key keeps the 7 in
    // place.
    rest::from_vemo(other, value("instance"));
    EXPECT_EQ(other.fDomain, 7);
  }
}

}  // namespace
