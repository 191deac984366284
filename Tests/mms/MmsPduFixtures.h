#pragma once
// Hand-built MMS PDUs and WAP pushes shared by the codec tests, the fuzz replay and the
// benchmark.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mms/MmsPduEncoder.h"

namespace mmstest {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);  // insert() draws false bounds warnings from g++ 12
}
inline void append(Bytes& out, const std::string& text, bool nul = true) {
  out.insert(out.end(), text.begin(), text.end());
  if (nul) out.push_back(0);
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void appendUintvar(Bytes& out, uint32_t v) {
  MmsPduEncoder e;
  e.writeUintvar(v);
  append(out, e.fBytes);
}

// HeadersLen, DataLen, the headers block (content type first) and the data.
inline Bytes entry(const Bytes& headers, const Bytes& data) {
  Bytes out;
  appendUintvar(out, static_cast<uint32_t>(headers.size()));
  appendUintvar(out, static_cast<uint32_t>(data.size()));
  append(out, headers);
  append(out, data);
  return out;
}

// M-Notification.ind: transaction id T1, MMS 1.2, personal, 3000 bytes, expiry 86400 s from now.
inline Bytes notification() {
  Bytes out = {0x8C, 0x82, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x0B, 0xB8,
               0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x83};
  append(out, "http://mmsc/x");
  return out;
}

// A WSP Push of `pdu` with the content type application/vnd.wap.mms-message and an app id.
inline Bytes wapPush(const Bytes& pdu) {
  Bytes out(6 + pdu.size());
  const uint8_t head[] = {0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84};
  std::copy(std::begin(head), std::end(head), out.begin());
  std::copy(pdu.begin(), pdu.end(), out.begin() + 6);
  return out;
}

// The headers of an m-retrieve-conf, up to its Content-Type.
inline Bytes retrieveHeaders() {
  return {0x8C, 0x84, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x85, 0x04, 0x5F, 0x5E, 0x10, 0x00, 0x8A, 0x80};
}

// An m-retrieve-conf as the encoder writes it: multipart/related (type SMIL, start <smil>), a
// SMIL part with its Content-ID, two US-ASCII text parts and one JPEG per entry of
// `imageSizes`.
inline Bytes retrieveConf(const std::vector<size_t>& imageSizes) {
  Bytes out = retrieveHeaders();
  append(out, {0x84, 0x1B, 0xB3, 0x89});
  append(out, "application/smil");
  append(out, {0x8A});
  append(out, "<smil>");
  appendUintvar(out, static_cast<uint32_t>(3 + imageSizes.size()));

  Bytes smilHeaders;
  append(smilHeaders, "application/smil");
  append(smilHeaders, {0xC0, '"'});
  append(smilHeaders, "<smil>");
  Bytes smil;
  append(smil, "<smil><body><par><text src=\"t1.txt\"/><img src=\"i0.jpg\"/></par></body></smil>", false);
  append(out, entry(smilHeaders, smil));

  for (const char* name : {"t1.txt", "t2.txt"}) {
    Bytes headers = {0x03, 0x83, 0x81, 0x83, 0x8E};
    append(headers, name);
    std::string words = "Hello from ";
    words += name;
    Bytes text;
    append(text, words, false);
    append(out, entry(headers, text));
  }
  for (size_t i = 0; i < imageSizes.size(); ++i) {
    Bytes headers = {0x9E, 0x8E};
    std::string name = "i";
    name += std::to_string(i);
    name += ".jpg";
    append(headers, name);
    Bytes image(imageSizes[i]);
    for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k * 7 + i);
    append(out, entry(headers, image));
  }
  return out;
}

// A multipart/mixed message whose one part claims more data than there is.
inline Bytes badDataLength() {
  Bytes out = retrieveHeaders();
  append(out, {0x84, 0xA3, 0x01, 0x01, 0x20, 0x83, 'a', 'b'});
  return out;
}

// The content type of the one part (20 bytes: Value-length, text/plain, a name) is longer than
// its HeadersLen of 1.
inline Bytes contentTypeBeyondHeadersLength() {
  Bytes out = retrieveHeaders();
  append(out, {0x84, 0xA3, 0x01, 0x01, 0x02, 0x13, 0x83, 0x85});
  append(out, "abcdefghijklmnop");
  append(out, {'x', 'y'});
  return out;
}

// multipart/alternative parts nested `levels` deep around one text part.
inline Bytes nestedAlternatives(int levels) {
  Bytes inner = entry({0x83}, {'d', 'e', 'e', 'p'});
  for (int i = 0; i < levels; ++i) {
    Bytes body;
    appendUintvar(body, 1);
    append(body, inner);
    inner = entry({0xA6}, body);
  }
  Bytes out = retrieveHeaders();
  append(out, {0x84, 0xA3, 0x01});
  append(out, inner);
  return out;
}

}  // namespace mmstest
