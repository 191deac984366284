#pragma once
// The header model of the MMS codec: every header of a PDU, of a body part and every parameter
// of a content type is an MmsHeader, made from the registry of its container, which decides the
// name's code and the value class.
//
//   MmsHeader* to = message.addHeader("To", "+15551234567/TYPE=PLMN", true);
//   MmsPduEncoder e;
//   to->encode(e);                 // 0x97, then the Encoded-string-value
//
// Registries and their prototypes live for the rest of the process once built. Headers are not
// shared between threads; the registries are, and are built once under concurrent first use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class MmsPduDecoder;
class MmsPduEncoder;
class MmsHeaderRegistry;
class MmsContentType;
class MmsContentTypeHeader;
struct MmsFieldInfo;

class MmsHeader {
 public:
  virtual ~MmsHeader() = default;
  // The value from its text form; a null text where a class allows it.
  virtual bool setValue(const char* text) = 0;
  // The value (not the name) at the decoder's position.
  virtual bool decode(MmsPduDecoder& decoder) = 0;
  virtual bool encodeName(MmsPduEncoder& encoder) const = 0;
  virtual bool encodeValue(MmsPduEncoder& encoder) const = 0;
  // One line to the MMS log: "name: [type] value" with the type, "name: value" without.
  virtual void dump(int level, bool withType) const;
  virtual const std::string& getName() const = 0;
  virtual bool getValueString(std::string& out) const = 0;
  virtual std::unique_ptr<MmsHeader> clone() const = 0;
  virtual const char* getTypeName() const = 0;

  // The name, then the value when the name could be written.
  bool encode(MmsPduEncoder& encoder) const;
};

// The base of every registered header class: its entry gives its name and code.
class MmsBinaryHeader : public MmsHeader {
 public:
  MmsBinaryHeader() = default;
  MmsBinaryHeader(const MmsBinaryHeader& other) : MmsHeader(other), fField(other.fField) {}  // never a prototype
  MmsBinaryHeader& operator=(const MmsBinaryHeader&) = delete;

  bool encodeName(MmsPduEncoder& encoder) const override;
  const std::string& getName() const override;
  // A header of the same class and entry with the default value.
  virtual std::unique_ptr<MmsBinaryHeader> newInstance() const = 0;

  const MmsFieldInfo* fField = nullptr;
  bool fIsPrototype = false;
};

struct MmsFieldInfo {
  uint8_t fCode = 0;  // without bit 7
  std::string fName;
  std::unique_ptr<MmsBinaryHeader> fPrototype;
};

class MmsHeaderRegistry {
 public:
  MmsHeaderRegistry() = default;
  MmsHeaderRegistry(const MmsHeaderRegistry&) = delete;
  MmsHeaderRegistry& operator=(const MmsHeaderRegistry&) = delete;

  // Makes `prototype` the entry's (its fField, fIsPrototype); a later name replaces an earlier
  // one in the name map, while both stay reachable by code.
  const MmsFieldInfo* registerField(uint8_t code, std::string name, std::unique_ptr<MmsBinaryHeader> prototype);
  // An entry that another registry or the process owns (the shared Content-Type entry).
  void registerSharedField(const MmsFieldInfo* entry);
  // Points `name` at the entry already registered under `code`.
  void aliasName(const std::string& name, uint8_t code);

  const MmsFieldInfo* findByCode(uint8_t code) const;
  const MmsFieldInfo* findByName(const std::string& name) const;
  // The entry's prototype's newInstance; for an unknown name an MmsSimpleHeader of that name.
  std::unique_ptr<MmsHeader> createHeader(const std::string& name) const;

 private:
  void index(const MmsFieldInfo* entry);

  std::vector<std::unique_ptr<MmsFieldInfo>> fOwned;
  std::vector<const MmsFieldInfo*> fByCode;
  std::unordered_map<std::string, const MmsFieldInfo*> fByName;
};

// The message, a body part and a parameter list hold their headers in one of these.
class MmsHeaderContainer {
 public:
  MmsHeaderContainer() = default;
  MmsHeaderContainer(const MmsHeaderContainer& other) { copyHeaders(other); }
  MmsHeaderContainer& operator=(const MmsHeaderContainer&) = delete;
  virtual ~MmsHeaderContainer();
  virtual const MmsHeaderRegistry& getRegistry() const = 0;

  // Without duplicates the first header of the same name is replaced in place; the name then
  // finds the new header in both cases.
  void insertHeader(std::unique_ptr<MmsHeader> header, bool allowDuplicates);
  // Made by the registry and given `text`; null (nothing inserted) when the value is refused.
  MmsHeader* addHeader(const std::string& name, const char* text, bool allowDuplicates);
  // The first header of the name goes, and the name finds none afterwards.
  void removeHeader(const std::string& name);
  MmsHeader* findHeader(const std::string& name) const;  // the one inserted last
  void findHeaders(const std::string& name, std::vector<MmsHeader*>& out) const;
  size_t getHeaderCount() const { return fHeaders.size(); }
  MmsHeader* getHeaderAt(size_t index) const { return index < fHeaders.size() ? fHeaders[index].get() : nullptr; }
  bool getHeaderValueString(const std::string& name, std::string& out) const;
  const std::string* getStringValue(const std::string& name) const;  // null unless a string header
  uint8_t getEnumValue(const std::string& name) const;               // 0 unless an enumeration
  uint32_t getIntegerValue(const std::string& name) const;           // 0 unless an integer header
  void dumpHeaders(int level, bool withType) const;
  // Appends a clone of each of `other`'s headers, duplicates allowed.
  void copyHeaders(const MmsHeaderContainer& other);
  // The header of that name as a T; made by the registry and inserted when there is none.
  // Null when the name's class is no T.
  template <class T>
  T* findOrCreateHeader(const std::string& name) {
    if (auto* found = dynamic_cast<T*>(findHeader(name))) return found;
    std::unique_ptr<MmsHeader> made = getRegistry().createHeader(name);
    auto* typed = dynamic_cast<T*>(made.get());
    if (typed != nullptr) insertHeader(std::move(made), false);
    return typed;
  }

  MmsContentTypeHeader* getContentTypeHeader() const;
  MmsContentType* getContentType() const;
  bool setContentType(const char* text);
  // Takes `value` (emptied) into a new Content-Type header replacing any; false for null.
  bool setContentType(std::unique_ptr<MmsContentType>& value);

 protected:
  std::vector<std::unique_ptr<MmsHeader>> fHeaders;
  std::unordered_map<std::string, MmsHeader*> fHeaderIndex;
};

// --- value classes --------------------------------------------------------------------------

// One byte, kept with bit 7 as on the wire, and a table of (name, code) pairs that the prototype
// owns; copies made from it only refer to it.
class MmsEnumerationHeader : public MmsBinaryHeader {
 public:
  using Table = std::vector<std::pair<std::string, uint8_t>>;
  MmsEnumerationHeader() = default;
  explicit MmsEnumerationHeader(const Table* fixedTable) : fTable(fixedTable) {}
  MmsEnumerationHeader(const MmsEnumerationHeader& other) : MmsBinaryHeader(other), fTable(other.fTable), fValue(other.fValue) {}

  // Only on the header that owns its table (a prototype being built).
  void addValue(const std::string& name, uint8_t code);
  const Table* table() const { return fTable; }

  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsEnumerationHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "enum"; }

  uint8_t getValue() const { return fValue; }
  void setByte(uint8_t value) { fValue = value; }

 protected:
  // The code of the first pair named `text`.
  bool codeForName(const char* text, uint8_t& out) const;

  const Table* fTable = nullptr;
  std::unique_ptr<Table> fOwnedTable;  // on the header that built it
  uint8_t fValue = 0;
};

class MmsYesNoHeader : public MmsEnumerationHeader {
 public:
  MmsYesNoHeader();
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsYesNoHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
};

class MmsMessageClassHeader : public MmsEnumerationHeader {
 public:
  MmsMessageClassHeader();
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsMessageClassHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "message-class"; }

 private:
  std::string fText;  // a token class
};

class MmsIntegerHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsIntegerHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "integer"; }

  uint32_t getValue() const { return fValue; }
  void setInteger(uint32_t value) { fValue = value; }

 protected:
  uint32_t fValue = 0;
};

class MmsVersionHeader : public MmsIntegerHeader {
 public:
  bool setValue(const char* text) override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsVersionHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
};

// Seconds since 1970 UTC; the text form is "%a %b %d %T %Y\n".
class MmsDateHeader : public MmsIntegerHeader {
 public:
  bool setValue(const char* text) override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsDateHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "date"; }
};

class MmsCharsetHeader : public MmsIntegerHeader {
 public:
  bool setValue(const char* text) override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsCharsetHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "charset"; }
};

class MmsStringHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char* text) override;  // a null text keeps the value
  bool getValueString(std::string& out) const override;
  const std::string& getText() const { return fText; }

 protected:
  std::string fText;
};

class MmsTextStringHeader : public MmsStringHeader {
 public:
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsTextStringHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "text-string"; }
};

class MmsQuotedStringHeader : public MmsStringHeader {
 public:
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsQuotedStringHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "quoted-string"; }
};

// A text and its charset: 3 (US-ASCII) for 7-bit text, else 106 (UTF-8), until decoded.
class MmsEncodedStringHeader : public MmsStringHeader {
 public:
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsEncodedStringHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "encoded-string"; }
  uint32_t getCharset() const { return fCharset; }

 protected:
  uint32_t fCharset = 3;
};

// Held in the public emoji form; the carrier's private form exists only on the wire.
class MmsSubjectHeader : public MmsEncodedStringHeader {
 public:
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsSubjectHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
};

class MmsIndexedEncodedStringHeader : public MmsEncodedStringHeader {
 public:
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsIndexedEncodedStringHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "indexed-encoded-string"; }
  uint32_t getIndex() const { return fIndex; }

 private:
  uint32_t fIndex = 0;
};

// An empty address is the insert-address form ("<insert address>").
class MmsFromHeader : public MmsEncodedStringHeader {
 public:
  bool setValue(const char* text) override;
  bool getValueString(std::string& out) const override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsFromHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "from"; }
};

class MmsEmptyHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char*) override { return true; }
  bool decode(MmsPduDecoder&) override { return true; }
  bool encodeValue(MmsPduEncoder&) const override { return true; }
  bool getValueString(std::string& out) const override {
    out.clear();
    return true;
  }
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsEmptyHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "empty"; }
};

// A token (128 add, 129 remove, 130 filter) and a text with its charset.
class MmsMMFlagsHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char* text) override;
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsMMFlagsHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "mmflags"; }
  uint8_t getToken() const { return fToken; }
  const std::string& getText() const { return fText; }

 private:
  uint8_t fToken = 128;
  std::string fText;
  uint32_t fCharset = 0;
};

// A number and a token: 0x80 an absolute date, 0x81 seconds from now.
class MmsExpiryHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char*) override { return false; }  // no text form
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsExpiryHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "date"; }
  int64_t getSecondsFrom(uint32_t now) const;
  void setExpiry(uint8_t token, uint32_t value) {
    fToken = token;
    fValue = value;
  }

 private:
  uint32_t fValue = 0;
  uint8_t fToken = 0;
};

class MmsIndexedDateHeader : public MmsBinaryHeader {
 public:
  bool setValue(const char*) override { return false; }
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsIndexedDateHeader>(*this); }
  std::unique_ptr<MmsBinaryHeader> newInstance() const override;
  const char* getTypeName() const override { return "indexed-date"; }

 private:
  uint32_t fIndex = 0;
  uint32_t fDate = 0;
};

// A header known only by its text name; never registered.
class MmsSimpleHeader : public MmsHeader {
 public:
  explicit MmsSimpleHeader(std::string name = {}) : fName(std::move(name)) {}
  bool setValue(const char* text) override;
  bool decodeName(MmsPduDecoder& decoder);
  bool decode(MmsPduDecoder& decoder) override;
  bool encodeName(MmsPduEncoder& encoder) const override;
  bool encodeValue(MmsPduEncoder& encoder) const override;
  const std::string& getName() const override { return fName; }
  bool getValueString(std::string& out) const override;
  std::unique_ptr<MmsHeader> clone() const override { return std::make_unique<MmsSimpleHeader>(*this); }
  const char* getTypeName() const override { return "simple"; }

 private:
  std::string fName;
  std::string fValue;
};
