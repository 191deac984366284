#pragma once
// A body part of an MMS message: its headers (from the part-header registry, WSP Table 39, plus
// the shared Content-Type entry) and its data, kept with one NUL after it.
//
// The Content-Disposition code follows the MMS version: 0x2E before "MMS 1.4", 0x45 from it.
// setMmsVersion rebuilds the part-header registry; a replaced registry is kept for the life of
// the process, since headers made from it still point at its entries.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mms/MmsContentType.h"
#include "mms/MmsHeader.h"

// Resolves in the part-header registry to the entry of the selected code.
inline constexpr const char* kMmsHeaderNameContentDisposition = "Content-Disposition";

// A disposition byte (Form-data 128, Attachment 129, Inline 130) with parameters.
class MmsContentDispositionHeader : public MmsEnumerationHeader {
 public:
  explicit MmsContentDispositionHeader(bool usesNewCode);
  MmsContentDispositionHeader(const MmsContentDispositionHeader& other);
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeName(MmsPduEncoder& encoder) const override;  // the selected code
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsContentDispositionHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "content-disposition"; }

  MmsParameterContainer fParameters;
  bool fUsesNewCode;
};

class MmsMimePart : public MmsHeaderContainer {
 public:
  MmsMimePart() { fData.push_back(0); }
  // Copies the bytes; sets the content type from `contentType` when given.
  MmsMimePart(const uint8_t* bytes, size_t length, const char* contentType);
  MmsMimePart(const MmsMimePart& other) = default;

  const MmsHeaderRegistry& getRegistry() const override;
  void setData(const uint8_t* bytes, size_t length);
  const uint8_t* getData() const { return fData.data(); }
  size_t getDataLength() const { return fDataLength; }
  // The headers, and a short text body ("\tBody: %s").
  void dump(int level, bool withType) const;

 private:
  std::vector<uint8_t> fData;  // fDataLength bytes and a NUL
  size_t fDataLength = 0;
};

// Process-wide; "MMS 1.2" at start. A different text logs the change and rebuilds the
// part-header registry.
void setMmsVersion(const std::string& version);
// The code headers named kMmsHeaderNameContentDisposition are written with (0x2E or 0x45).
uint8_t mmsContentDispositionCode();
const MmsHeaderRegistry& mmsPartHeaderRegistry();
