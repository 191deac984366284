// Cell records and the registered-network record as they are written in logs and firing lines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Platform/libhvutil/LogMessageBuffer.h"
#include "ZIV/Modules/Registration/Includes/Common/CellInfo.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

namespace {

template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

GsmCell gsm() {
  GsmCell c;
  c.fIndex = 1;
  c.fMcc = MCC("310");
  c.fMnc = MNC("410");
  c.fBandInfo = 65;  // printed as a number, not "A"
  c.fAreaCode = 300;
  c.fCellId = 65535;
  c.fArfcn = 128;
  c.fLatitude = -1;
  c.fLongitude = 2;
  return c;
}

TEST(CellRecords, GsmCell) {
  EXPECT_EQ(asString(gsm()),
            "Index: 1, MCC: [310], MNC: [410], Band info: 65, Area code: 300, Cell ID: 65535, "
            "ARFCN: 128, Latitude: -1, Longitude: 2");
  EXPECT_EQ(streamed(gsm()), asString(gsm()));
}

TEST(CellRecords, UmtsTdscdmaAndLteCarry32BitCellIds) {
  UmtsCell u;
  u.fIndex = 2;
  u.fMcc = MCC("234");
  u.fMnc = MNC("15");
  u.fBandInfo = 1;
  u.fAreaCode = 7;
  u.fCellId = 4000000000u;
  u.fUarfcn = 10700;
  u.fScramblingCode = 99;
  u.fLatitude = 3;
  u.fLongitude = -4;
  EXPECT_EQ(asString(u),
            "Index: 2, MCC: [234], MNC: [15], Band info: 1, Area code: 7, Cell ID: 4000000000, "
            "UARFCN: 10700, SCN: 99, Latitude: 3, Longitude: -4");

  TdscdmaCell t;
  t.fCellId = 70000;
  t.fCellParameter = 5;
  EXPECT_EQ(asString(t),
            "Index: 0, MCC: [], MNC: [], Band info: 0, Area code: 0, Cell ID: 70000, UARFCN: 0, "
            "Cell parameter: 5, Latitude: 0, Longitude: 0");

  LteCell l;
  l.fCellId = 123456789;
  l.fPhysicalCellId = 300;
  l.fBandwidth = 100;
  EXPECT_EQ(asString(l),
            "Index: 0, MCC: [], MNC: [], Band info: 0, Area code: 0, Cell ID: 123456789, UARFCN: 0, "
            "PID: 300, Latitude: 0, Longitude: 0, Bandwidth: 100");
}

TEST(CellRecords, Cdma1xCellWithSignedOffset) {
  Cdma1xCell c;
  c.fIndex = 3;
  c.fMcc = MCC("310");
  c.fMnc = MNC("00");
  c.fBandClass = 1;
  c.fChannelNumber = 384;
  c.fSid = 4;
  c.fNid = 5;
  c.fBaseId = 6;
  c.fLatitude = 7;
  c.fLongitude = 8;
  c.fZoneId = 9;
  c.fPnOffset = 10;
  c.fLteOffset = -11;
  c.fDaylightSavings = 1;
  const std::string text =
      "Index: 3, MCC: [310], MNC: [00], Band class: 1, Channel number: 384, SID: 4, NID: 5, "
      "Base ID: 6, Latitude: 7, Longitude: 8, Zone ID: 9, PN Offset: 10, LTE Offset: -11, "
      "Day light savings: 1";
  EXPECT_EQ(asString(c), text);
  hvu::LogMessageBuffer buffer;
  buffer << "cell " << c;
  EXPECT_EQ(buffer.text(), "cell " + text);
}

TEST(CellRecords, EvdoCellHasNoMncAndNoBlankAfterIndex) {
  EvdoCell c;
  c.fIndex = 4;
  c.fMcc = MCC("310");
  c.fBandClass = 2;
  c.fChannelNumber = 5;
  for (int i = 0; i < 16; ++i) c.fSectorId[i] = static_cast<uint8_t>(i == 15 ? 255 : i);
  c.fSectorLatitude = -6;
  c.fSectorLongitude = 7;
  c.fPnOffset = 8;
  EXPECT_EQ(asString(c),
            "Index:4, MCC: [310], Band class: 2, Channel number: 5, Sector ID: (0, 1, 2, 3, 4, 5, 6, "
            "7, 8, 9, 10, 11, 12, 13, 14, 255, ), Sector Latitude: -6, Sector Longitude: 7, "
            "PN Offset: 8");
}

TEST(CellRecords, AbsentOptionalRecords) {
  EXPECT_EQ(asString(std::optional<GsmCell>()), "< Not Present >");
  EXPECT_EQ(asString(std::optional<EvdoCell>()), "< Not Present >");
  EXPECT_EQ(streamed(std::optional<LteCell>()), "< Not Present >");
  EXPECT_EQ(asString(std::optional<GsmCell>(gsm())), asString(gsm()));
}

TEST(RegisteredNetworkInfoPrinter, DefaultRecord) {
  EXPECT_EQ(asString(RegisteredNetworkInfo()),
            "[kRatUnknown, kDataModeUnknown, kRegistrationStatusUnknown, GSM: < Not Present >, "
            "UMTS: < Not Present >, TDSCDMA: < Not Present >, LTE: < Not Present >, "
            "CDMA 1x < Not Present >, EVDO: < Not Present >, HDR SubnetMask Length: --, "
            "Is home system: --]");
}

TEST(RegisteredNetworkInfoPrinter, PresentValuesKeepTheirForms) {
  RegisteredNetworkInfo info;
  info.fRadioAccessTechnology = kRatGSM;
  info.fDataMode = kEDGE;
  info.fRegistrationStatus = kRegistrationStatusRegisteredHome;
  info.fGsmCell = gsm();
  info.fHdrSubnetMaskLength = 65;  // the byte as a character: "A"
  info.fIsHomeSystem = true;
  EXPECT_EQ(asString(info),
            "[kRatGSM, kEDGE, kRegistrationStatusRegisteredHome, GSM: " + asString(gsm()) +
                ", UMTS: < Not Present >, TDSCDMA: < Not Present >, LTE: < Not Present >, "
                "CDMA 1x < Not Present >, EVDO: < Not Present >, HDR SubnetMask Length:  A, "
                "Is home system:  1]");

  RegisteredNetworkInfo copy = info;
  copy.fIsHomeSystem.reset();
  EXPECT_NE(asString(copy).find("Is home system: --]"), std::string::npos);
  EXPECT_TRUE(info.fIsHomeSystem.has_value());  // the copy dropped it, not the source

  hvu::LogMessageBuffer buffer;
  buffer << info;
  EXPECT_EQ(buffer.text(), asString(info));
}

TEST(RegisteredNetworkInfoPrinter, NothingIsWrittenIntoAFailedStream) {
  RegisteredNetworkInfo info;
  info.fHdrSubnetMaskLength = 66;
  info.fIsHomeSystem = false;
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  out << info;
  EXPECT_EQ(out.str(), "");
}

}  // namespace
