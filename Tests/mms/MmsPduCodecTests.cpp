// The message-level codec: WAP pushes, whole messages, multipart entries, text bodies, the SMS
// spool record and the failed-PDU files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Source/DaemonUtilities.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/mms/MmsPduFixtures.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsContentType.h"
#include "mms/MmsMessage.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"

namespace {

using mmstest::Bytes;
using messaging::testing::MmsLogCapture;

// Null means the PDU was refused. Some callers pass a temporary and read the parts afterwards, as
// the two-level case of DeepAlternativesStayData does, so the message must not point into `pdu`.
std::unique_ptr<MmsMessage> decode(const Bytes& pdu, bool requireAll = true, bool dropSubject = true) {
  MmsPduDecoder d(pdu.data(), pdu.size());
  return d.decodeMessage(requireAll, dropSubject);
}

// A failed encode is recorded but does not stop the test, so the caller may get partial bytes
// back. `charset` goes into fCharset, where 106 is UTF-8; with 0 the tests ask for no particular
// charset.
Bytes encode(MmsMessage& m, uint32_t charset = 0) {
  MmsPduEncoder e;
  e.fCharset = charset;
  EXPECT_TRUE(e.encodeMessage(m));
  return e.fBytes;
}

// Takes the length from the part, since part data carries no terminating NUL and may hold zero
// bytes.
std::string data(const MmsMimePart& part) {
  return std::string(reinterpret_cast<const char*>(part.getData()), part.getDataLength());
}

std::string contentType(const MmsHeaderContainer& c) {
  std::string out;
  c.getHeaderValueString("Content-Type", out);
  return out;
}

std::string hex(const Bytes& b) {
  std::string out;
  MmsPduDecoder::hexDump(b.data(), b.data() + b.size(), out);
  return out;
}

// --- WAP push ----------------------------------------------------------------------------------

TEST(MmsWapPush, DecodesTheNotification) {
  MmsLogCapture log;
  const Bytes push = mmstest::wapPush(mmstest::notification());
  MmsPduDecoder d(push.data(), push.size());
  // Starts at a value the decoder is not expected to return, so the 0 below proves that it was
  // written.
  int status = 7;
  auto m = d.decodeWapPush(status);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log.contains("received mms notification"));
  // 130 is 0x82, the byte after 0x8C in the fixture.
  EXPECT_EQ(m->getMessageType(), 130);
  ASSERT_NE(m->getStringValue("X-Mms-Transaction-ID"), nullptr);
  EXPECT_EQ(*m->getStringValue("X-Mms-Transaction-ID"), "T1");
  std::string text;
  EXPECT_TRUE(m->getHeaderValueString("X-Mms-MMS-Version", text));
  // The fixture's version byte is 0x92: without the top bit it is 0x12, major 1 in the high bits
  // and minor 2 in the low four.
  EXPECT_EQ(text, "MMS 1.2");
  EXPECT_EQ(m->getIntegerValue("X-Mms-Message-Size"), 3000u);
  auto* expiry = dynamic_cast<MmsExpiryHeader*>(m->findHeader("X-Mms-Expiry"));
  ASSERT_NE(expiry, nullptr);
  // The fixture's expiry is relative: token 0x81, then the three-byte integer 0x015180, which is
  // 86400. The distance is therefore the same whatever time is passed in.
  EXPECT_EQ(expiry->getSecondsFrom(1000), 86400);
  ASSERT_NE(m->getStringValue("X-Mms-Content-Location"), nullptr);
  EXPECT_EQ(*m->getStringValue("X-Mms-Content-Location"), "http://mmsc/x");
  EXPECT_EQ(m->getPartCount(), 0u);
}

TEST(MmsWapPush, TwoByteHeadersLength) {
  Bytes push = {0x01, 0x06, 0x81, 0x00, 0xBE};
  // The headers length is the uintvar 0x81 0x00, 1 * 128 + 0 = 128: the content type 0xBE and 127
  // bytes of filler. A reader that took only one length byte would look for the content type and
  // the PDU in the wrong place.
  push.resize(push.size() + 127, 0xAF);
  mmstest::append(push, mmstest::notification());
  MmsPduDecoder d(push.data(), push.size());
  int status = -2;
  EXPECT_NE(d.decodeWapPush(status), nullptr);
  EXPECT_EQ(status, 0);
}

TEST(MmsWapPush, FailuresAndOtherContent) {
  struct Case {
    Bytes push;
    int status;
    const char* line;
  };
  // Status 1 is a well-formed push of some other content type, -1 a push that cannot be read: too
  // short, not of type 6, or with a headers length of 9 where a single byte follows. Both return
  // null, so a caller needs the status to tell them apart.
  const Case cases[] = {
      {{0x01, 0x06, 0x01, 0xAE, 0x00}, 1, "Ignoring WAP push with content type [application/vnd.wap.sic]"},
      {{0x01, 0x06}, -1, "unable to decode wap push: bodylen = 2"},
      {{0x01, 0x07, 0x01, 0xBE}, -1, "unable to decode wap push: unknown PDU type 7"},
      {{0x01, 0x06, 0x09, 0xBE}, -1, "unable to decode wap push: bad wspHeaderLen 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MmsLogCapture log;
    MmsPduDecoder d(c.push.data(), c.push.size());
    int status = 9;
    EXPECT_EQ(d.decodeWapPush(status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(log.contains(c.line));
  }
}

// --- decoding ------------------------------------------------------------------------------------

TEST(MmsDecodeMessage, MoreEntriesThanCounted) {
  Bytes pdu = mmstest::retrieveHeaders();
  // The count says 2 and three complete entries follow. The surplus one is kept and only logged,
  // whereas bytes that form no entry fail the whole message, as in the "one byte too many" case of
  // FailingInputsLogWhy.
  mmstest::append(pdu, {0x84, 0xA3, 0x02});
  for (const char* text : {"one", "two", "three"}) {
    Bytes t;
    mmstest::append(t, text, false);
    mmstest::append(pdu, mmstest::entry({0x83}, t));
  }
  MmsLogCapture log;
  auto m = decode(pdu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->getPartCount(), 3u);
  EXPECT_EQ(data(*m->getPart(2)), "three");
  EXPECT_TRUE(log.contains("found 3 actual entries with nEntries = 2"));
}

TEST(MmsDecodeMessage, AlternativeKeepsTheText) {
  Bytes html;
  mmstest::append(html, "<b>x</b>", false);
  // A count and two entries, HTML first and plain text second. The same bytes serve as the body of
  // a whole message and then as the data of one entry, because a nested multipart has the same
  // layout.
  Bytes alternatives;
  mmstest::appendUintvar(alternatives, 2);
  mmstest::append(alternatives, mmstest::entry({0x82}, html));
  mmstest::append(alternatives, mmstest::entry({0x83}, {'x'}));

  Bytes body = mmstest::retrieveHeaders();
  mmstest::append(body, {0x84, 0xA6});
  mmstest::append(body, alternatives);
  auto top = decode(body);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->getPartCount(), 1u);
  // The entry declares no charset; the decoder adds the one it converts text to.
  EXPECT_EQ(contentType(*top->getPart(0)), "text/plain;charset=utf-8");
  EXPECT_EQ(data(*top->getPart(0)), "x");

  Bytes nested = mmstest::retrieveHeaders();
  mmstest::append(nested, {0x84, 0xA3, 0x02});
  mmstest::append(nested, mmstest::entry({0x9E}, {1, 2, 3}));
  mmstest::append(nested, mmstest::entry({0xA6}, alternatives));
  auto inner = decode(nested);
  ASSERT_NE(inner, nullptr);
  // The chosen text takes the place of the alternative part, so the image before it keeps index 0
  // and the count stays at 2.
  ASSERT_EQ(inner->getPartCount(), 2u);
  EXPECT_EQ(data(*inner->getPart(1)), "x");
  EXPECT_TRUE(inner->getPart(1)->getContentType()->matches("text", "plain"));
}

TEST(MmsDecodeMessage, DeepAlternativesStayData) {
  MmsLogCapture log;
  // At 10000 levels, unwrapping with one recursive call per level could exhaust the stack. The
  // decoder has to give up at some depth, and the message still decodes, with the outer
  // alternative left as one undivided part.
  const Bytes pdu = mmstest::nestedAlternatives(10000);
  auto m = decode(pdu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->getPartCount(), 1u);
  EXPECT_TRUE(m->getPart(0)->getContentType()->isMultipartAlternative());
  EXPECT_GT(m->getPart(0)->getDataLength(), 10000u);
  EXPECT_TRUE(log.contains("couldn't find best subpart for multipart/alternative part 0"));

  // Two levels are still unwrapped down to the text. The limit lies somewhere between 2 and 10000,
  // and the test does not pin it.
  auto shallow = decode(mmstest::nestedAlternatives(2));
  ASSERT_NE(shallow, nullptr);
  EXPECT_EQ(data(*shallow->getPart(0)), "deep");
}

TEST(MmsDecodeMessage, FailingInputsLogWhy) {
  // One entry is announced and present, then comes 0x80: a uintvar byte that promises another one,
  // at the end of the input. It cannot start a further entry, so it counts as left over.
  Bytes extra = mmstest::retrieveHeaders();
  mmstest::append(extra, {0x84, 0xA3, 0x01});
  mmstest::append(extra, mmstest::entry({0x83}, {'a'}));
  extra.push_back(0x80);  // no further entry
  Bytes textualExpiry;
  // Name and value are both written as text. The name is a known header whose value has to be
  // encoded, and "tomorrow" cannot be turned into an expiry.
  mmstest::append(textualExpiry, "X-Mms-Expiry");
  mmstest::append(textualExpiry, "tomorrow");
  struct Case {
    const char* name;
    Bytes pdu;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"data length", mmstest::badDataLength(), {"DataLen 32 > remaining 2"}},
      {"content type beyond headers length",
       mmstest::contentTypeBeyondHeadersLength(),
       {"Content-Type of part 0 used 20 bytes of HeadersLen 1"}},
      {"unknown code", {0x9D, 0x01, 0x02}, {"unknown header encoding 0x1d at byte 1: next 2 bytes 9d 01 02"}},
      {"textual expiry", textualExpiry, {"couldn't replace simple header 'X-Mms-Expiry' with encoded version"}},
      {"one byte too many",
       extra,
       {"MmsPduDecoder: after decoding message, still have 1 bytes remaining.", "Next few bytes: 80 ",
        "Message so far:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MmsLogCapture log;
    EXPECT_EQ(decode(c.pdu), nullptr);
    // One failure may log several lines; the pieces are looked up separately, so their order is
    // not checked.
    for (const char* line : c.lines) EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST(MmsDecodeMessage, SingleContentBody) {
  Bytes pdu = mmstest::retrieveHeaders();
  // The content type is a value of length 3: text/plain (0x83) with the charset parameter 0x81 set
  // to 0x84, iso-8859-1. What follows is the body itself, with no entry count and no entry
  // lengths, and it becomes the only part.
  mmstest::append(pdu, {0x84, 0x03, 0x83, 0x81, 0x84, 'h', 'e', 'y'});
  MmsLogCapture log;
  auto m = decode(pdu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->getPartCount(), 1u);
  EXPECT_EQ(contentType(*m->getPart(0)), "text/plain");
  EXPECT_EQ(data(*m->getPart(0)), "hey");
  bool atZero = false;
  // Compares the whole line and its level, where contains() would not tell at which level the line
  // was logged.
  for (const auto& [level, text] : log.lines()) atZero |= level == 0 && text == "contentType is text/plain;charset=iso-8859-1, not multipart";
  EXPECT_TRUE(atZero);
}

TEST(MmsDecodeMessage, RepeatedSubject) {
  struct Case {
    const char* subject;
    bool drop;
    const char* left;
  };
  // The text part is "Hello there". A subject that the text begins with is emptied if dropping is
  // asked for; the comparison respects case, so "hello" stays.
  const Case cases[] = {{"Hello", true, ""}, {"hello", true, "hello"}, {"Hello", false, "Hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    Bytes pdu = mmstest::retrieveHeaders();
    mmstest::append(pdu, {0x96});
    mmstest::append(pdu, c.subject);
    mmstest::append(pdu, {0x84, 0xA3, 0x01});
    Bytes text;
    mmstest::append(text, "Hello there", false);
    mmstest::append(pdu, mmstest::entry({0x83}, text));
    auto m = decode(pdu, true, c.drop);
    ASSERT_NE(m, nullptr);
    // A dropped subject remains as a header with an empty value, so it must still be found.
    ASSERT_NE(m->getStringValue("Subject"), nullptr);
    EXPECT_EQ(*m->getStringValue("Subject"), c.left);
  }
}

TEST(MmsDecodeMessage, Latin1TextBecomesUtf8) {
  Bytes pdu = mmstest::retrieveHeaders();
  mmstest::append(pdu, {0x84, 0xA3, 0x01});
  // iso-8859-1, and a Content-Disposition "attachment" without parameters
  mmstest::append(pdu, mmstest::entry({0x03, 0x83, 0x81, 0x84, 0xAE, 0x01, 0x81}, {'c', 0xE9}));
  auto m = decode(pdu);
  ASSERT_NE(m, nullptr);
  // The single Latin-1 byte 0xE9 becomes the two UTF-8 bytes 0xC3 0xA9, so the data grows from 2
  // to 3 bytes.
  EXPECT_EQ(data(*m->getPart(0)), "c\xC3\xA9");
  // The declared charset has to change together with the bytes, from 4 to 106. If it stayed at 4,
  // a reader would decode the UTF-8 as Latin-1.
  EXPECT_EQ(m->getPart(0)->getContentType()->fParameters.getCharset(), 106u);
  auto* disposition =
      dynamic_cast<MmsContentDispositionHeader*>(m->getPart(0)->findHeader(kMmsHeaderNameContentDisposition));
  ASSERT_NE(disposition, nullptr);
  // The disposition came without a charset and is given that of the converted text.
  EXPECT_EQ(disposition->fParameters.getCharset(), 106u);
}

// --- encoding ------------------------------------------------------------------------------------

TEST(MmsEncodeMessage, SendRequestWithoutParts) {
  MmsMessage m;
  m.setMessageType(0x80);
  m.addHeader("X-Mms-Transaction-ID", "T9", false);
  const Bytes out = encode(m);
  ASSERT_GE(out.size(), 2u);
  // Without a content type or parts the encoder still closes the headers with a Content-Type, the
  // code 0x84 and the one-byte value 0x80, and writes no entry count after it.
  EXPECT_EQ(out[out.size() - 2], 0x84);
  EXPECT_EQ(out[out.size() - 1], 0x80);
}

TEST(MmsEncodeMessage, PartCountAsUintvar) {
  MmsMessage m;
  m.setMessageType(0x84);
  m.setContentType("application/vnd.wap.multipart.mixed");
  // 200 parts need a two-byte count, since one uintvar byte holds 127 at most: 200 = 1 * 128 + 72,
  // written as 0x81 0x48. The search below includes the Content-Type before it, so a chance match
  // is unlikely.
  for (int i = 0; i < 200; ++i) m.createPart(reinterpret_cast<const uint8_t*>("x"), 1, "image/jpeg");
  const Bytes out = encode(m);
  const Bytes tail = {0x84, 0xA3, 0x81, 0x48};
  EXPECT_NE(std::search(out.begin(), out.end(), tail.begin(), tail.end()), out.end());
}

TEST(MmsEncodeMessage, LeadingHeadersFirstContentTypeLast) {
  MmsMessage m;
  // Added in a deliberately wrong order. The encoder has to put message type, transaction id and
  // version first, then the others, here the subject (0x96).
  m.setSubject("s");
  m.addHeader("X-Mms-MMS-Version", "MMS 1.2", false);
  m.setContentType("application/vnd.wap.multipart.mixed");
  m.addHeader("X-Mms-Transaction-ID", "T1", false);
  m.setMessageType(0x84);
  m.createPart(reinterpret_cast<const uint8_t*>("x"), 1, "image/jpeg");
  const Bytes out = encode(m);
  const Bytes head = {0x8C, 0x84, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x96};
  ASSERT_GE(out.size(), head.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + head.size()), head) << hex(out);
  MmsPduDecoder d(out.data(), out.size());
  MmsMessage back;
  ASSERT_TRUE(d.decodeHeaders(back));
  // Content-Type must close the headers because the body starts right after its value.
  // decodeHeaders() succeeds although a part follows, so it stops there.
  EXPECT_EQ(back.getHeaderAt(back.getHeaderCount() - 1)->getName(), "Content-Type");
}

TEST(MmsEncodeMessage, SevenBitTextDeclaredAscii) {
  // Declared as UTF-8, but none of the five bytes is above 0x7F, so the encoder may call it
  // us-ascii.
  MmsMimePart part(reinterpret_cast<const uint8_t*>("plain"), 5, "text/plain;charset=utf-8;name=a.txt");
  part.addHeader(kMmsHeaderNameContentDisposition, "attachment", false);
  const std::string before = contentType(part);
  MmsPduEncoder e;
  e.fCharset = 106;
  ASSERT_TRUE(e.encodeMultipartEntry(part));
  // The encoder must not write the changed charset back into the part, or encoding a message would
  // alter it for its owner.
  EXPECT_EQ(contentType(part), before);  // the part itself is unchanged

  MmsPduDecoder d(e.fBytes.data(), e.fBytes.size());
  d.fTargetCharset = 3;  // no conversion: see what was written
  auto back = d.decodeMultipartEntry(0);
  ASSERT_NE(back, nullptr);
  // Only the charset is expected here; the name parameter does not come back in the content type.
  EXPECT_EQ(contentType(*back), "text/plain;charset=us-ascii");
  auto* disposition = dynamic_cast<MmsContentDispositionHeader*>(back->findHeader(kMmsHeaderNameContentDisposition));
  ASSERT_NE(disposition, nullptr);
  EXPECT_EQ(disposition->fParameters.getCharset(), 3u);
  EXPECT_EQ(data(*back), "plain");
}

TEST(MmsEncodeMessage, TextWithoutCharsetUnchanged) {
  for (uint32_t charset : {0u, 4u, 106u}) {
    SCOPED_TRACE(charset);
    // The text is not ASCII and names no charset. The encoder must not guess one from fCharset, so
    // all three values give the same bytes. The length 5 counts bytes: the last letter takes two.
    MmsMimePart part(reinterpret_cast<const uint8_t*>("caf\xC3\xA9"), 5, "text/plain;name=a.txt");
    MmsPduEncoder e;
    e.fCharset = charset;
    ASSERT_TRUE(e.encodeMultipartEntry(part));
    // HeadersLen 9 is the value length byte plus the 8 bytes it announces: 0x83, 0x85 and "a.txt"
    // with its NUL. DataLen is 5.
    Bytes expected = {0x09, 0x05, 0x08, 0x83, 0x85};
    mmstest::append(expected, "a.txt");
    mmstest::append(expected, "caf\xC3\xA9", false);
    EXPECT_EQ(hex(e.fBytes), hex(expected));
  }
}

// --- round trips ---------------------------------------------------------------------------------

TEST(MmsRoundTrip, RetrieveConfInTheEncodersForm) {
  // One image gives four parts: the SMIL, t1.txt, t2.txt and the JPEG, which puts t1.txt at index
  // 1.
  const Bytes pdu = mmstest::retrieveConf({100 * 1024});
  auto m = decode(pdu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->getPartCount(), 4u);
  EXPECT_EQ(data(*m->getPart(1)), "Hello from t1.txt");
  // Equality depends on the encoder declaring 7-bit text as us-ascii, as the fixture does, even
  // though 106 is asked for.
  const Bytes again = encode(*m, 106);
  ASSERT_EQ(again.size(), pdu.size());
  // Compared as a bool, so a mismatch does not print 100 KB of bytes twice.
  EXPECT_TRUE(again == pdu);
}

TEST(MmsRoundTrip, MessageBuiltInMemory) {
  MmsMessage m;
  m.setMessageType(0x80);
  m.addHeader("X-Mms-Transaction-ID", "abc", false);
  m.addTo("+15551234567/TYPE=PLMN", true);
  m.setSubject("Trip \xC3\xA9t\xC3\xA9");
  m.createPart(reinterpret_cast<const uint8_t*>("<smil/>"), 7, "application/smil");
  // The length is in bytes: five letters, one of them two bytes long, make 6.
  m.createPart(reinterpret_cast<const uint8_t*>("h\xC3\xA9llo"), 6, "text/plain;charset=utf-8");
  // Called before encoding. The test sets no content type itself, yet multipart/related is
  // expected at the end.
  ASSERT_TRUE(m.prepareForSend());
  const Bytes out = encode(m, 106);
  auto back = decode(out);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getMessageType(), 0x80);
  ASSERT_NE(back->getStringValue("Subject"), nullptr);
  EXPECT_EQ(*back->getStringValue("Subject"), "Trip \xC3\xA9t\xC3\xA9");
  ASSERT_EQ(back->getPartCount(), 2u);
  EXPECT_EQ(data(*back->getPart(1)), "h\xC3\xA9llo");
  EXPECT_TRUE(back->getContentType()->matches("application", "vnd.wap.multipart.related"));
}

TEST(MmsSmsRecord, WritesAndReads) {
  MmsPduEncoder e;
  // The number 7 becomes the single byte 0x87, 7 with the top bit set. The four strings follow,
  // each closed by a NUL. A null pointer and an empty string are both written as a lone NUL, so
  // the reader gets an empty string for either.
  e.encodeSmsRecord(7, "+15551234567", "hi", nullptr, "");
  Bytes expected = {0x87};
  mmstest::append(expected, "+15551234567");
  mmstest::append(expected, "hi");
  mmstest::append(expected, {0x00, 0x00});
  EXPECT_EQ(e.fBytes, expected);

  MmsPduDecoder d(e.fBytes.data(), e.fBytes.size());
  uint32_t number = 0;
  std::string a, b, c, x;
  ASSERT_TRUE(d.decodeSmsRecord(number, a, b, c, x));
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(a, "+15551234567");
  EXPECT_EQ(b, "hi");
  EXPECT_TRUE(c.empty() && x.empty());

  // Without its last NUL the fourth string has no end, and the record is refused although the
  // missing string is empty.
  Bytes cut(expected.begin(), expected.end() - 1);
  MmsPduDecoder short_(cut.data(), cut.size());
  EXPECT_FALSE(short_.decodeSmsRecord(number, a, b, c, x));
}

// --- failed-PDU files, per build type in a child of its own ------------------------------------

int checkDump(wdtest::BuildKind kind) {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, kind);
  const std::string folder = root(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile");
  std::filesystem::create_directories(folder);
  const Bytes pdu = mmstest::badDataLength();
  if (decode(pdu) != nullptr) return wdtest::childFailed("decoded");
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  int failures = 0;
  if (kind == wdtest::BuildKind::kInternalCarrier) {
    if (files.size() != 1) return wdtest::childFailed("not one file");
    const std::string name = files[0].filename().string();
    // The prefix has 24 characters and ".mms" has 4, so a length of at least 29 demands something
    // in between.
    if (name.rfind("bad_part_data_len_error_", 0) != 0 || name.size() < 29 || name.substr(name.size() - 4) != ".mms") {
      return wdtest::childFailed(name.c_str());
    }
    std::ifstream in(files[0], std::ios::binary);
    Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file must hold the PDU from its first byte, not just the part that failed.
    if (written != pdu) failures += wdtest::childFailed("not the whole PDU");
    // Cleared so that the first directory entry found below can only come from the second failure,
    // which has a file name prefix of its own.
    std::filesystem::remove(files[0]);
    if (decode(mmstest::contentTypeBeyondHeadersLength()) != nullptr) return wdtest::childFailed("decoded");
    const auto next = std::filesystem::directory_iterator(folder);
    if (next == std::filesystem::directory_iterator() ||
        next->path().filename().string().rfind("bad_part_headers_len_error_", 0) != 0) {
      failures += wdtest::childFailed("no bad_part_headers_len file");
    }
    // Without the folder the file is skipped, and no folder is made for it.
    std::filesystem::remove_all(folder);
    if (decode(pdu) != nullptr) return wdtest::childFailed("decoded");
    if (std::filesystem::exists(folder)) failures += wdtest::childFailed("a folder was made");
  } else if (!files.empty()) {
    failures += wdtest::childFailed("a file on another build");
  }
  std::filesystem::remove_all(root.path());  // _Exit runs no destructor
  return failures;
}

TEST(MmsFailedPdu, OnlyOnInternalCarrierBuilds) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, so it
  // inherits no state that the parent has built up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (wdtest::BuildKind kind : {wdtest::BuildKind::kCustomer, wdtest::BuildKind::kInternal,
                                 wdtest::BuildKind::kCarrier, wdtest::BuildKind::kInternalCarrier}) {
    // std::_Exit carries the result of checkDump() out of the child. The empty pattern accepts
    // whatever the child prints.
    EXPECT_EXIT(std::_Exit(checkDump(kind)), ::testing::ExitedWithCode(0), "") << wdtest::buildKindName(kind);
  }
}

}  // namespace
