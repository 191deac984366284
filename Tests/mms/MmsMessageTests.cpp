/*
 * Checks the message field registry row by row and then the message object built on it. The
 * registry test pins code, name, class and value table of the entries, on which lookup by name and
 * decoding by code rely. The message tests build messages from headers and parts and follow the
 * steps before sending: a type is set, parts are added, a content type is derived from the parts,
 * and prepareForSend fills in or refuses what is incomplete. The last test compares the complete
 * log output of a dump.
 */
#include "mms/MmsMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsContentType.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// Only changes the pointer type for the part functions. The length is passed separately, so the
// ending zero is not counted and binary bytes work as well.
const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::string contentTypeText(const MmsMessage& m) {
  std::string out;
  EXPECT_TRUE(m.getHeaderValueString("Content-Type", out));
  return out;
}

TEST(MmsFieldRegistry, EveryRow) {
  // One expected entry. `code` is written without the high bit it has in a PDU, and `type` is the
  // prototype's getTypeName. `values` stays empty for an enumeration without a table, whose values
  // print as numbers.
  struct Row {
    uint8_t code;
    const char* name;
    const char* type;
    std::vector<std::pair<std::string, uint8_t>> values;  // enumerations with a table
  };
  const std::vector<Row> rows = {
      {0x01, "Bcc", "encoded-string", {}},
      {0x02, "Cc", "encoded-string", {}},
      {0x03, "X-Mms-Content-Location", "encoded-string", {}},
      {0x04, "Content-Type", "content-type", {}},
      {0x05, "Date", "integer", {}},
      {0x06, "X-Mms-Delivery-Report", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x07, "X-Mms-Delivery-Time", "date", {}},
      {0x08, "X-Mms-Expiry", "date", {}},
      {0x09, "From", "from", {}},
      {0x0A, "X-Mms-Message-Class", "message-class",
       {{"Personal", 128}, {"Advertisement", 129}, {"Informational", 130}, {"Auto", 131}}},
      {0x0B, "Message-ID", "text-string", {}},
      {0x0C, "X-Mms-Message-Type", "enum",
       {{"M-send-req", 128}, {"M-send-conf", 129}, {"M-notification-ind", 130}, {"M-notifyresp-ind", 131},
        {"M-retrieve-conf", 132}, {"M-acknowledge-ind", 133}, {"M-delivery-ind", 134}}},
      {0x0D, "X-Mms-MMS-Version", "integer", {}},
      {0x0E, "X-Mms-Message-Size", "integer", {}},
      {0x0F, "X-Mms-Priority", "enum", {{"Low", 128}, {"Medium", 129}, {"High", 130}}},
      {0x10, "X-Mms-Read-Report", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x11, "X-Mms-Report-Allowed", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x12, "X-Mms-Response-Status", "enum",
       {{"Ok", 128}, {"Error-message-format-corrupt", 131}, {"Error-transient-failure", 192},
        {"Error-transient-sending-address-unresolved", 193}, {"Error-transient-message-not-found", 194},
        {"Error-transient-network-problem", 195}, {"Error-transient-partial-success", 196},
        {"Error-permanent-failure", 224}, {"Error-permanent-service-denied", 225},
        {"Error-permanent-message-format-corrupt", 226}}},
      {0x13, "X-Mms-Response-Text", "encoded-string", {}},
      {0x14, "X-Mms-Sender-Visibility", "enum", {{"Hide", 128}, {"Show", 129}}},
      {0x15, "X-Mms-Status", "enum",
       {{"Expired", 128}, {"Retrieved", 129}, {"Rejected", 130}, {"Deferred", 131}, {"Unrecognized", 132},
        {"Indeterminate", 133}, {"Forwarded", 134}}},
      {0x16, "Subject", "encoded-string", {}},
      {0x17, "To", "encoded-string", {}},
      {0x18, "X-Mms-Transaction-ID", "text-string", {}},
      {0x19, "X-Mms-Retrieve-Status", "enum",
       {{"Ok", 128}, {"Error-transient-failure", 192}, {"Error-transient-message-not-found", 193},
        {"Error-transient-network-problem", 194}, {"Error-permanent-failure", 224},
        {"Error-permanent-service-denied", 225}, {"Error-permanent-message-not-found", 226},
        {"Error-permanent-content-unsupported", 227}}},
      {0x1A, "X-Mms-Retrieve-Text", "encoded-string", {}},
      {0x1B, "X-Mms-Read-Status", "enum", {}},
      {0x1C, "X-Mms-Reply-Charging", "enum", {}},
      {0x1E, "X-Mms-Reply-Charging-ID", "text-string", {}},
      {0x1F, "X-Mms-Reply-Charging-Size", "integer", {}},
      {0x20, "X-Mms-Previously-Sent-By", "indexed-encoded-string", {}},
      {0x21, "X-Mms-Previously-Sent-Date", "indexed-date", {}},
      {0x22, "X-Mms-Store", "enum", {}},
      {0x23, "X-Mms-MM-State", "enum", {}},
      {0x24, "X-Mms-MM-Flags", "mmflags", {}},
      {0x25, "X-Mms-Store-Status", "enum", {}},
      {0x26, "X-Mms-Store-Status-Text", "text-string", {}},
      {0x27, "X-Mms-Stored", "enum", {}},
      {0x28, "X-Mms-Attributes", "enum", {}},
      {0x29, "X-Mms-Totals", "enum", {}},
      {0x2B, "X-Mms-Quotas", "enum", {}},
      {0x2D, "X-Mms-Message-Count", "integer", {}},
      {0x2F, "X-Mms-Start", "integer", {}},
      {0x31, "X-Mms-Distribution-Indicator", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x33, "X-Mms-Limit", "integer", {}},
      {0x34, "X-Mms-Recommended-Retrieval-Mode", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x35, "X-Mms-Recommended-Retrieval-Mode-Text", "encoded-string", {}},
      {0x36, "X-Mms-Status-Text", "encoded-string", {}},
      {0x37, "X-Mms-Applic-ID", "text-string", {}},
      {0x38, "X-Mms-Reply-Applic-ID", "text-string", {}},
      {0x39, "X-Mms-Aux-Applic-Info", "text-string", {}},
      {0x3A, "X-Mms-Content-Class", "enum", {}},
      {0x3B, "X-Mms-DRM-Content", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x3C, "X-Mms-Adaptation-Allowed", "enum", {{"Yes", 128}, {"No", 129}}},
      {0x3D, "X-Mms-Replace-ID", "text-string", {}},
      {0x3E, "X-Mms-Cancel-ID", "text-string", {}},
      {0x3F, "X-Mms-Cancel-Status", "enum", {}},
  };
  // The 57 rows and the six gaps checked further down, 0x1D, 0x2A, 0x2C, 0x2E, 0x30 and 0x32, make
  // up the 63 codes from 0x01 to 0x3F.
  EXPECT_EQ(rows.size(), 57u);
  const MmsHeaderRegistry& r = mmsFieldRegistry();
  for (const Row& row : rows) {
    const MmsFieldInfo* entry = r.findByCode(row.code);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->fName, row.name);
    // Both lookups must lead to the same entry object, and its prototype must point back to it: a
    // header finds its name and code through that pointer.
    EXPECT_EQ(r.findByName(row.name), entry) << row.name;
    EXPECT_STREQ(entry->fPrototype->getTypeName(), row.type) << row.name;
    EXPECT_EQ(entry->fPrototype->fField, entry) << row.name;
    EXPECT_TRUE(entry->fPrototype->fIsPrototype) << row.name;
    // X-Mms-Message-Class passes this cast as well, although its type name differs; otherwise its
    // four values would fail the else branch.
    if (const auto* e = dynamic_cast<const MmsEnumerationHeader*>(entry->fPrototype.get())) {
      const MmsEnumerationHeader::Table none;
      // A missing table counts as an empty one. The vectors are compared in order, so moving a
      // value within a table fails too.
      EXPECT_EQ(e->table() != nullptr ? *e->table() : none, row.values) << row.name;
    } else {
      EXPECT_TRUE(row.values.empty()) << row.name;
    }
  }
  EXPECT_EQ(r.findByCode(0x04), &mmsContentTypeEntry());
  for (uint8_t code : {0x1D, 0x2A, 0x2C, 0x2E, 0x30, 0x32, 0x00, 0x40, 0x7F}) {
    EXPECT_EQ(r.findByCode(code), nullptr) << int(code);
  }
  // Subject and version headers report the type names of their base classes, "encoded-string" and
  // "integer", so the loop cannot tell them apart from plain ones. The casts do.
  EXPECT_NE(dynamic_cast<const MmsSubjectHeader*>(r.findByName("Subject")->fPrototype.get()), nullptr);
  EXPECT_NE(dynamic_cast<const MmsVersionHeader*>(r.findByName("X-Mms-MMS-Version")->fPrototype.get()), nullptr);
}

TEST(MmsMessage, PartsNeedAContentType) {
  MmsMessage m;
  auto bare = std::make_unique<MmsMimePart>(bytes("x"), 1, nullptr);
  // addPart takes the caller's pointer by reference and empties it only when it accepts the part.
  // After a refusal the caller still owns the part and can give it a content type.
  EXPECT_FALSE(m.addPart(bare));
  EXPECT_NE(bare, nullptr) << "the caller keeps it";
  EXPECT_EQ(m.createPart(bytes("x"), 1, nullptr), nullptr);
  auto typed = std::make_unique<MmsMimePart>(bytes("x"), 1, "text/plain");
  MmsMimePart* raw = typed.get();
  EXPECT_TRUE(m.addPart(typed));
  EXPECT_EQ(typed, nullptr);
  MmsMimePart* made = m.createPart(bytes("yz"), 2, "image/png");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(m.getPartCount(), 2u);
  // The very object handed over is stored, not a copy, so a raw pointer taken before the call
  // still refers to the part in the message.
  EXPECT_EQ(m.getPart(0), raw);
  EXPECT_EQ(m.getPart(1), made);
  EXPECT_EQ(m.getPart(2), nullptr);
}

TEST(MmsMessage, TypeAndAddresses) {
  MmsMessage m;
  // 0 means that no type header is present. The refused values 0x88 and 0x7F lie on either side of
  // the named types, 0x80 to 0x86, and leave no header behind.
  EXPECT_EQ(m.getMessageType(), 0);
  EXPECT_FALSE(m.setMessageType(0x88));
  EXPECT_FALSE(m.setMessageType(0x7F));
  EXPECT_EQ(m.getHeaderCount(), 0u);
  EXPECT_TRUE(m.setMessageType(0x84));
  EXPECT_TRUE(m.setMessageType(0x80));
  EXPECT_EQ(m.getHeaderCount(), 1u);
  EXPECT_EQ(m.getMessageType(), 0x80);
  EXPECT_TRUE(m.isSendRequest());

  EXPECT_TRUE(m.addTo("a", true));
  // With true the addresses add up, while setFrom replaces. The five headers at the end are the
  // type, two To, one From and the subject.
  EXPECT_TRUE(m.addTo("b", true));
  EXPECT_TRUE(m.setFrom("me"));
  EXPECT_TRUE(m.setFrom("you"));
  EXPECT_TRUE(m.setSubject("s"));
  std::vector<MmsHeader*> to;
  m.findHeaders("To", to);
  EXPECT_EQ(to.size(), 2u);
  std::string from;
  EXPECT_TRUE(m.getHeaderValueString("From", from));
  EXPECT_EQ(from, "you");
  EXPECT_EQ(m.getHeaderCount(), 5u);
}

TEST(MmsMessage, TransientStatuses) {
  // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end. The
  // transient range is 0xC0 to 0xCF, or 192 to 207: it takes in the transient errors from 192 to
  // 196 of the response status table but not the permanent ones from 224.
  for (int s = 0; s < 256; ++s) {
    EXPECT_EQ(MmsMessage::isTransientStatus(static_cast<uint8_t>(s)), s >= 0xC0 && s <= 0xCF) << s;
  }
  EXPECT_TRUE(MmsMessage::isTransientStatus(0xC4));
  EXPECT_FALSE(MmsMessage::isTransientStatus(0xD0));
  EXPECT_FALSE(MmsMessage::isTransientStatus(0xE0));
}

TEST(MmsMessage, HasNoBody) {
  MmsMessage none;
  EXPECT_TRUE(none.hasNoBody());
  MmsMessage empty;
  // A part of zero bytes does not count as a body by itself, but a multipart content type on the
  // message does, even though the part is still empty.
  empty.createPart(bytes(""), 0, "text/plain");
  EXPECT_TRUE(empty.hasNoBody());
  empty.setContentType("application/vnd.wap.multipart.mixed");
  EXPECT_FALSE(empty.hasNoBody());
  MmsMessage full;
  full.createPart(bytes("a"), 1, "text/plain");
  EXPECT_FALSE(full.hasNoBody());
}

TEST(MmsMessage, EnsureContentType) {
  MmsMessage none;
  // Without parts there is nothing to derive a type from. That counts as success, and no header is
  // added.
  EXPECT_TRUE(none.ensureContentType());
  EXPECT_EQ(none.getContentTypeHeader(), nullptr);

  MmsMessage text;
  text.createPart(bytes("hi"), 2, "text/plain");
  text.ensureContentType();
  EXPECT_EQ(contentTypeText(text), "application/vnd.wap.multipart.mixed");
  // The message must have its own object: related types get parameters such as start, and writing
  // those into the shared constant would change it for other messages.
  EXPECT_NE(text.getContentType(), &MmsContentType::multipartMixed()) << "a copy";

  MmsMessage smil;
  smil.createPart(bytes("hi"), 2, "text/plain");
  // The presentation is found although it is the second part and its type is in capitals. It turns
  // the message into multipart/related, with its Content-ID as the start parameter.
  MmsMimePart* presentation = smil.createPart(bytes("<smil/>"), 7, "application/SMIL");
  presentation->addHeader("Content-ID", "<smil>", false);
  smil.ensureContentType();
  EXPECT_EQ(contentTypeText(smil), "application/vnd.wap.multipart.related;type=application/smil;start=<smil>");

  MmsMessage noId;
  // "application/smil+xml" also counts as a presentation, but the type parameter is written as
  // application/smil. Without a Content-ID the start parameter is left out.
  noId.createPart(bytes("<smil/>"), 7, "application/smil+xml");
  noId.ensureContentType();
  EXPECT_EQ(contentTypeText(noId), "application/vnd.wap.multipart.related;type=application/smil");

  MmsMessage set;
  set.createPart(bytes("<smil/>"), 7, "application/smil");
  // A content type that is already set wins, even where the parts would lead to multipart/related.
  set.setContentType("application/vnd.wap.multipart.mixed");
  set.ensureContentType();
  EXPECT_EQ(contentTypeText(set), "application/vnd.wap.multipart.mixed");
}

TEST(MmsMessage, PrepareForSend) {
  MmsMessage untyped;
  EXPECT_FALSE(untyped.prepareForSend());

  MmsMessage send;
  send.setMessageType(0x80);
  send.setFrom("+15551234567");
  // The call fails for want of a transaction id, yet it has already replaced From and added the
  // version, as the next checks show. It can simply be repeated once the id is there.
  EXPECT_FALSE(send.prepareForSend()) << "no transaction id";
  std::string text;
  ASSERT_TRUE(send.getHeaderValueString("From", text));
  EXPECT_EQ(text, "<insert address>");
  ASSERT_TRUE(send.getHeaderValueString("X-Mms-MMS-Version", text));
  EXPECT_EQ(text, "MMS 1.2");
  send.addHeader("X-Mms-Transaction-ID", "T1", false);
  EXPECT_TRUE(send.prepareForSend());

  MmsMessage ack;
  ack.setMessageType(0x85);
  ack.setFrom("+1555");
  // Version 1.2 is only a default: one that is already set, like 1.0 here, is kept.
  ack.addHeader("X-Mms-MMS-Version", "MMS 1.0", false);
  ack.addHeader("X-Mms-Transaction-ID", "T2", false);
  EXPECT_TRUE(ack.prepareForSend());
  ASSERT_TRUE(ack.getHeaderValueString("From", text));
  EXPECT_EQ(text, "+1555") << "only a send request inserts its address";
  ASSERT_TRUE(ack.getHeaderValueString("X-Mms-MMS-Version", text));
  EXPECT_EQ(text, "MMS 1.0");
}

TEST(MmsMessage, Dump) {
  MmsMessage m;
  m.setMessageType(0x80);
  m.createPart(bytes("hello"), 5, "text/plain");
  m.createPart(bytes("\xFF\xD8"), 2, "image/jpeg");
  // Created after the message is built, so that only lines logged by dump are compared.
  messaging::testing::MmsLogCapture log;
  m.dump(1, false);
  const std::string dashes(29, '-');
  // Parts are numbered from 0. The body is printed for the text part only; for the image the size
  // and content type have to do. The empty lines separate the headers from the parts and end the
  // dump.
  EXPECT_EQ(log.lines(), (Lines{{1, dashes},
                                {1, "X-Mms-Message-Type: M-send-req"},
                                {1, ""},
                                {1, "Part 0 (5 bytes):"},
                                {1, "Content-Type: text/plain"},
                                {1, "\tBody: hello"},
                                {1, "Part 1 (2 bytes):"},
                                {1, "Content-Type: image/jpeg"},
                                {1, dashes},
                                {1, ""}}));
}

}  // namespace
