// The SMS facade's send path over the real GSM model: one record when the network concatenates,
// pieces cut at spaces when it cannot (each fitting one message of the body's encoding), the
// records' fields, the forwarded operations and the failures without a model.
#include "ZIV/Modules/SMS/Source/SmsController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SMS/Source/SmsOperationModel.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsModel.h"
#include "mms/MessageOperation.h"

namespace {

class RecordingService : public sms::Service {
 public:
  std::shared_ptr<sms::Model> createOutgoingModel() override {
    ++fModelsMade;
    if (!fGivesModels) return nullptr;
    return sms::GSMModel::createOutgoing(0);
  }
  void setMessageDatabaseFull(bool full) override { fCalls.push_back(std::string("full ") + (full ? "1" : "0")); }
  void setCellBroadcastEnabled(bool on) override { fCalls.push_back(std::string("cb ") + (on ? "1" : "0")); }
  bool isCellBroadcastEnabled() override { return true; }
  sms::TextEncoding getDefaultTextEncoding() override { return fEncoding; }
  void sendMessages(const std::vector<std::shared_ptr<sms::SendModel>>& pieces) override { fSent = pieces; }
  void setTestMode(bool on) override { fCalls.push_back(std::string("test ") + (on ? "1" : "0")); }

  bool fGivesModels = true;
  int fModelsMade = 0;
  sms::TextEncoding fEncoding = sms::kBestGuess;
  std::vector<std::shared_ptr<sms::SendModel>> fSent;
  std::vector<std::string> fCalls;
};

class SmsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindCarrierSettings(&fSettings);
    fService = std::make_shared<RecordingService>();
    fFacade = std::make_shared<sms::Controller>(fService);
    sms::Controller::setInstanceForTesting(fFacade);
  }
  void TearDown() override {
    sms::Controller::setInstanceForTesting(nullptr);
    bindCarrierSettings(nullptr);
  }
  void setEmsSupported(bool supported) {
    TsMutableDictionaryRef settings = TsDictionaryCreateMutable();
    TsDictionarySetValueForKey(settings, "SupportsEMS", TsBooleanGet(supported));
    fSettings.set("SMSSettings", settings);
  }
  // The texts of the records one send of `body` hands to the service.
  std::vector<std::string> send(const std::string& body) {
    fService->fSent.clear();
    SmsSendOperationModel model("5551234", body, "third", 0, 1);
    EXPECT_TRUE(fFacade->sendMessage(&model, 7));
    std::vector<std::string> pieces;
    for (const auto& record : fService->fSent) pieces.push_back(record->fText);
    return pieces;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fSettings;
  std::shared_ptr<RecordingService> fService;
  std::shared_ptr<sms::Controller> fFacade;
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `length` letters with a space at 1-based character `space` (none for 0).
std::string textWithSpaceAt(size_t length, size_t space) {
  std::string text(length, 'a');
  if (space > 0) text[space - 1] = ' ';
  return text;
}

std::vector<size_t> characterCounts(const std::vector<std::string>& pieces) {
  std::vector<size_t> counts;
  for (const std::string& piece : pieces) {
    size_t n = 0;
    for (unsigned char c : piece) n += (c & 0xC0) != 0x80;
    counts.push_back(n);
  }
  return counts;
}

TEST_F(SmsControllerTest, WithEmsTheWholeTextIsOneRecord) {
  setEmsSupported(true);
  EXPECT_EQ(send(std::string(300, 'x')), std::vector<std::string>{std::string(300, 'x')});
}

TEST_F(SmsControllerTest, WithoutEmsTheTextIsCutSoEachPieceFitsOneMessage) {
  setEmsSupported(false);
  struct Case {
    const char* name;
    sms::TextEncoding encoding;
    std::string body;
    std::vector<size_t> counts;  // characters per piece
  };
  const std::string hangul = "\xED\x95\x9C";  // U+D55C, two octets in code page 949
  const Case cases[] = {
      {"space at 150 of 170", sms::kGsm7, textWithSpaceAt(170, 150), {150, 20}},
      {"space at 40 of 170", sms::kGsm7, textWithSpaceAt(170, 40), {160, 10}},
      {"no space", sms::kGsm7, textWithSpaceAt(170, 0), {160, 10}},
      {"the breaking character is a space", sms::kGsm7, textWithSpaceAt(170, 161), {160, 10}},
      {"fits one message", sms::kGsm7, textWithSpaceAt(160, 80), {160}},
      {"ucs-2 words", sms::kUcs2, repeat("abcd ", 30), {70, 70, 10}},
      {"ucs-2 outside the basic plane", sms::kUcs2, repeat("\xF0\x9F\x98\x80", 40), {35, 5}},
      {"an extension character", sms::kGsm7, "\xE2\x82\xAC" + std::string(159, 'a'), {159, 1}},
      {"hangul", sms::kKsc5601, repeat(hangul, 140), {70, 70}},
      {"8-bit data has no threshold", sms::kBinary, std::string(300, 'x'), {300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fService->fEncoding = c.encoding;
    std::vector<std::string> pieces = send(c.body);
    EXPECT_EQ(characterCounts(pieces), c.counts);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, c.body);
  }
}

TEST_F(SmsControllerTest, TheCutIsLogged) {
  setEmsSupported(false);
  fService->fEncoding = sms::kGsm7;
  send(textWithSpaceAt(170, 150));
  EXPECT_TRUE(fLogs.has("sms", "EMS is unsupported, bodysize is 170 with a threshold of 160"));
  EXPECT_TRUE(fLogs.has("sms", "Looking for a space to cleanly break at for characters in range [1 161]"));
  EXPECT_TRUE(fLogs.has("sms", "PDU pushed contains character in range [1 150]"));
  EXPECT_TRUE(fLogs.has("sms", "PDU pushed contains character in range [151 170]"));

  fService->fEncoding = sms::kBinary;
  send("data");
  EXPECT_TRUE(fLogs.has(
      "sms", "EMS is unsupported, but unable to determine bodysize / threshold, passing through as normal"));
}

TEST_F(SmsControllerTest, EachRecordCarriesTheOperationsFields) {
  setEmsSupported(false);
  fService->fEncoding = sms::kGsm7;
  // The operation reads the facade's default encoding when it is made.
  SmsSendOperation operation("5551234", textWithSpaceAt(170, 150), "third", 3, 1);
  operation.fMessageId = 0x40000000;
  ASSERT_EQ(operation.perform(), 0);
  ASSERT_EQ(fService->fSent.size(), 2u);
  for (const auto& record : fService->fSent) {
    EXPECT_EQ(record->fAddress, "5551234");
    EXPECT_EQ(record->fThird, "third");
    EXPECT_EQ(record->fSendFlag, 1);
    EXPECT_EQ(record->fMessageId, 0x40000000u);
    EXPECT_EQ(record->fEncoding, sms::kGsm7);
    EXPECT_EQ(record->fSendValue, 30);
    EXPECT_NE(record->fDelegate, nullptr);
  }
  EXPECT_NE(fService->fSent[0]->fDelegate, fService->fSent[1]->fDelegate);
}

TEST_F(SmsControllerTest, WithoutAFacadeAnOperationModelKeepsTheUnknownEncoding) {
  sms::Controller::setInstanceForTesting(nullptr);
  SmsSendOperationModel model("1", "b", "t", 0, 0);
  EXPECT_EQ(model.fDefaultEncoding, sms::kUnknown);
  EXPECT_EQ(model.fSendValue, -1);
  EXPECT_EQ(model.fFourth, "");
}

TEST_F(SmsControllerTest, OperationsForwardToTheService) {
  fService->fEncoding = sms::kUcs2;
  EXPECT_EQ(fFacade->getOperationModelParameter(), sms::kUcs2);
  fFacade->setMessageDatabaseFull(true);
  fFacade->setCellBroadcastEnabled(false);
  fFacade->setSmsTestingMode(true);
  EXPECT_TRUE(fFacade->isCellBroadcastEnabled());
  EXPECT_EQ(fService->fCalls, (std::vector<std::string>{"full 1", "cb 0", "test 1"}));

  size_t size = 0;
  size_t threshold = 0;
  fFacade->getMessageSizeInEncodedCharactersAndSplitThreshold("hello", size, threshold);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(threshold, 70u);
  EXPECT_TRUE(fFacade->encodedMessageBodyExceedsSizeInBytes("hello", 9));
  EXPECT_FALSE(fFacade->encodedMessageBodyExceedsSizeInBytes("hello", 10));
}

TEST_F(SmsControllerTest, FailuresWithoutAModelOrAnOperation) {
  setEmsSupported(true);
  EXPECT_FALSE(fFacade->sendMessage(nullptr, 1));
  EXPECT_TRUE(fLogs.has("sms", "Send Model was invalid"));

  fService->fGivesModels = false;
  EXPECT_FALSE(fFacade->encodedMessageBodyExceedsSizeInBytes(std::string(500, 'x'), 10));
  EXPECT_TRUE(fLogs.has("sms", "encodedMessageBodyExceedsSizeInBytes - outgoing message is invalid"));
  size_t size = 11;
  size_t threshold = 12;
  fFacade->getMessageSizeInEncodedCharactersAndSplitThreshold("hello", size, threshold);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(threshold, 12u);
  EXPECT_TRUE(fLogs.has("sms", "getMessageSizeInEncodedCharactersAndSplitThreshold outgoing message is invalid"));

  // A facade without a service has nothing to send to.
  sms::Controller bare;
  SmsSendOperationModel model("1", "b", "t", 0, 0);
  EXPECT_FALSE(bare.sendMessage(&model, 1));
  EXPECT_TRUE(fLogs.has("sms", "Outgoing message queue is empty"));
}

TEST_F(SmsControllerTest, ASimulatedPduThatIsNotHexIsLoggedAndDropped) {
  fFacade->simulateSmsReceived("not hex");
  EXPECT_TRUE(fLogs.has("sms", "Simulated SMS PDU could not be decoded"));
}

}  // namespace
