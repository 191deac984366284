// The stored phone-number signature in the real credential store under a temporary root, read
// back by an independent property-list reader.

#include "entitlements/PnrSignature.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using namespace hvu::ts;

std::string bytesOf(TsDataRef data) {
  return data ? std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data)), TsDataGetLength(data)) : "";
}

class PnrSignature : public ::testing::Test {
 protected:
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(PnrSignature, StoredAsABinaryPropertyListOfTwoKeys) {
  entitlements::PhoneNumberInfo info{"+15551234", "sig", "2", "001010123456789"};
  auto record = TsDictionarySharedRef::adopt(entitlements::copyPnrSignatureDictionary(info));
  ASSERT_TRUE(entitlements::serializePnrSignature(TSSTR("kSignatureCacheKey"), record.get()));

  TsDataSharedRef generic, value;
  ASSERT_EQ(readKeychainCache(TSSTR("kSignatureCacheKey"), generic, value), 0);
  EXPECT_EQ(bytesOf(value.get()), "");
  const std::string plist = bytesOf(generic.get());
  ASSERT_EQ(plist.rfind("bplist00", 0), 0u);

  const std::string file = fRoot("/signature.plist");
  wdtest::writeFile(file, plist);
  wdtest::ChildProcess reader({"/usr/bin/plistutil", "-i", file, "-f", "xml"});
  ASSERT_EQ(reader.wait(30s), 0);
  const std::string xml = reader.output();
  EXPECT_NE(xml.find("<key>kCarrierPhoneNumberSignature</key>\n\t<string>sig</string>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<key>kCarrierPhoneNumberSignatureVersion</key>\n\t<string>2</string>"), std::string::npos)
      << xml;
  size_t keys = 0;
  for (size_t at = xml.find("<key>"); at != std::string::npos; at = xml.find("<key>", at + 1)) ++keys;
  EXPECT_EQ(keys, 2u) << "neither the number nor the IMSI is stored: " << xml;
  for (const std::string& line : fLogs.capture().texts()) EXPECT_EQ(line.find("sig<"), std::string::npos);
}

TEST_F(PnrSignature, NullRecordWritesNothing) {
  EXPECT_FALSE(entitlements::serializePnrSignature(TSSTR("kSignatureCacheKey"), nullptr));
  TsDataSharedRef generic, value;
  EXPECT_EQ(readKeychainCache(TSSTR("kSignatureCacheKey"), generic, value), 1);
}

}  // namespace
