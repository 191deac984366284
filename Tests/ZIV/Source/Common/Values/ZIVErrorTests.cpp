/*
 * Checks the error numbers from three sides: the name of each value, the client name derived from
 * it, and the error chosen for a modem's AT code. The name list and the two code tables are
 * written out here, apart from the code under test, so a reordered enum or an altered mapping
 * fails. A name's position in the list is its value. A new error therefore needs its name at the
 * matching position, and the cases below that use 90 as the first value outside the table have to
 * move with it.
 */
#include "ZIV/Source/Common/ZIVError.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names in value order, as published for clients and logs.
const char* const kExpectedNames =
    "kNoError kUnknownError kRadioFailure kNetworkFailure kCongestion kUnidentifiedSubscriber "
    "kFacilityRejected kUnknownSubscriber kNetworkOutOfOrder kInvalidTransactionIdentifier "
    "kSemanticallyIncorrectMessage kInvalidMandatoryInformation kMessageTypeNonExistant "
    "kMessageNotCompatibleWithProtocolState kInformationElementNonExistant "
    "kProtocolErrorUnspecified kTemporaryFailure kResourcesUnavailable "
    "kRequestedFacilityNotSubscribed kRequestedFacilityNotImplemented kInterworkingError "
    "kInterworkingNotSupported kCommandCannotBeActioned kNoNetworkService kUnassignedNumber "
    "kOperatorDeterminedBarring kCallBarred kUserBusy kNoUserResponding kNumberChanged "
    "kInvalidNumberFormat kCallRejected kCallReorder kSimNotInserted kSimPinRequired "
    "kSimPukRequired kSimFailure kSimMemoryFailure kBadPinFormatError kNumberNotAllowed "
    "kIncorrectPassword kShortMessageTransferRejected kDestinationOutOfOrder "
    "kClass0NotSupported kCannotReplaceSm kUnspecifiedPid kDataCodingSchemeNotSupported "
    "kUnspecifiedDcsError kCommandUnsupported kUnspecifiedTpCommandError kTpduNotSupported "
    "kScBusy kRejectedBySimSmsControl kGprsIllegalMs kGprsIllegalMe kGprsServicesNotAllowed "
    "kGprsPlmnNotAllowed kGprsLocationAreaNotAllowed kGprsRoamingNotAllowedInLocationArea "
    "kGprsMissingorUnknownAPN kGprsServiceOptionNotSupported kGprsServiceOptionNotSubscribed "
    "kGprsServiceOptionTemporarilyOutOfOrder kGprsPdpAuthenticationFailure "
    "kGprsInvalidMobileClass kGprsUnspecified kGprsUnknownPdpAddressOrPdpType "
    "kGprsPDPAuthenticationInfoRejectedByBaseband kOtaspSPCError kPhoneLocked kCallEndFade "
    "kMediaTimeout kMediaHoldHeartbeatTimeout kMediaError kLocalSocketError "
    "kEmergencySessionRequired kSecondaryDeviceAlreadyInUse kAnsweredElsewhere "
    "kCallHandedToAnotherDevice kImsPrefUnavailable kImsTimeout kImsSipError kGprsGgsnReject "
    "kGprsPdpConnDoesNotExist kGprsOptionTempOOO kGprsPrefixUnavailable kGprsEsmProcTimeOut "
    "kGprsIpv4Disallowed kGprsIpv6Disallowed kDADMissing";

// Splits at whitespace. The adjacent literals join into one text, so each line but the last needs
// its closing blank; without it two names would merge and the count would be one short.
std::vector<std::string> expectedNames() {
  std::istringstream in(kExpectedNames);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(ZIVErrorString, EveryValuePrintsItsName) {
  std::vector<std::string> names = expectedNames();
  // Has to stop the test, because the loop indexes names up to this count and would read past the
  // end of a shorter list.
  ASSERT_EQ(names.size(), kZIVErrorCount);
  for (uint32_t v = 0; v < kZIVErrorCount; ++v) {
    EXPECT_EQ(ZIVErrorString(static_cast<ZIVError>(v)), names[v]) << "value " << v;
  }
}

TEST(ZIVErrorString, ValuesOutsideTheTablePrintQuestionMarks) {
  // Values 0 to 89 have names, so 90 is the first outside. 0xFFFFFFFF would pass a bounds check
  // done on signed numbers, where it is -1.
  for (uint32_t v : {90u, 91u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(ZIVErrorString(static_cast<ZIVError>(v)), "???") << v;
  }
  // A negative code handed over as an error (e.g. -3) is far above the table as unsigned.
  EXPECT_STREQ(ZIVErrorString(static_cast<ZIVError>(-3)), "???");
}

TEST(ZivErrorToHvErrorName, PrefixRule) {
  struct Case {
    uint32_t value;
    const char* name;
  } cases[] = {
      {0, "kHvNoError"},
      {1, "kHvUnknownError"},
      {2, "kHvErrorRadioFailure"},
      {37, "kHvErrorSimMemoryFailure"},
      {38, "kHvBadPinFormatError"},
      {39, "kHvErrorNumberNotAllowed"},
      {89, "kHvErrorDADMissing"},
      {90, "kHvError??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zivErrorToHvErrorName(static_cast<ZIVError>(c.value)), c.name) << c.value;
  }
}

TEST(ZivErrorToHvErrorName, EveryNameKeepsItsTail) {
  for (uint32_t v = 0; v < kZIVErrorCount; ++v) {
    // Drops the leading k. What remains must end the client name whichever of the two prefixes was
    // used.
    std::string tail = std::string(ZIVErrorString(static_cast<ZIVError>(v))).substr(1);
    std::string client = zivErrorToHvErrorName(static_cast<ZIVError>(v));
    // Keeps the unsigned subtraction in the next line from wrapping when the client name is too
    // short.
    ASSERT_GE(client.size(), tail.size());
    EXPECT_EQ(client.substr(client.size() - tail.size()), tail);
  }
}

// One row of a mapping from code to error. Codes are unique within a table, but errors are not: 22
// and 42 both give kCongestion.
struct ATCase {
  int32_t code;
  ZIVError error;
};

// +CMS ERROR codes (message service) the daemon tells apart.
const ATCase kCms[] = {
    {1, kUnassignedNumber},
    {8, kOperatorDeterminedBarring},
    {10, kCallBarred},
    {17, kNetworkFailure},
    {21, kShortMessageTransferRejected},
    {22, kCongestion},
    {42, kCongestion},
    {27, kDestinationOutOfOrder},
    {28, kUnidentifiedSubscriber},
    {29, kFacilityRejected},
    {30, kUnknownSubscriber},
    {38, kNetworkOutOfOrder},
    {41, kTemporaryFailure},
    {47, kResourcesUnavailable},
    {50, kRequestedFacilityNotSubscribed},
    {69, kRequestedFacilityNotImplemented},
    {81, kInvalidTransactionIdentifier},
    {95, kSemanticallyIncorrectMessage},
    {96, kInvalidMandatoryInformation},
    {97, kMessageTypeNonExistant},
    {98, kMessageNotCompatibleWithProtocolState},
    {99, kInformationElementNonExistant},
    {111, kProtocolErrorUnspecified},
    {127, kInterworkingError},
    {128, kInterworkingNotSupported},
    {129, kClass0NotSupported},
    {130, kCannotReplaceSm},
    {143, kUnspecifiedPid},
    {144, kDataCodingSchemeNotSupported},
    {159, kUnspecifiedDcsError},
    {160, kCommandCannotBeActioned},
    {161, kCommandUnsupported},
    {175, kUnspecifiedTpCommandError},
    {176, kTpduNotSupported},
    {192, kScBusy},
    {310, kSimNotInserted},
    {311, kSimPinRequired},
    {312, kSimPinRequired},
    {313, kSimFailure},
    {315, kSimFailure},
    {543, kRejectedBySimSmsControl},
};

// +CME ERROR codes (mobile equipment).
const ATCase kCme[] = {
    {10, kSimNotInserted},
    {11, kSimPinRequired},
    {12, kSimPukRequired},
    {13, kSimFailure},
    {15, kSimFailure},
    {16, kIncorrectPassword},
    {23, kSimMemoryFailure},
    {29, kGprsPdpAuthenticationFailure},
    {149, kGprsPdpAuthenticationFailure},
    {30, kNoNetworkService},
    {103, kGprsIllegalMs},
    {106, kGprsIllegalMe},
    {107, kGprsServicesNotAllowed},
    {111, kGprsPlmnNotAllowed},
    {112, kGprsLocationAreaNotAllowed},
    {113, kGprsRoamingNotAllowedInLocationArea},
    {127, kGprsMissingorUnknownAPN},
    {132, kGprsServiceOptionNotSupported},
    {133, kGprsServiceOptionNotSubscribed},
    {134, kGprsServiceOptionTemporarilyOutOfOrder},
    {148, kGprsUnspecified},
    {150, kGprsInvalidMobileClass},
    {1279, kNumberNotAllowed},
};

// Taking the table by reference lets N follow its size, so a row can be added without changing a
// count.
template <size_t N>
void expectWholeMap(int32_t kind, const ATCase (&table)[N]) {
  // Remembers the codes with a row, so that the sweep below can demand kUnknownError for the rest.
  std::set<int32_t> listed;
  for (const ATCase& c : table) {
    EXPECT_EQ(zivErrorFromATError(kind, c.code), c.error) << "kind " << kind << " code " << c.code;
    listed.insert(c.code);
  }
  // The tables are the whole map: every other code is unknown (no completion from the standards).
  for (int32_t code = -5; code <= 2000; ++code) {
    if (listed.count(code) != 0) continue;
    // Ends the helper at the first wrong code, so a broken map does not print up to two thousand
    // failures. The row checks above carry on instead, to show every wrong row.
    ASSERT_EQ(zivErrorFromATError(kind, code), kUnknownError) << "kind " << kind << " code " << code;
  }
}

// The two kinds reuse numbers with other meanings: code 10 is kCallBarred here and kSimNotInserted
// for mobile equipment.
TEST(ZivErrorFromATError, MessageServiceCodes) { expectWholeMap(kATErrorKindMessageService, kCms); }

TEST(ZivErrorFromATError, MobileEquipmentCodes) {
  expectWholeMap(kATErrorKindMobileEquipment, kCme);
}

TEST(ZivErrorFromATError, OtherKindsAreUnknown) {
  // Uses raw kinds to pin their numbers: 543 is listed only for the message service, so kind 3
  // must select that table and kind 2 must not.
  EXPECT_EQ(zivErrorFromATError(3, 543), kRejectedBySimSmsControl);
  EXPECT_EQ(zivErrorFromATError(2, 543), kUnknownError);
  for (int32_t kind : {-1, 0, 1, 4, 100}) {
    // Code 10 is in both tables and code 1 in the message table, so kUnknownError shows that these
    // kinds fall back to neither.
    EXPECT_EQ(zivErrorFromATError(kind, 10), kUnknownError) << kind;
    EXPECT_EQ(zivErrorFromATError(kind, 1), kUnknownError) << kind;
  }
}

}  // namespace
