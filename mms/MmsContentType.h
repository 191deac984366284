#pragma once
// Content types of MMS PDUs and body parts: a well-known WSP code (WAP-230 Appendix A, 0x00 to
// 0x4B) or a type/subtype text, each with its parameters; the parameter list and its registry
// (WSP Table 38); and the header classes that carry these values.
//
//   auto type = MmsContentType::createFromString("application/vnd.wap.multipart.related;type=application/smil");
//   type->encode(encoder);   // Value-length, 0xB3, 0x89 "application/smil" NUL

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mms/MmsHeader.h"

// For a byte with bit 7 and a code up to 0x4B, its type/subtype text.
bool stringForWellKnownCode(uint8_t byte, std::string& out);
// The code with bit 7 for one of the well-known texts (exact, case-sensitive), else 0.
uint8_t wellKnownCodeForString(std::string_view text);

class MmsParameterContainer : public MmsHeaderContainer {
 public:
  const MmsHeaderRegistry& getRegistry() const override;

  uint32_t getCharset() const;  // 0 without a "charset" parameter
  void setCharset(uint32_t mibEnum);
  // Pieces between ';' as name[=value], names exactly as written; always true.
  bool parseParameters(const char* text);
  // ";name=value" for each parameter.
  void appendParameterString(std::string& out) const;
  bool encodeParameters(MmsPduEncoder& encoder) const;
  // Parameters until the end of the decoder's range; false when one cannot be read.
  bool decodeParameters(MmsPduDecoder& decoder);
};

class MmsContentType {
 public:
  virtual ~MmsContentType() = default;
  virtual std::string getType() const = 0;
  virtual std::string getSubtype() const = 0;
  // The same media without parameters.
  virtual std::unique_ptr<MmsContentType> clone() const = 0;
  virtual bool encode(MmsPduEncoder& encoder) const = 0;

  // Never null: a media without '/' is "*/*". A null text counts as empty.
  static std::unique_ptr<MmsContentType> createFromString(const char* text);
  static std::unique_ptr<MmsContentType> decode(MmsPduDecoder& decoder);
  // Shared instances; callers clone them.
  static const MmsContentType& multipartMixed();
  static const MmsContentType& multipartRelated();

  bool matches(std::string_view type, std::string_view subtype) const;  // case-insensitive
  // One of the application/vnd.wap.multipart types (plain multipart/mixed is not).
  bool isMultipart() const;
  bool isMultipartAlternative() const;
  void toString(std::string& out) const;

  MmsParameterContainer fParameters;

 protected:
  // Adds the parameters to the `media` already written and writes both after their Value-length.
  bool encodeParametersAfter(MmsPduEncoder& media, MmsPduEncoder& encoder) const;
};

class MmsEncodedContentType : public MmsContentType {
 public:
  explicit MmsEncodedContentType(uint8_t code) : fCode(code <= 0x4B ? code : 0) {}
  std::string getType() const override;
  std::string getSubtype() const override;
  std::unique_ptr<MmsContentType> clone() const override { return std::make_unique<MmsEncodedContentType>(fCode); }
  bool encode(MmsPduEncoder& encoder) const override;
  uint8_t getCode() const { return fCode; }

 private:
  uint8_t fCode;
};

class MmsGeneralContentType : public MmsContentType {
 public:
  MmsGeneralContentType(std::string_view type, std::string_view subtype);  // both lower-cased
  std::string getType() const override { return fType; }
  std::string getSubtype() const override { return fSubtype; }
  std::unique_ptr<MmsContentType> clone() const override {
    return std::make_unique<MmsGeneralContentType>(fType, fSubtype);
  }
  bool encode(MmsPduEncoder& encoder) const override;

 private:
  std::string fType;
  std::string fSubtype;
};

// A Constrained-encoding value: a well-known content-type code (kept with bit 7) or a text.
class MmsConstrainedHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsConstrainedHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "constrained"; }

 private:
  uint8_t fCode = 0;  // 0: the text holds the value
  std::string fText;
};

class MmsContentTypeHeader : public MmsBinaryHeader {
 public:
  MmsContentTypeHeader() = default;
  MmsContentTypeHeader(const MmsContentTypeHeader& other);  // the media only
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsContentTypeHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "content-type"; }

  std::unique_ptr<MmsContentType> fContentType;
};

// The one Content-Type entry (0x04) of the process, shared by the message field registry and
// the body parts.
const MmsFieldInfo& mmsContentTypeEntry();
