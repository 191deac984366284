#pragma once
// One short message in memory, outgoing (MO) or received (MT), in its 3GPP form.
//
//   auto model = sms::GSMModel::createOutgoing(id);
//   model->setDestAddress("+15551234567");       // the carrier's prefix rules apply
//   model->setBody(text, sms::kBestGuess);       // the encoding is resolved when encoding
//   if (model->encodePdus(false) == kNoError)
//     while (model->hasPdu()) { send(model->getPduBytes()); model->popPdu(); }
//
// A received message is built from a decoder that has decoded its SMS-DELIVER. The model has no
// lock: it is used on its owner's queue, as are the process-wide message reference counters.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Source/PlatformGlue.h"
#include "ZIV/Modules/SMS/Source/Technology/SmsTextEncoding.h"
#include "ZIV/Source/Common/ZIVError.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class SmsPduDecoder;
class SmsPduEncoder;

namespace sms {

class Model {
 public:
  virtual ~Model();

  virtual void setDestAddress(const std::string& address) = 0;
  virtual void setBody(const std::string& text, TextEncoding encoding) = 0;
  virtual bool setPdu(const std::string& octets) = 0;
  virtual ZIVError encodePdus(bool withReplyAddress) = 0;
  virtual void popPdu() = 0;
  virtual std::vector<uint8_t> getPduBytes() = 0;
  virtual size_t getPduCount() = 0;
  virtual bool hasPdu() = 0;
  virtual std::vector<int32_t> getExtraList() = 0;
  virtual std::string getBody() = 0;
  virtual TextEncoding getEncoding() = 0;
  virtual bool encodedBodyExceedsSizeInBytes(int limit) = 0;
  virtual void getSizeInEncodedCharactersAndSplitThreshold(size_t& size, size_t& threshold) = 0;
  virtual bool isShortMessageType0() = 0;
  virtual int getMessageClass() = 0;
  virtual bool isMessageClassZero() = 0;
  virtual bool isMessageWaitingPresent() { return fMwiPresent; }
  virtual bool isMessageWaitingActive() { return fMwiActive; }
  virtual bool hasVoicemailCount() { return fVoicemailCountPresent; }
  virtual uint8_t getVoicemailCount() { return fVoicemailCount; }
  virtual int getMessageType() = 0;
  virtual std::string getAddress() = 0;
  virtual void setSenderAddress(const char* address) = 0;
  virtual bool isCallReturnMessage() = 0;
  virtual int getReplaceType() = 0;
  virtual bool hasReplyPath() = 0;
  virtual ZIVPhoneNumber getSmscAddress() = 0;
  virtual void setSmscAddress(const ZIVPhoneNumber& address) = 0;
  virtual int getSourcePort() = 0;
  virtual void setSourcePort(int port) = 0;
  virtual int getDestPort() = 0;
  virtual void setDestPort(int port) = 0;
  virtual void setValidity(int minutes) = 0;
  virtual int getValidity() = 0;
  virtual LocalTimeRecord getTimestamp() = 0;
  virtual bool isConcatenated() = 0;
  // False when not concatenated; `index` is zero-based.
  virtual bool getConcatenationInfo(int& reference, int& index, int& total) = 0;
  virtual int getProtocolIdentifier() = 0;
  virtual void assignMessageReference() = 0;
  virtual void dump() = 0;
  // Values of other message formats, all zero in the GSM model.
  virtual int getExtraValue0() = 0;
  virtual int getExtraValue1() = 0;
  virtual int getExtraValue2() = 0;
  virtual int getExtraValue3() = 0;
  virtual int getExtraValue4() = 0;
  virtual bool getExtraValue5() = 0;
  virtual bool getExtraValue6() = 0;
  virtual std::shared_ptr<void> getExtraObject() = 0;
  virtual int getExtraValue7() = 0;
  virtual void setExtraFlag(bool flag) { fExtraFlag = flag; }

  // Through the IMS agent: both transport fields 2.
  bool usesAgentEncoding() const { return fTransport == 2 && fSubTransport == 2; }
  void setMessageReference(int reference) { fMessageReference = reference; }

 protected:
  explicit Model(int32_t kind) : fKind(kind) {}

  int32_t fTransport = 0;
  int32_t fSubTransport = 0;
  int32_t fKind;
  int32_t fMessageReference = 0;
  bool fHasPdu = false;
  std::string fPdu;
  bool fExtraFlag = false;
  bool fMwiPresent = false;
  bool fMwiActive = false;
  bool fVoicemailCountPresent = false;
  uint8_t fVoicemailCount = 0;
};

class GSMModel : public Model {
 public:
  struct QueuedPdu {
    int32_t tpduLength;
    std::string hex;
  };

  // A received message from a decoder that decoded it; arrival mode 1: through the IMS agent.
  GSMModel(int32_t messageId, std::shared_ptr<SmsPduDecoder> decoder, int32_t arrivalMode);
  // An empty outgoing message.
  static std::shared_ptr<GSMModel> createOutgoing(int32_t messageId);
  int32_t getMessageId() const { return fMessageId; }

  // Outgoing messages: what the creator chooses.
  void setReplyAddress(const std::string& digits) { fReplyAddress = digits; }
  void setConcatReference(int reference) { fConcatReference = reference; }
  void setTransport(int transport, int subTransport) {
    fTransport = transport;
    fSubTransport = subTransport;
  }

  void setDestAddress(const std::string& address) override;
  void setBody(const std::string& text, TextEncoding encoding) override;
  bool setPdu(const std::string& octets) override;
  ZIVError encodePdus(bool withReplyAddress) override;
  void popPdu() override;
  std::vector<uint8_t> getPduBytes() override;
  size_t getPduCount() override { return fPdus.size(); }
  bool hasPdu() override { return !fPdus.empty(); }
  std::vector<int32_t> getExtraList() override { return fExtraList; }
  std::string getBody() override { return fBody; }
  TextEncoding getEncoding() override { return fEncoding; }
  bool encodedBodyExceedsSizeInBytes(int limit) override;
  void getSizeInEncodedCharactersAndSplitThreshold(size_t& size, size_t& threshold) override;
  bool isShortMessageType0() override { return fShortMessageType0; }
  int getMessageClass() override { return fMessageClass; }
  bool isMessageClassZero() override { return fMessageClass == 0; }
  int getMessageType() override;
  std::string getAddress() override { return fIsMobileOriginated ? fDestAddress : fSenderAddress; }
  void setSenderAddress(const char* address) override;
  bool isCallReturnMessage() override { return fCallReturnMessage; }
  int getReplaceType() override { return fReplaceType; }
  bool hasReplyPath() override { return fReplyPath; }
  ZIVPhoneNumber getSmscAddress() override { return fSmscAddress; }
  void setSmscAddress(const ZIVPhoneNumber& address) override { fSmscAddress = address; }
  int getSourcePort() override { return fSourcePort; }
  void setSourcePort(int port) override { fSourcePort = port; }
  int getDestPort() override { return fDestPort; }
  void setDestPort(int port) override { fDestPort = port; }
  void setValidity(int minutes) override;
  int getValidity() override { return fHasValidity ? fValidity : -1; }
  LocalTimeRecord getTimestamp() override { return fTimestamp; }
  bool isConcatenated() override { return fConcatenated; }
  bool getConcatenationInfo(int& reference, int& index, int& total) override;
  int getProtocolIdentifier() override { return fProtocolId; }
  void assignMessageReference() override;
  void dump() override;
  int getExtraValue0() override { return fExtraValues[0]; }
  int getExtraValue1() override { return fExtraValues[1]; }
  int getExtraValue2() override { return fExtraValues[2]; }
  int getExtraValue3() override { return fExtraValues[3]; }
  int getExtraValue4() override { return fExtraValues[4]; }
  bool getExtraValue5() override { return fExtraFlags[0]; }
  bool getExtraValue6() override { return fExtraFlags[1]; }
  std::shared_ptr<void> getExtraObject() override { return fExtraObject; }
  int getExtraValue7() override { return 0; }

  virtual int getMessageReference();

  // What the encoding becomes for `text`: a member of the GSM 7-bit family or kKsc5601 when the
  // text converts, otherwise kUcs2 (kKsc5601 stays).
  static TextEncoding resolveEncoding(TextEncoding encoding, const std::string& text);
  bool conversionFailed() const { return fConversionFailed; }
  const std::deque<QueuedPdu>& queuedPdus() const { return fPdus; }

 private:
  explicit GSMModel(int32_t messageId);

  int replyAddressOctets() const;
  bool needsSplitGsm7(const std::string& text, int budget) const;
  std::vector<size_t> splitGsm7(const std::string& text, int budget, bool withReplyAddress) const;
  std::vector<size_t> splitUcs2(const std::string& text, int budget, int unitSize, int firstOverhead) const;
  std::vector<size_t> splitKsc5601(const std::string& text, int budget, bool withReplyAddress) const;
  std::vector<size_t> splitBinary(const std::string& data, int budget, bool withReplyAddress) const;
  std::unique_ptr<SmsPduEncoder> makeEncoder();
  void queue(SmsPduEncoder& encoder);

  bool fIsMobileOriginated = false;
  std::string fReplyAddress;
  int32_t fMessageId = 0;
  TextEncoding fEncoding = kBestGuess;
  std::string fBody;
  std::string fDestAddress;
  std::string fSenderAddress;
  int32_t fMessageClass = 4;
  bool fShortMessageType0 = false;
  int32_t fExtraValues[5] = {};
  bool fExtraFlags[2] = {};
  bool fStatusFlag = false;
  int32_t fReplaceType = 0;
  bool fCallReturnMessage = false;
  bool fConversionFailed = false;
  std::vector<int32_t> fExtraList;
  ZIVPhoneNumber fSmscAddress;
  bool fReplyPath = false;
  int32_t fSourcePort = 0;
  int32_t fDestPort = 0;
  int32_t fValidity = 0;
  bool fHasValidity = false;
  LocalTimeRecord fTimestamp{};
  bool fConcatenated = false;
  int32_t fConcatReference = 0;
  int32_t fConcatSequence = 0;
  int32_t fConcatTotal = 0;
  int32_t fProtocolId = 0;
  std::deque<QueuedPdu> fPdus;
  std::shared_ptr<void> fExtraObject;
};

}  // namespace sms
