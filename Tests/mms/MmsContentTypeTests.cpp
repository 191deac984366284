/*
 * Takes content types, their parameters and MIME parts through text, binary form and back,
 * comparing exact bytes and exact log lines. Small helpers encode, print and decode a type, and
 * the tests chain them into round trips. Codes travel on the wire with bit 7 set, so 0x1E is
 * written as 0x9E. The Content-Disposition tests depend on a process-wide MMS version that selects
 * the header's code, and their fixture puts that version back afterwards.
 */
#include "mms/MmsContentType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::pair<int, std::string>>;

Bytes encoded(const MmsContentType& type) {
  MmsPduEncoder e;
  EXPECT_TRUE(type.encode(e));
  return e.fBytes;
}

std::string text(const MmsContentType& type) {
  std::string out;
  type.toString(out);
  return out;
}

// Null means that decoding failed. After a success the decoder must stand at the end of the bytes,
// so a type that leaves input unread fails the calling test as well.
std::unique_ptr<MmsContentType> decodeAll(const Bytes& b) {
  MmsPduDecoder d(b.data(), b.size());
  auto type = MmsContentType::decode(d);
  if (type) {
    EXPECT_TRUE(d.atEnd());
  }
  return type;
}

// Taking a view lets a caller include a zero byte by giving the length: "image/jpeg" is 10
// characters, and 11 brings in the terminator.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(WellKnownContentTypes, BothWays) {
  std::string out;
  EXPECT_TRUE(stringForWellKnownCode(0x80, out));
  EXPECT_EQ(out, "*/*");
  EXPECT_TRUE(stringForWellKnownCode(0x9E, out));
  EXPECT_EQ(out, "image/jpeg");
  EXPECT_TRUE(stringForWellKnownCode(0xCB, out));
  EXPECT_EQ(out, "application/vnd.oma.drm.rights+wbxml");
  // 0xCB is the last code, so the next one has no text.
  EXPECT_FALSE(stringForWellKnownCode(0xCC, out));
  EXPECT_FALSE(stringForWellKnownCode(0x1E, out)) << "no bit 7";
  struct Case {
    const char* text;
    uint8_t code;
  };
  // 0 stands for "no code". The lookup is case-sensitive, so image/JPEG gets none although
  // image/jpeg does.
  const Case cases[] = {{"*/*", 0x80},
                        {"text/plain", 0x83},
                        {"multipart/mixed", 0x8C},
                        {"image/jpeg", 0x9E},
                        {"application/vnd.wap.multipart.mixed", 0xA3},
                        {"application/vnd.wap.multipart.alternative", 0xA6},
                        {"application/vnd.wap.multipart.related", 0xB3},
                        {"application/vnd.wap.mms-message", 0xBE},
                        {"image/JPEG", 0},
                        {"application/smil", 0}};
  for (const Case& c : cases) EXPECT_EQ(wellKnownCodeForString(c.text), c.code) << c.text;
  // Runs over the codes 0x80 to 0xCB. The way back also shows that no text appears twice, since a
  // repeated text could lead to only one of its codes.
  for (uint8_t code = 0; code <= 0x4B; ++code) {
    ASSERT_TRUE(stringForWellKnownCode(code | 0x80, out));
    EXPECT_EQ(wellKnownCodeForString(out), code | 0x80) << out;
  }
}

TEST(MmsContentType, FromText) {
  struct Case {
    const char* text;
    bool wellKnown;
    const char* type;
    const char* subtype;
    const char* back;
  };
  const Case cases[] = {
      {"image/JPEG", false, "image", "jpeg", "image/jpeg"},
      {"image/jpeg", true, "image", "jpeg", "image/jpeg"},
      {"nonsense", false, "*", "*", "*/*"},
      {"", false, "*", "*", "*/*"},
      {"image/x-foo;name=a.b", false, "image", "x-foo", "image/x-foo;name=a.b"},
      {"text/plain;charset=utf-8", true, "text", "plain", "text/plain;charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto type = MmsContentType::createFromString(c.text);
    ASSERT_NE(type, nullptr) << c.text;
    // The class tells the two kinds apart: a type with a code is an MmsEncodedContentType, and the
    // others are written as text.
    EXPECT_EQ(dynamic_cast<MmsEncodedContentType*>(type.get()) != nullptr, c.wellKnown) << c.text;
    EXPECT_EQ(type->getType(), c.type) << c.text;
    EXPECT_EQ(type->getSubtype(), c.subtype) << c.text;
    EXPECT_EQ(text(*type), c.back) << c.text;
  }
  // A null text is accepted and gives the same wildcard as an empty one.
  EXPECT_EQ(text(*MmsContentType::createFromString(nullptr)), "*/*");
  auto jpeg = MmsContentType::createFromString("image/jpeg");
  // getCode leaves bit 7 out; encoding puts it in, which turns 0x1E into the single byte 0x9E.
  EXPECT_EQ(dynamic_cast<MmsEncodedContentType&>(*jpeg).getCode(), 0x1E);
  EXPECT_EQ(encoded(*jpeg), (Bytes{0x9E}));
  EXPECT_EQ(encoded(*MmsContentType::createFromString("image/JPEG")), bytesOf(std::string_view("image/jpeg\0", 11)));
  // Matching ignores case but compares whole words, so a prefix such as "jpe" is refused.
  EXPECT_TRUE(jpeg->matches("IMAGE", "Jpeg"));
  EXPECT_FALSE(jpeg->matches("image", "jpe"));
}

TEST(MmsContentType, TheRelatedTypeWithItsParameters) {
  auto related = MmsContentType::createFromString("application/vnd.wap.multipart.related;type=application/smil;start=<a>");
  ASSERT_EQ(related->fParameters.getHeaderCount(), 2u);
  EXPECT_STREQ(related->fParameters.findHeader("type")->getTypeName(), "constrained");
  // 0x18 is the number of bytes that follow, 24: one for the media code, one for 0x89 (type), 17
  // for the smil text with its zero, one for 0x8A (start) and four for <a> with its zero.
  Bytes expected = {0x18, 0xB3, 0x89};
  for (char c : std::string("application/smil")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), {0x00, 0x8A, '<', 'a', '>', 0x00});
  EXPECT_EQ(encoded(*related), expected);
  auto back = decodeAll(expected);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(text(*back), "application/vnd.wap.multipart.related;type=application/smil;start=<a>");

  // A general type with parameters takes the Value-length form as well.
  auto general = MmsContentType::createFromString("image/x-foo;name=a.b");
  const Bytes g = encoded(*general);
  // The first byte counts what comes after it and not itself. Here that is 12 bytes of media text
  // with its zero, one parameter code and four bytes of value, 17 together.
  EXPECT_EQ(g[0], g.size() - 1);
  EXPECT_EQ(text(*decodeAll(g)), "image/x-foo;name=a.b");
}

TEST(MmsContentType, Decoding) {
  // An unknown code in the one-byte form isn't an error; it reads as the wildcard type.
  EXPECT_EQ(text(*decodeAll({0xCC})), "*/*");
  EXPECT_EQ(text(*decodeAll({0x83})), "text/plain");
  EXPECT_EQ(text(*decodeAll(bytesOf(std::string_view("image/x-y\0", 10)))), "image/x-y");
  // Three bytes follow the length: 0x83 is text/plain, 0x81 the charset parameter, and 0xEA is 106
  // with bit 7 set, utf-8.
  EXPECT_EQ(text(*decodeAll({0x03, 0x83, 0x81, 0xEA})), "text/plain;charset=utf-8");
  EXPECT_EQ(decodeAll({0x04, 0x83, 0x82, 0x41, 0x00}), nullptr) << "the unregistered parameter 0x02";
  EXPECT_EQ(decodeAll({}), nullptr);
  EXPECT_EQ(decodeAll(bytesOf(std::string_view("plain\0", 6))), nullptr);
  // The length allows one byte, but the media text needs four with its zero.
  EXPECT_EQ(decodeAll({0x01, 'a', '/', 'b', 0x00}), nullptr) << "the media runs past the value";

  messaging::testing::MmsLogCapture log;
  // The length 6 is correct, so what fails is the text itself, which has no slash. The log quotes
  // it.
  EXPECT_EQ(decodeAll({0x06, 'p', 'l', 'a', 'i', 'n', 0x00}), nullptr);
  EXPECT_EQ(log.lines(), (Lines{{2, "plain is not a valid content type"}}));
  log.clear();
  // Without a terminating zero the text never ends, which is logged as a decoding failure and not
  // as a bad type.
  EXPECT_EQ(decodeAll(bytesOf("text/plain")), nullptr);
  EXPECT_EQ(log.lines(), (Lines{{2, "couldn't decode contentType"}}));

  // The value's end is skipped to, never past the data.
  const Bytes extra = {0x05, 0x83, 0x81, 0xEA, 0x00, 0x00, 0x42};
  // The length 5 takes in both zero bytes and leaves 0x42 outside. After the charset the decoder
  // tries to read the zeros as another parameter, and the whole value is refused.
  MmsPduDecoder d(extra.data(), extra.size());
  ASSERT_EQ(MmsContentType::decode(d), nullptr) << "the padding bytes are no parameter";
}

TEST(MmsContentType, MultipartAndClone) {
  struct Case {
    const char* text;
    bool multipart;
    bool alternative;
  };
  // Only the application/vnd.wap.multipart types count as multipart, in any letter case; the plain
  // multipart/mixed doesn't. The alternative type answers yes to both questions.
  const Case cases[] = {{"multipart/mixed", false, false},
                        {"application/vnd.wap.multipart.mixed", true, false},
                        {"application/vnd.wap.multipart.related", true, false},
                        {"application/vnd.wap.multipart.alternative", true, true},
                        {"Application/Vnd.Wap.Multipart.Mixed", true, false}};
  for (const Case& c : cases) {
    auto type = MmsContentType::createFromString(c.text);
    EXPECT_EQ(type->isMultipart(), c.multipart) << c.text;
    EXPECT_EQ(type->isMultipartAlternative(), c.alternative) << c.text;
  }
  auto withParameters = MmsContentType::createFromString("image/x-foo;name=a.b");
  // A clone carries the media alone. Code that needs the parameters has to copy them itself.
  EXPECT_EQ(text(*withParameters->clone()), "image/x-foo");
  EXPECT_EQ(text(*MmsContentType::createFromString("text/plain;charset=utf-8")->clone()), "text/plain");
  // The shared mixed type is the WAP one, 0xA3, and not 0x8C, the code of multipart/mixed.
  EXPECT_EQ(encoded(MmsContentType::multipartMixed()), (Bytes{0xA3}));
  EXPECT_EQ(encoded(MmsContentType::multipartRelated()), (Bytes{0xB3}));
}

TEST(MmsParameterContainer, ParsingNamesAndCharset) {
  MmsParameterContainer p;
  // A name without '=' is still a parameter; it is kept with an empty value.
  EXPECT_TRUE(p.parseParameters("a=1;b"));
  ASSERT_EQ(p.getHeaderCount(), 2u);
  EXPECT_STREQ(p.getHeaderAt(0)->getTypeName(), "simple");
  EXPECT_EQ(p.getHeaderAt(0)->getName(), "a");
  std::string value;
  EXPECT_TRUE(p.getHeaderValueString("a", value));
  EXPECT_EQ(value, "1");
  EXPECT_STREQ(p.getHeaderAt(1)->getTypeName(), "simple");
  EXPECT_TRUE(p.getHeaderValueString("b", value));
  EXPECT_EQ(value, "");

  MmsParameterContainer blank;
  // Empty pieces between semicolons are skipped, but blanks aren't trimmed. The name " charset" is
  // therefore not recognised, and getCharset answers 0.
  blank.parseParameters(";; charset=utf-8;");
  ASSERT_EQ(blank.getHeaderCount(), 1u);
  EXPECT_EQ(blank.getHeaderAt(0)->getName(), " charset") << "the name keeps its blank";
  EXPECT_EQ(blank.getCharset(), 0u);
  EXPECT_TRUE(blank.parseParameters(nullptr));
  EXPECT_TRUE(blank.parseParameters(""));

  MmsParameterContainer typed;
  // Names are compared with their case: "Name" is written as 0x97 and "name" as 0x85 below.
  typed.parseParameters("Name=x;name=y;charset=utf-8");
  EXPECT_EQ(typed.getHeaderCount(), 3u) << "Name and name are two parameters";
  EXPECT_EQ(typed.getCharset(), 106u);
  // Setting the charset changes the existing parameter, so the count stays at three.
  typed.setCharset(4);
  EXPECT_EQ(typed.getCharset(), 4u);
  EXPECT_EQ(typed.getHeaderCount(), 3u);
  MmsPduEncoder e;
  ASSERT_TRUE(typed.encodeParameters(e));
  // Parameters go out in the order they were parsed, with no length in front. The last two bytes
  // are the charset code and 4 with bit 7 set.
  EXPECT_EQ(e.fBytes, (Bytes{0x97, 'x', 0x00, 0x85, 'y', 0x00, 0x81, 0x84}));

  MmsParameterContainer created;
  // With no charset parameter to change, setCharset adds one.
  created.setCharset(106);
  EXPECT_EQ(created.getCharset(), 106u);

  const MmsHeaderRegistry& r = created.getRegistry();
  // Two codes stand for "type". Looking up the name gives 0x09, the code that gets written, while
  // 0x03 is still understood when read.
  EXPECT_EQ(r.findByName("type")->fCode, 0x09);
  EXPECT_EQ(r.findByCode(0x03)->fName, "type");
  EXPECT_EQ(r.findByName("SEC")->fCode, 0x11);
  EXPECT_EQ(r.findByName("MAC")->fCode, 0x12);
  // Numbers without an entry give null, which is why the decoding test above refuses the parameter
  // byte 0x82.
  EXPECT_EQ(r.findByCode(0x02), nullptr);
  EXPECT_EQ(r.findByCode(0x1E), nullptr);
  EXPECT_STREQ(r.findByName("secure")->fPrototype->getTypeName(), "empty");
}

TEST(MmsParameterContainer, AParameterThatCannotBeEncodedIsLogged) {
  messaging::testing::MmsLogCapture log;
  MmsParameterContainer p;
  p.parseParameters("=x");  // a textual parameter without a name
  MmsPduEncoder e;
  EXPECT_FALSE(p.encodeParameters(e));
  // One failure leaves two traces: the header's name, empty here, and a dump with its type and
  // value.
  EXPECT_TRUE(log.contains("encoding failed for header ''\n"));
  EXPECT_TRUE(log.contains(": [simple] x"));
}

// TearDown also runs when an ASSERT ends a test early, so a version set here can't leak into the
// tests that follow.
class Disposition : public ::testing::Test {
 protected:
  void TearDown() override { setMmsVersion("MMS 1.2"); }
};

TEST_F(Disposition, TheCodeFollowsTheVersion) {
  setMmsVersion("MMS 1.2");
  MmsMimePart part;
  MmsHeader* header = part.addHeader(kMmsHeaderNameContentDisposition, "Attachment;filename=a.jpg", false);
  ASSERT_NE(header, nullptr);
  MmsPduEncoder oldForm;
  ASSERT_TRUE(header->encode(oldForm));
  // 0x08 counts the rest: 0x81 for Attachment, 0x86 for filename and six bytes of a.jpg with its
  // zero.
  const Bytes value = {0x08, 0x81, 0x86, 'a', '.', 'j', 'p', 'g', 0x00};
  Bytes expected = {0xAE};
  expected.insert(expected.end(), value.begin(), value.end());
  EXPECT_EQ(oldForm.fBytes, expected);

  messaging::testing::MmsLogCapture log;
  setMmsVersion("MMS 1.4");
  EXPECT_EQ(log.lines(), (Lines{{1, "Old Version: [MMS 1.2], new version: [MMS 1.4]"},
                                {1, "Version now: [MMS 1.4]"},
                                {1, "Using 0x45 for kMmsHeaderNameContentDisposition"}}));
  MmsPduEncoder newForm;
  // The header was added under 1.2 and isn't rebuilt. It is encoded with the code in force at this
  // moment, so only the first byte differs.
  ASSERT_TRUE(header->encode(newForm));
  expected[0] = 0xC5;
  EXPECT_EQ(newForm.fBytes, expected);
  EXPECT_EQ(mmsPartHeaderRegistry().findByName(kMmsHeaderNameContentDisposition)->fCode, 0x45);

  log.clear();
  // Setting the version already in force does nothing and logs nothing.
  setMmsVersion("MMS 1.4");
  EXPECT_TRUE(log.lines().empty());

  // Both codes read the binary form back.
  for (uint8_t code : {uint8_t{0x2E}, uint8_t{0x45}}) {
    // Decoding goes into a new instance, because the prototype belongs to the registry entry and
    // is shared.
    std::unique_ptr<MmsBinaryHeader> read = mmsPartHeaderRegistry().findByCode(code)->fPrototype->newInstance();
    // The decoder starts at the value; the header's code has already been used to choose the
    // entry.
    MmsPduDecoder d(value.data(), value.size());
    ASSERT_TRUE(read->decode(d)) << int(code);
    EXPECT_TRUE(d.atEnd());
    std::string text;
    ASSERT_TRUE(read->getValueString(text));
    EXPECT_EQ(text, "Attachment;filename=a.jpg") << int(code);
  }
  // The new code's text form.
  std::unique_ptr<MmsBinaryHeader> textual = mmsPartHeaderRegistry().findByCode(0x45)->fPrototype->newInstance();
  // The lower-case "inline" comes back as "Inline": the word is recognised and printed in its own
  // spelling, not kept as it was read.
  const Bytes t = {'i', 'n', 'l', 'i', 'n', 'e', ';', 'n', 'a', 'm', 'e', '=', 'b', 0x00};
  MmsPduDecoder d(t.data(), t.size());
  ASSERT_TRUE(textual->decode(d));
  std::string s;
  textual->getValueString(s);
  EXPECT_EQ(s, "Inline;name=b");
  std::unique_ptr<MmsBinaryHeader> old = mmsPartHeaderRegistry().findByCode(0x2E)->fPrototype->newInstance();
  MmsPduDecoder d2(t.data(), t.size());
  EXPECT_FALSE(old->decode(d2)) << "the old code has no text form";

  log.clear();
  setMmsVersion("MMS 1.2");
  EXPECT_TRUE(log.contains("Using 0x2E for kMmsHeaderNameContentDisposition"));
}

TEST_F(Disposition, BadBinaryValuesFail) {
  // In turn: a length of 9 with four bytes behind it, a length of zero, a parameter code with
  // nothing after it, and no bytes at all. Code 0x45 also knows a text form, and that mustn't
  // rescue any of them.
  const Bytes cases[] = {{0x09, 0x81, 0x86, 'a', 0x00}, {0x00}, {0x02, 0x81, 0x82}, {}};
  for (const Bytes& b : cases) {
    std::unique_ptr<MmsBinaryHeader> read = mmsPartHeaderRegistry().findByCode(0x45)->fPrototype->newInstance();
    MmsPduDecoder d(b.data(), b.size());
    EXPECT_FALSE(read->decode(d)) << b.size();
  }
}

TEST(MmsMimePart, DataAndDump) {
  const std::string body(200, 'x');
  MmsMimePart longText(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
  EXPECT_EQ(longText.getDataLength(), 200u);
  // The extra zero isn't part of the length. It lets the data be read as a C string, as is done
  // with "four" below.
  EXPECT_EQ(longText.getData()[200], 0) << "one NUL after the data";
  messaging::testing::MmsLogCapture log;
  longText.dump(2, false);
  EXPECT_EQ(log.lines(), (Lines{{2, "Content-Type: text/plain"}}));

  log.clear();
  MmsMimePart image(reinterpret_cast<const uint8_t*>("abc"), 3, "image/jpeg");
  image.dump(2, false);
  EXPECT_EQ(log.lines(), (Lines{{2, "Content-Type: image/jpeg"}}));

  log.clear();
  MmsMimePart shortText(reinterpret_cast<const uint8_t*>("hello"), 5, "text/plain;charset=utf-8");
  // With the second argument true the header's line also names its type in brackets. This short
  // utf-8 text is the one part here whose body is printed.
  shortText.dump(1, true);
  EXPECT_EQ(log.lines(), (Lines{{1, "Content-Type: [content-type] text/plain;charset=utf-8"}, {1, "\tBody: hello"}}));

  log.clear();
  MmsMimePart latin(reinterpret_cast<const uint8_t*>("hello"), 5, "text/plain;charset=iso-8859-1");
  latin.dump(1, false);
  EXPECT_EQ(log.lines().size(), 1u) << "no body line in another charset";

  log.clear();
  // A null type makes a part without a Content-Type header, and the dump says so in place of the
  // header line.
  MmsMimePart bare(reinterpret_cast<const uint8_t*>("hi"), 2, nullptr);
  bare.dump(2, false);
  EXPECT_EQ(log.lines(), (Lines{{2, "\t** no Content-Type header"}}));

  bare.setData(reinterpret_cast<const uint8_t*>("four"), 4);
  EXPECT_EQ(bare.getDataLength(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bare.getData())), "four");
  MmsMimePart copy(shortText);
  EXPECT_EQ(copy.getDataLength(), 5u);
  // The copy owns a separate header object, so changing or destroying one part leaves the other's
  // header alone.
  EXPECT_NE(copy.getContentTypeHeader(), shortText.getContentTypeHeader());
  EXPECT_EQ(copy.getContentType()->fParameters.getHeaderCount(), 0u) << "a copied Content-Type holds the media";
}

TEST(MmsMimePart, ContentTypeAccessorsAndThePartRegistry) {
  MmsMimePart part;
  EXPECT_EQ(part.getContentType(), nullptr);
  std::unique_ptr<MmsContentType> none;
  // A null type is refused, and the part stays without a Content-Type.
  EXPECT_FALSE(part.setContentType(none));
  auto type = MmsContentType::createFromString("image/png");
  // The pointer is passed by reference and emptied on success; the part owns the type from then
  // on.
  EXPECT_TRUE(part.setContentType(type));
  EXPECT_EQ(type, nullptr) << "taken over";
  EXPECT_TRUE(part.setContentType("image/gif"));
  EXPECT_EQ(part.getHeaderCount(), 1u) << "replaced";
  // The header points to the one shared Content-Type entry, which is kept apart from the part
  // registry; that is why the name lookup below finds nothing.
  EXPECT_EQ(part.getContentTypeHeader()->fField, &mmsContentTypeEntry());
  MmsPduEncoder e;
  ASSERT_TRUE(part.getContentTypeHeader()->encode(e));
  // 0x84 is the Content-Type header's own code, and 0x9D stands for image/gif.
  EXPECT_EQ(e.fBytes, (Bytes{0x84, 0x9D}));

  const MmsHeaderRegistry& r = mmsPartHeaderRegistry();
  EXPECT_EQ(r.findByName("Content-Type"), nullptr);
  struct Row {
    uint8_t code;
    const char* name;
    const char* type;
  };
  // Content-Disposition has a row for each of its codes. Both can be looked up by code whatever
  // the version, which affects only the lookup by name.
  const Row rows[] = {{0x01, "Accept-Charset", "integer"},
                      {0x0E, "Content-Location", "text-string"},
                      {0x12, "Date", "integer"},
                      {0x1C, "Location", "text-string"},
                      {0x2E, "Content-Disposition", "content-disposition"},
                      {0x30, "X-Wap-Content-URI", "encoded-string"},
                      {0x40, "Content-ID", "quoted-string"},
                      {0x45, "Content-Disposition", "content-disposition"}};
  for (const Row& row : rows) {
    const MmsFieldInfo* entry = r.findByCode(row.code);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->fName, row.name);
    EXPECT_STREQ(entry->fPrototype->getTypeName(), row.type) << row.name;
    // The prototype has to point back to its own entry, or a header made from it would lose its
    // link to the name and code.
    EXPECT_EQ(entry->fPrototype->fField, entry);
  }
  MmsContentTypeHeader loose;
  std::string text;
  loose.getValueString(text);
  // A header that holds no type still prints as the wildcard, but it has nothing to write and
  // encoding fails.
  EXPECT_EQ(text, "*/*");
  MmsPduEncoder nothing;
  EXPECT_FALSE(loose.encodeValue(nothing));
}

}  // namespace
