// Property lists. The binary form is read and written here, so that every value comes back
// exactly: strings and keys with NUL characters keep their whole length, UTF-16 strings (non-BMP
// characters included) become UTF-8, integers keep their sign up to 2^64-1 and dates their exact
// double. A UID or a null object has no counterpart among our values: it is left out of its
// container with a log line (a file whose root is one is refused). The XML form goes through
// libplist 2.2, whose public interface has gaps that this file closes without touching its
// internals:
// - integers are handed out as uint64 only, so -1 and 2^64-1 look alike; the node's own binary
//   form (8-byte signed or 16-byte unsigned integer) tells them apart;
// - dates go in and out as int32 seconds plus microseconds, which cannot hold dates beyond
//   1933-2069 and loses the sign of a negative fraction; the node's binary form holds the exact
//   double, and new date nodes are made from a one-object binary list for the same reason;
// - strings are handed out as C strings: their stored length shows a NUL inside, and keys are
//   checked for NUL character references before parsing;
// - its parser recurses without a bound, so input is checked for depth first.
// XML holds whole seconds and no NUL character: writing a date with a fraction or a text with a
// NUL as XML is refused, never cut. Nor does XML hold the other control characters below U+0020
// but tab, line feed and carriage return, or U+FFFE and U+FFFF: a text with one is refused the same
// way. libplist writes a carriage return raw, which any XML reader turns into a line feed, and
// -0.0 as "0.0"; the written text is mended so that a standard reader (plistlib, xmllint) reads
// the values we read: CR as "&#13;", -0.0 as "-0.0".

#include "Platform/Tessaline/TsPropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsFileIO.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsObjectInternal.h"
#include "Platform/Tessaline/TsUnicode.h"

namespace {

constexpr size_t kMaxInput = 64u << 20;
constexpr size_t kMaxDepth = 512;
constexpr uint64_t kMaxValues = 2000000;
constexpr char kBinaryMagic[] = "bplist0";

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

uint64_t readBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void putBE(std::string& out, uint64_t v, size_t n) {
  for (size_t i = n; i-- > 0;) out += static_cast<char>((v >> (i * 8)) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Input checks

// Where the markup at `i` ends, for what the library's parser passes over: comments, processing
// instructions, DOCTYPE (an internal subset runs to "]>") and CDATA sections, searched from the
// same offsets as the parser does. `i` itself when the markup is none of these; npos when it
// does not end.
size_t pastSkippedMarkup(std::string_view in, size_t i) {
  auto past = [&](std::string_view end, size_t from) {
    size_t at = in.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
  };
  if (in.compare(i, 2, "<?") == 0) return past("?>", i + 1);
  if (in.compare(i, 4, "<!--") == 0) return past("-->", i + 4);
  if (in.compare(i, 9, "<![CDATA[") == 0) return past("]]>", i + 9);
  if (in.compare(i, 9, "<!DOCTYPE") == 0) {
    size_t at = in.find_first_of("[>", i + 9);
    if (at == std::string_view::npos || in[at] == '>') return at == std::string_view::npos ? at : at + 1;
    return past("]>", at + 1);
  }
  return i;
}

// The '>' that ends the tag at `i`: like the parser, a double-quoted stretch hides a '>' or '/'.
size_t tagEnd(std::string_view in, size_t i) {
  for (size_t at = i + 1; at < in.size(); ++at) {
    if (in[at] == '"') {
      at = in.find('"', at + 1);
      if (at == std::string_view::npos) return at;
    } else if (in[at] == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

// A scan over the tags (the library's parser recurses without a bound and drops a key that has
// no value without saying so). It passes over exactly what the parser passes over, so text that
// only looks like a closing tag cannot lower the depth it counts.
bool checkXml(std::string_view in, std::string& error) {
  size_t depth = 0, values = 0;
  bool expectValue = false;  // just after </key>
  for (size_t i = 0; i + 1 < in.size(); ++i) {
    if (in[i] != '<') continue;
    if (const size_t skipped = pastSkippedMarkup(in, i); skipped != i) {
      if (skipped == std::string_view::npos) break;  // unterminated: the parser refuses it
      i = skipped - 1;
      continue;
    }
    if (in[i + 1] == '!') {
      error = "not a valid XML property list";  // markup the parser does not know
      return false;
    }
    const bool closing = in[i + 1] == '/';
    const size_t nameAt = i + (closing ? 2 : 1);
    auto isTag = [&](std::string_view tag) {
      if (in.compare(nameAt, tag.size(), tag) != 0) return false;
      size_t after = nameAt + tag.size();
      return after < in.size() && (in[after] == '>' || in[after] == '/' || in[after] == ' ' || in[after] == '\t' ||
                                   in[after] == '\n' || in[after] == '\r');
    };
    if (expectValue && (closing || isTag("key"))) {
      error = "a dictionary key has no value";
      return false;
    }
    expectValue = closing && isTag("key");
    const size_t end = tagEnd(in, i);
    if (end == std::string_view::npos) break;  // truncated: the parser refuses it
    const bool container = isTag("array") || isTag("dict");
    if (closing) {
      if (container && depth) --depth;
    } else {
      ++values;
      if (container && in[end - 1] != '/' && ++depth > kMaxDepth) {
        error = "nesting deeper than " + std::to_string(kMaxDepth);
        return false;
      }
    }
    i = end;
  }
  if (values > kMaxValues) {
    error = "more than " + std::to_string(kMaxValues) + " values";
    return false;
  }
  return true;
}

// Walks the object graph of a binary list: every offset and reference inside the file, no
// cycles, depth and the size of the expanded tree bounded.
bool checkBinary(std::string_view in, std::string& error) {
  const auto* b = reinterpret_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  if (size < 8 + 1 + 32) {
    error = "binary property list too short";
    return false;
  }
  const uint8_t* t = b + size - 32;
  const size_t offsetSize = t[6], refSize = t[7];
  const uint64_t count = readBE(t + 8, 8), top = readBE(t + 16, 8), tableAt = readBE(t + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      tableAt < 9 || tableAt > size - 32 || count > (size - 32 - tableAt) / offsetSize) {
    error = "binary property list trailer is inconsistent";
    return false;
  }
  auto offsetOf = [&](uint64_t index, uint64_t& off) {
    off = readBE(b + tableAt + index * offsetSize, offsetSize);
    return off >= 8 && off < tableAt;
  };
  // Children of object `index`: reads the marker and the reference list.
  auto children = [&](uint64_t index, std::vector<uint64_t>& refs) -> bool {
    refs.clear();
    uint64_t off;
    if (!offsetOf(index, off)) return false;
    const uint8_t marker = b[off];
    const uint8_t kind = marker >> 4;
    uint64_t n = marker & 0x0F;
    uint64_t at = off + 1;
    auto lengthField = [&]() -> bool {
      if (n != 0x0F) return true;
      if (at >= tableAt || (b[at] >> 4) != 0x1) return false;
      size_t bytes = size_t{1} << (b[at] & 0x0F);
      if (bytes > 8 || at + 1 + bytes > tableAt) return false;
      n = readBE(b + at + 1, bytes);
      at += 1 + bytes;
      return true;
    };
    switch (kind) {
      case 0x0: return marker == 0x00 || marker == 0x08 || marker == 0x09;
      case 0x1: return (size_t{1} << (marker & 0x0F)) <= 16 && off + 1 + (size_t{1} << (marker & 0x0F)) <= tableAt;
      case 0x2: return (size_t{1} << (marker & 0x0F)) <= 8 && off + 1 + (size_t{1} << (marker & 0x0F)) <= tableAt;
      case 0x3: return marker == 0x33 && off + 9 <= tableAt;
      case 0x4:
      case 0x5:
        return lengthField() && n <= tableAt - at;
      case 0x6:
        return lengthField() && n <= (tableAt - at) / 2;
      case 0x8: return (marker & 0x0F) < 8 && off + 2 + (marker & 0x0F) <= tableAt;
      case 0xA:
      case 0xD: {
        if (!lengthField()) return false;
        uint64_t total = kind == 0xD ? n * 2 : n;
        if (n > (tableAt - at) / refSize || total > (tableAt - at) / refSize) return false;
        for (uint64_t k = 0; k < total; ++k) {
          uint64_t r = readBE(b + at + k * refSize, refSize);
          if (r >= count) return false;
          refs.push_back(r);
        }
        return true;
      }
      default: return false;
    }
  };

  // Iterative depth-first walk with the expanded size of each object memoised.
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> state(count, kUnseen);
  std::vector<uint64_t> expanded(count, 0);
  struct Frame {
    uint64_t index;
    std::vector<uint64_t> refs;
    size_t next = 0;
    uint64_t total = 1;
  };
  std::vector<Frame> stack;
  auto open = [&](uint64_t index) -> bool {
    Frame f{index, {}};
    if (!children(index, f.refs)) {
      error = "binary property list object " + std::to_string(index) + " is malformed or out of bounds";
      return false;
    }
    state[index] = kOpen;
    stack.push_back(std::move(f));
    if (stack.size() > kMaxDepth) {
      error = "nesting deeper than " + std::to_string(kMaxDepth);
      return false;
    }
    return true;
  };
  if (!open(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.refs.size()) {
      uint64_t child = f.refs[f.next++];
      if (state[child] == kOpen) {
        error = "binary property list refers to itself";
        return false;
      }
      if (state[child] == kDone) {
        f.total += expanded[child];
      } else if (!open(child)) {
        return false;
      }
      if (stack.back().total > kMaxValues) {
        error = "more than " + std::to_string(kMaxValues) + " values";
        return false;
      }
      continue;
    }
    uint64_t index = f.index, total = f.total;
    stack.pop_back();
    state[index] = kDone;
    expanded[index] = total;
    if (total > kMaxValues) {
      error = "more than " + std::to_string(kMaxValues) + " values";
      return false;
    }
    if (!stack.empty()) stack.back().total += total;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Exact scalars through a node's own binary form

// The binary form of a one-node list: header, object, offset table, trailer.
std::string binaryOf(plist_t node) {
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(node, &bin, &len);
  std::string out;
  if (bin) out.assign(bin, len);
  free(bin);
  return out;
}

bool singleObject(const std::string& bin, const uint8_t*& object) {
  if (bin.size() < 8 + 1 + 32) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(bin.data());
  const uint8_t* t = b + bin.size() - 32;
  uint64_t tableAt = readBE(t + 24, 8), top = readBE(t + 16, 8);
  size_t offsetSize = t[6];
  if (offsetSize < 1 || offsetSize > 8 || tableAt + (top + 1) * offsetSize > bin.size() - 32) return false;
  uint64_t off = readBE(b + tableAt + top * offsetSize, offsetSize);
  if (off < 8 || off >= tableAt) return false;
  object = b + off;
  return true;
}

plist_t nodeFromSingleObject(const std::string& object) {
  std::string bin = "bplist00";
  bin += object;
  const size_t tableAt = bin.size();
  bin += static_cast<char>(8);  // offset of object 0
  bin.append(6, '\0');
  bin += static_cast<char>(1);  // offset size
  bin += static_cast<char>(1);  // reference size
  putBE(bin, 1, 8);             // objects
  putBE(bin, 0, 8);             // top object
  putBE(bin, tableAt, 8);
  plist_t node = nullptr;
  plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &node);
  return node;
}

plist_t newDateNode(double at) {
  uint64_t bits;
  std::memcpy(&bits, &at, sizeof bits);
  std::string obj(1, static_cast<char>(0x33));
  putBE(obj, bits, 8);
  return nodeFromSingleObject(obj);
}

plist_t newUnsignedNode(uint64_t v) {
  std::string obj(1, static_cast<char>(0x14));  // 16-byte integer: the unsigned form
  putBE(obj, 0, 8);
  putBE(obj, v, 8);
  return nodeFromSingleObject(obj);
}

bool dateOf(plist_t node, double& at) {
  const uint8_t* o;
  std::string bin = binaryOf(node);
  if (!singleObject(bin, o) || o[0] != 0x33) return false;
  uint64_t bits = readBE(o + 1, 8);
  std::memcpy(&at, &bits, sizeof at);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The binary form, read (after checkBinary vouched for every offset, reference, length, the
// depth and the expanded size) and written

struct BinaryReader {
  const uint8_t* b;
  size_t offsetSize, refSize;
  uint64_t tableAt;
  TsPropertyListMutability mutability;
  std::string error;
  // Keyed archives: a UID is read as {"CF$UID": n} instead of being left out.
  bool keepUids = false;

  static constexpr uint8_t kLeftOut = 1;  // a value without a counterpart, left out

  uint64_t offsetOf(uint64_t index) const { return readBE(b + tableAt + index * offsetSize, offsetSize); }

  // The object's length field: the low nibble, or the integer object after it.
  uint64_t length(uint64_t off, uint64_t& at) const {
    uint64_t n = b[off] & 0x0F;
    at = off + 1;
    if (n == 0x0F) {
      const size_t bytes = size_t{1} << (b[at] & 0x0F);
      n = readBE(b + at + 1, bytes);
      at += 1 + bytes;
    }
    return n;
  }

  bool utf16(const uint8_t* p, uint64_t units, std::string& out) {
    out.reserve(units);
    for (uint64_t i = 0; i < units; ++i) {
      uint32_t cp = (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
        const uint32_t low = (uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        error = "a string holds an unpaired UTF-16 surrogate";
        return false;
      }
      ts::unicode::append(out, cp);
    }
    return true;
  }

  // A string object (ASCII or UTF-16) as UTF-8, NUL characters included; false when not one.
  bool text(uint64_t index, std::string& out) {
    const uint64_t off = offsetOf(index);
    const uint8_t kind = b[off] >> 4;
    uint64_t at;
    const uint64_t n = length(off, at);
    if (kind == 0x5) {
      out.assign(reinterpret_cast<const char*>(b + at), n);
      for (unsigned char c : out) {
        if (c >= 0x80) {
          error = "an ASCII string holds a byte above 127";
          return false;
        }
      }
      return true;
    }
    if (kind == 0x6) return utf16(b + at, n, out);
    error = "a dictionary key is not a string";
    return false;
  }

  // Where a value sits, spelt out only for a log line: its container's place and its key or index.
  struct Place {
    const Place* parent;
    const std::string* key;  // null: an array element
    uint64_t index;
    std::string text() const {
      std::string out = parent ? parent->text() : std::string();
      if (!parent) return out;
      return key ? out + "/" + *key : out + "[" + std::to_string(index) + "]";
    }
  };

  // The value of object `index`; null with `error` set, or null with `leftOut` for a UID or a
  // null object.
  TsTypeRef value(uint64_t index, const Place& where, bool& leftOut) {
    leftOut = false;
    const uint64_t off = offsetOf(index);
    const uint8_t marker = b[off];
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return TsBooleanGet(marker == 0x09);
        return leaveOut("a null", where, leftOut);
      case 0x1: {
        const size_t bytes = size_t{1} << (marker & 0x0F);
        if (bytes == 16) {
          const uint64_t high = readBE(b + off + 1, 8), low = readBE(b + off + 9, 8);
          if (high == 0) return TsNumberCreateUInt64(low);
          if (high == UINT64_MAX && (low >> 63)) return TsNumberCreateInt64(static_cast<int64_t>(low));
          error = "an integer wider than 64 bits";
          return nullptr;
        }
        // 1, 2 and 4 bytes are unsigned, 8 bytes signed.
        return TsNumberCreateInt64(static_cast<int64_t>(readBE(b + off + 1, bytes)));
      }
      case 0x2: {
        const size_t bytes = size_t{1} << (marker & 0x0F);
        const uint64_t bits = readBE(b + off + 1, bytes);
        if (bytes == 4) {
          float f;
          const uint32_t narrow = static_cast<uint32_t>(bits);
          std::memcpy(&f, &narrow, sizeof f);
          return TsNumberCreateDouble(f);
        }
        if (bytes != 8) {
          error = "a real number of " + std::to_string(bytes) + " bytes";
          return nullptr;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return TsNumberCreateDouble(d);
      }
      case 0x3: {
        const uint64_t bits = readBE(b + off + 1, 8);
        double at;
        std::memcpy(&at, &bits, sizeof at);
        return TsDateCreate(at);
      }
      case 0x4: {
        uint64_t at;
        const uint64_t n = length(off, at);
        if (mutability == kTsPropertyListMutableContainersAndLeaves) {
          TsMutableDataRef m = TsDataCreateMutable();
          TsDataAppendBytes(m, b + at, static_cast<size_t>(n));
          return m;
        }
        return TsDataCreate(b + at, static_cast<size_t>(n));
      }
      case 0x5:
      case 0x6: {
        std::string t;
        if (!text(index, t)) return nullptr;
        TsStringRef str = TsStringCreateWithStdString(t);
        if (!str) error = "a string is not valid Unicode";
        return str;
      }
      case 0x8: {
        if (!keepUids) return leaveOut("a UID", where, leftOut);
        auto* uid = new TsDictionary(false);
        TsStringRef k = TsStringCreateWithStdString(ts::kKeyedArchiveUidKey);
        uid->fEntries.emplace(k, TsNumberCreateUInt64(readBE(b + off + 1, (marker & 0x0F) + 1u)));
        return uid;
      }
      case 0xA: {
        uint64_t at;
        const uint64_t n = length(off, at);
        auto* a = new TsArray(mutability != kTsPropertyListImmutable);
        a->fValues.reserve(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
          bool skipped;
          TsTypeRef v = value(readBE(b + at + i * refSize, refSize), Place{&where, nullptr, i}, skipped);
          if (skipped) continue;
          if (!v) {
            TsRelease(a);
            return nullptr;
          }
          a->fValues.push_back(v);
        }
        return a;
      }
      case 0xD: {
        uint64_t at;
        const uint64_t n = length(off, at);
        auto* d = new TsDictionary(mutability != kTsPropertyListImmutable);
        for (uint64_t i = 0; i < n; ++i) {
          std::string key;
          if (!text(readBE(b + at + i * refSize, refSize), key)) {
            TsRelease(d);
            return nullptr;
          }
          TsStringRef k = TsStringCreateWithStdString(key);
          if (!k) {
            error = "a dictionary key is not valid Unicode";
            TsRelease(d);
            return nullptr;
          }
          bool skipped;
          TsTypeRef v = value(readBE(b + at + (n + i) * refSize, refSize), Place{&where, &key, 0}, skipped);
          if (!v) {
            TsRelease(k);
            if (skipped) continue;
            TsRelease(d);
            return nullptr;
          }
          auto [pos, inserted] = d->fEntries.emplace(k, v);  // the dictionary takes both retains
          if (!inserted) {
            TsRelease(k);
            TsRelease(v);
          }
        }
        return d;
      }
      default:
        error = "unsupported binary object marker " + std::to_string(marker);
        return nullptr;
    }
  }

  TsTypeRef leaveOut(const char* what, const Place& where, bool& leftOut) {
    leftOut = true;
    std::string shown = where.text();
    for (char& c : shown) {
      if (c == '\0') c = '.';
    }
    ts::logf(ts::kLogWarning, "Property list: %s value at '%s' has no counterpart and is left out", what,
             shown.empty() ? "/" : shown.c_str());
    return nullptr;
  }
};

TsTypeRef readBinary(std::string_view in, TsPropertyListMutability mutability, std::string& error,
                     bool keepUids = false) {
  const auto* b = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* t = b + in.size() - 32;
  BinaryReader reader{b, t[6], t[7], readBE(t + 24, 8), mutability, {}, keepUids};
  bool leftOut = false;
  TsTypeRef out = reader.value(readBE(t + 16, 8), BinaryReader::Place{nullptr, nullptr, 0}, leftOut);
  if (!out) error = leftOut ? "the root value has no counterpart" : reader.error;
  return out;
}

size_t bytesFor(uint64_t v) {
  if (v < (uint64_t{1} << 8)) return 1;
  if (v < (uint64_t{1} << 16)) return 2;
  if (v < (uint64_t{1} << 32)) return 4;
  return 8;
}

// Counts the objects of a binary list of `v` (each key counts one) and checks that it holds only
// property-list values nested at most kMaxDepth deep (so also that no container holds itself).
bool countValues(TsTypeRef v, size_t depth, uint64_t& n, std::string& error) {
  if (depth > kMaxDepth) {
    error = "nesting deeper than " + std::to_string(kMaxDepth) + " (or a container holds itself)";
    return false;
  }
  ++n;
  switch (TsGetTypeID(v)) {
    case kTsTypeIDString:
    case kTsTypeIDNumber:
    case kTsTypeIDBoolean:
    case kTsTypeIDData:
    case kTsTypeIDDate:
      return true;
    case kTsTypeIDArray:
      for (TsTypeRef e : static_cast<TsArrayRef>(v)->fValues) {
        if (!countValues(e, depth + 1, n, error)) return false;
      }
      return true;
    case kTsTypeIDDictionary:
      for (auto& [k, e] : static_cast<TsDictionaryRef>(v)->fEntries) {
        ++n;  // the key
        if (!countValues(e, depth + 1, n, error)) return false;
      }
      return true;
    default:
      error = std::string("a ") + TsTypeIDName(TsGetTypeID(v)) + " is not a property-list value";
      return false;
  }
}

// Objects are numbered depth first, a container before its members; the references of a
// container are filled in once its members are numbered.
struct BinaryWriter {
  std::string objects;  // the object bytes, after the 8-byte header
  std::vector<uint64_t> offsets;
  std::string error;
  size_t refSize = 0;

  void lengthMarker(uint8_t kind, uint64_t n) {
    if (n < 15) {
      objects += static_cast<char>((kind << 4) | n);
      return;
    }
    objects += static_cast<char>((kind << 4) | 0x0F);
    const size_t bytes = bytesFor(n);
    objects += static_cast<char>(0x10 | (bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3));
    putBE(objects, n, bytes);
  }

  uint64_t begin() {
    offsets.push_back(8 + objects.size());
    return offsets.size() - 1;
  }

  void text(const std::string& s) {
    begin();
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
      lengthMarker(0x5, s.size());
      objects += s;
      return;
    }
    std::string units;
    size_t i = 0;
    uint32_t cp = 0;
    while (i < s.size() && ts::unicode::decodeOne(s, i, cp)) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        putBE(units, 0xD800 + (cp >> 10), 2);
        putBE(units, 0xDC00 + (cp & 0x3FF), 2);
      } else {
        putBE(units, cp, 2);
      }
    }
    lengthMarker(0x6, units.size() / 2);
    objects += units;
  }

  // Writes `v` and its members.
  uint64_t write(TsTypeRef v) {
    switch (TsGetTypeID(v)) {
      case kTsTypeIDString: {
        const uint64_t index = offsets.size();
        text(static_cast<TsStringRef>(v)->fText);
        return index;
      }
      case kTsTypeIDNumber: {
        const uint64_t index = begin();
        auto n = static_cast<TsNumberRef>(v);
        if (n->fKind == TsNumber::Kind::kReal) {
          uint64_t bits;
          std::memcpy(&bits, &n->fValue.d, sizeof bits);
          objects += static_cast<char>(0x23);
          putBE(objects, bits, 8);
        } else if (n->fKind == TsNumber::Kind::kUInt && (n->fValue.u >> 63)) {
          objects += static_cast<char>(0x14);  // 16 bytes: the unsigned form
          putBE(objects, 0, 8);
          putBE(objects, n->fValue.u, 8);
        } else {
          const int64_t i = n->fKind == TsNumber::Kind::kInt ? n->fValue.i : static_cast<int64_t>(n->fValue.u);
          const size_t bytes = i < 0 ? 8 : bytesFor(static_cast<uint64_t>(i));
          objects += static_cast<char>(0x10 | (bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3));
          putBE(objects, static_cast<uint64_t>(i), bytes);
        }
        return index;
      }
      case kTsTypeIDBoolean: {
        const uint64_t index = begin();
        objects += static_cast<char>(TsBooleanGetValue(static_cast<TsBooleanRef>(v)) ? 0x09 : 0x08);
        return index;
      }
      case kTsTypeIDData: {
        const uint64_t index = begin();
        auto d = static_cast<TsDataRef>(v);
        lengthMarker(0x4, d->fBytes.size());
        objects.append(reinterpret_cast<const char*>(d->fBytes.data()), d->fBytes.size());
        return index;
      }
      case kTsTypeIDDate: {
        const uint64_t index = begin();
        uint64_t bits;
        const double at = static_cast<TsDateRef>(v)->fAt;
        std::memcpy(&bits, &at, sizeof bits);
        objects += static_cast<char>(0x33);
        putBE(objects, bits, 8);
        return index;
      }
      case kTsTypeIDArray: {
        const uint64_t index = begin();
        const auto& values = static_cast<TsArrayRef>(v)->fValues;
        lengthMarker(0xA, values.size());
        const size_t refsAt = objects.size();
        objects.append(values.size() * refSize, '\0');
        std::vector<uint64_t> refs;
        for (TsTypeRef e : values) refs.push_back(write(e));
        fill(refsAt, refs);
        return index;
      }
      case kTsTypeIDDictionary: {
        const uint64_t index = begin();
        const auto& entries = static_cast<TsDictionaryRef>(v)->fEntries;
        lengthMarker(0xD, entries.size());
        const size_t refsAt = objects.size();
        objects.append(entries.size() * 2 * refSize, '\0');
        std::vector<uint64_t> keys, values;
        for (auto& [k, e] : entries) {
          keys.push_back(offsets.size());
          text(k->fText);
          values.push_back(write(e));
        }
        keys.insert(keys.end(), values.begin(), values.end());
        fill(refsAt, keys);
        return index;
      }
      default:
        return 0;  // count() refused it before
    }
  }

  void fill(size_t at, const std::vector<uint64_t>& refs) {
    for (uint64_t r : refs) {
      for (size_t i = refSize; i-- > 0;) objects[at++] = static_cast<char>((r >> (i * 8)) & 0xFF);
    }
  }
};

bool writeBinary(TsTypeRef root, std::string& out, std::string& error) {
  uint64_t n = 0;
  if (!countValues(root, 0, n, error)) return false;
  BinaryWriter w;
  w.refSize = bytesFor(n);
  w.offsets.reserve(static_cast<size_t>(n));
  w.write(root);
  out = "bplist00";
  out += w.objects;
  const uint64_t tableAt = out.size();
  const size_t offsetSize = bytesFor(tableAt);
  for (uint64_t off : w.offsets) putBE(out, off, offsetSize);
  out.append(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(w.refSize);
  putBE(out, w.offsets.size(), 8);
  putBE(out, 0, 8);
  putBE(out, tableAt, 8);
  return true;
}

// XML holds no NUL character; libplist would decode a reference to one and cut the key there.
bool checkXmlHasNoNulReference(std::string_view in, std::string& error) {
  for (size_t at = in.find("&#"); at != std::string_view::npos; at = in.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < in.size() && (in[i] == 'x' || in[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    while (i < in.size() && in[i] == '0') ++i;
    if (i > digits && i < in.size() && in[i] == ';') {
      error = "a reference to the NUL character";
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// libplist nodes to our values

struct Reader {
  TsPropertyListMutability mutability;
  std::string error;

  TsTypeRef value(plist_t node, size_t depth) {
    if (!node) {
      error = "a dictionary key has no value";
      return nullptr;
    }
    if (depth > kMaxDepth) {
      error = "nesting deeper than " + std::to_string(kMaxDepth);
      return nullptr;
    }
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return TsBooleanGet(v != 0);
      }
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v >> 63) {
          const uint8_t* o;
          std::string bin = binaryOf(node);
          if (!singleObject(bin, o)) {
            error = "cannot read an integer";
            return nullptr;
          }
          if (o[0] == 0x14) return TsNumberCreateUInt64(v);
        }
        return TsNumberCreateInt64(static_cast<int64_t>(v));
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return TsNumberCreateDouble(d);
      }
      case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        TsStringRef str = TsStringCreateWithStdString(s ? std::string_view(s, static_cast<size_t>(length)) : "");
        if (!str) error = "a string is not valid UTF-8";
        return str;
      }
      case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        TsTypeRef out;
        if (mutability == kTsPropertyListMutableContainersAndLeaves) {
          TsMutableDataRef m = TsDataCreateMutable();
          TsDataAppendBytes(m, d, static_cast<size_t>(len));
          out = m;
        } else {
          out = TsDataCreate(d, static_cast<size_t>(len));
        }
        free(d);
        return out;
      }
      case PLIST_DATE: {
        double at = 0;
        if (!dateOf(node, at)) {
          error = "cannot read a date";
          return nullptr;
        }
        return TsDateCreate(at);
      }
      case PLIST_ARRAY: {
        auto* a = new TsArray(mutability != kTsPropertyListImmutable);
        uint32_t n = plist_array_get_size(node);
        a->fValues.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
          plist_t item = plist_array_get_item(node, i);
          if (leftOut(item, "[" + std::to_string(i) + "]")) continue;
          TsTypeRef v = value(item, depth + 1);
          if (!v) {
            TsRelease(a);
            return nullptr;
          }
          a->fValues.push_back(v);
        }
        return a;
      }
      case PLIST_DICT: {
        auto* d = new TsDictionary(mutability != kTsPropertyListImmutable);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (true) {
          char* key = nullptr;
          plist_t item = nullptr;
          plist_dict_next_item(node, it, &key, &item);
          if (!key) break;
          if (leftOut(item, std::string("/") + key)) {
            free(key);
            continue;
          }
          TsStringRef k = TsStringCreateWithCString(key);
          free(key);
          if (!k) {
            error = "a dictionary key is not valid UTF-8";
            free(it);
            TsRelease(d);
            return nullptr;
          }
          TsTypeRef v = value(item, depth + 1);
          if (!v) {
            TsRelease(k);
            free(it);
            TsRelease(d);
            return nullptr;
          }
          auto [at, inserted] = d->fEntries.emplace(k, v);  // the dictionary takes both retains
          if (!inserted) {
            TsRelease(k);
            TsRelease(v);
          }
        }
        free(it);
        return d;
      }
      case PLIST_UID:
        error = "the root value is a UID, which has no counterpart";
        return nullptr;
      default:
        error = std::string("unsupported value of type ") + std::to_string(plist_get_node_type(node));
        return nullptr;
    }
  }

  // A UID (libplist's reading of a "CF$UID" dictionary) has no counterpart: left out with a line.
  static bool leftOut(plist_t item, const std::string& where) {
    if (!item || plist_get_node_type(item) != PLIST_UID) return false;
    ts::logf(ts::kLogWarning, "Property list: a UID value at '%s' has no counterpart and is left out", where.c_str());
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Our values to libplist nodes

// The first character of `text` that XML 1.0 cannot hold, even as a reference, as "U+XXXX"; empty
// when there is none. NUL is told apart by its callers with their own texts.
std::string nonXmlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    const bool nonCharacter = c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                              (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
    if (control || nonCharacter) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", control ? c : 0xFFFE + (static_cast<unsigned char>(text[i + 2]) & 1));
      return name;
    }
  }
  return {};
}

struct Writer {
  std::string error;
  std::vector<bool> negativeZero;  // for each real number in document order: is it -0.0

  plist_t node(TsTypeRef v, size_t depth) {
    if (depth > kMaxDepth) {
      error = "nesting deeper than " + std::to_string(kMaxDepth) + " (or a container holds itself)";
      return nullptr;
    }
    switch (TsGetTypeID(v)) {
      case kTsTypeIDString: {
        const std::string& s = static_cast<TsStringRef>(v)->fText;
        if (s.find('\0') != std::string::npos) {
          error = "a string holds a NUL character";
          return nullptr;
        }
        if (const std::string bad = nonXmlCharacter(s); !bad.empty()) {
          error = "a string holds " + bad + ", which XML cannot hold";
          return nullptr;
        }
        return plist_new_string(s.c_str());
      }
      case kTsTypeIDNumber: {
        auto n = static_cast<TsNumberRef>(v);
        switch (n->fKind) {
          case TsNumber::Kind::kInt: return plist_new_uint(static_cast<uint64_t>(n->fValue.i));
          case TsNumber::Kind::kUInt: return newUnsignedNode(n->fValue.u);
          case TsNumber::Kind::kReal:
            negativeZero.push_back(n->fValue.d == 0 && std::signbit(n->fValue.d));
            return plist_new_real(n->fValue.d);
        }
        return nullptr;
      }
      case kTsTypeIDBoolean: return plist_new_bool(TsBooleanGetValue(static_cast<TsBooleanRef>(v)) ? 1 : 0);
      case kTsTypeIDData: {
        auto d = static_cast<TsDataRef>(v);
        return plist_new_data(reinterpret_cast<const char*>(d->fBytes.data()), d->fBytes.size());
      }
      case kTsTypeIDDate: {
        const double at = static_cast<TsDateRef>(v)->fAt;
        if (std::floor(at) != at) {
          error = "a date with a fraction of a second has no XML form";
          return nullptr;
        }
        return newDateNode(at);
      }
      case kTsTypeIDArray: {
        plist_t a = plist_new_array();
        for (TsTypeRef e : static_cast<TsArrayRef>(v)->fValues) {
          plist_t c = node(e, depth + 1);
          if (!c) {
            plist_free(a);
            return nullptr;
          }
          plist_array_append_item(a, c);
        }
        return a;
      }
      case kTsTypeIDDictionary: {
        plist_t d = plist_new_dict();
        for (auto& [k, e] : static_cast<TsDictionaryRef>(v)->fEntries) {
          if (k->fText.find('\0') != std::string::npos) {
            error = "a dictionary key holds a NUL character";
            plist_free(d);
            return nullptr;
          }
          if (const std::string bad = nonXmlCharacter(k->fText); !bad.empty()) {
            error = "a dictionary key holds " + bad + ", which XML cannot hold";
            plist_free(d);
            return nullptr;
          }
          plist_t c = node(e, depth + 1);
          if (!c) {
            plist_free(d);
            return nullptr;
          }
          plist_dict_set_item(d, k->fText.c_str(), c);
        }
        return d;
      }
      default:
        error = std::string("a ") + TsTypeIDName(TsGetTypeID(v)) + " is not a property-list value";
        return nullptr;
    }
  }
};

// libplist's XML text with what it writes otherwise than a standard reader would read it mended:
// a carriage return (only strings and keys hold one: the markup uses tabs and line feeds) becomes
// "&#13;", and each real number that is -0.0 is written with its sign ("<real>" appears nowhere
// else, since strings and keys have "<" escaped).
std::string mendXml(std::string_view xml, const std::vector<bool>& negativeZero) {
  const bool anyNegativeZero = std::find(negativeZero.begin(), negativeZero.end(), true) != negativeZero.end();
  if (!anyNegativeZero && xml.find('\r') == std::string_view::npos) return std::string(xml);
  constexpr std::string_view kReal = "<real>", kRealEnd = "</real>";
  std::string out;
  out.reserve(xml.size() + 64);
  size_t reals = 0;
  for (size_t i = 0; i < xml.size();) {
    if (xml[i] == '\r') {
      out += "&#13;";
      ++i;
    } else if (xml.compare(i, kReal.size(), kReal) == 0) {
      out += kReal;
      i += kReal.size();
      const size_t end = xml.find(kRealEnd, i);
      if (end != std::string_view::npos && reals < negativeZero.size() && negativeZero[reals]) {
        out += "-0.0";
        i = end;
      }
      ++reals;
    } else {
      out += xml[i++];
    }
  }
  return out;
}

bool validAt(TsTypeRef v) {
  uint64_t n = 0;
  std::string error;
  return countValues(v, 0, n, error);
}

TsTypeRef deepCopy(TsTypeRef v, TsPropertyListMutability m) {
  switch (TsGetTypeID(v)) {
    case kTsTypeIDData:
      return m == kTsPropertyListMutableContainersAndLeaves ? static_cast<TsTypeRef>(TsDataCreateMutableCopy(static_cast<TsDataRef>(v)))
                                                            : static_cast<TsTypeRef>(TsDataCreateCopy(static_cast<TsDataRef>(v)));
    case kTsTypeIDArray: {
      auto* a = new TsArray(m != kTsPropertyListImmutable);
      for (TsTypeRef e : static_cast<TsArrayRef>(v)->fValues) a->fValues.push_back(deepCopy(e, m));
      return a;
    }
    case kTsTypeIDDictionary: {
      auto* d = new TsDictionary(m != kTsPropertyListImmutable);
      for (auto& [k, e] : static_cast<TsDictionaryRef>(v)->fEntries) {
        d->fEntries.emplace_hint(d->fEntries.end(), static_cast<TsStringRef>(TsRetain(k)), deepCopy(e, m));
      }
      return d;
    }
    default:
      return TsRetain(v);  // the other kinds are immutable
  }
}

void setError(std::string* out, const std::string& text) {
  if (out) *out = text;
}

}  // namespace

TsPropertyListRef ts::readBinaryKeepingUids(const void* bytes, size_t length, std::string* error) {
  std::string_view in(static_cast<const char*>(bytes), bytes ? length : 0);
  std::string why;
  if (in.size() < 8 || in.size() > kMaxInput || in.compare(0, 7, kBinaryMagic) != 0) {
    setError(error, "not a binary property list");
    return nullptr;
  }
  if (!checkBinary(in, why)) {
    setError(error, why);
    return nullptr;
  }
  TsTypeRef out = readBinary(in, kTsPropertyListImmutable, why, true);
  if (!out) setError(error, why);
  return out;
}

bool TsPropertyListIsValid(TsPropertyListRef plist) { return plist && validAt(plist); }

TsPropertyListRef TsPropertyListCreateDeepCopy(TsPropertyListRef plist, TsPropertyListMutability mutability) {
  if (!TsPropertyListIsValid(plist)) return nullptr;
  return deepCopy(plist, mutability);
}

TsPropertyListRef TsPropertyListCreateWithBytes(const void* bytes, size_t length, TsPropertyListMutability mutability,
                                                TsPropertyListFormat* format, std::string* error) {
  std::string_view in(static_cast<const char*>(bytes), bytes ? length : 0);
  if (in.empty()) {
    setError(error, "empty input");
    return nullptr;
  }
  if (in.size() > kMaxInput) {
    setError(error, "input larger than " + std::to_string(kMaxInput) + " bytes");
    return nullptr;
  }
  const bool binary = in.size() >= 8 && in.compare(0, 7, kBinaryMagic) == 0;
  std::string why;
  // XML allows no NUL byte, and libplist's reader stops the process on one in a string.
  if (!binary && in.find('\0') != std::string_view::npos) {
    setError(error, "a NUL byte in XML");
    return nullptr;
  }
  if (binary ? !checkBinary(in, why) : !checkXml(in, why)) {
    setError(error, why);
    return nullptr;
  }
  TsTypeRef out = nullptr;
  if (binary) {
    out = readBinary(in, mutability, why);
  } else {
    if (!checkXmlHasNoNulReference(in, why)) {
      setError(error, why);
      return nullptr;
    }
    plist_t root = nullptr;
    plist_from_xml(in.data(), static_cast<uint32_t>(in.size()), &root);
    PlistPtr owner(root);
    if (!root) {
      setError(error, "not a valid XML property list");
      return nullptr;
    }
    Reader reader{mutability, {}};
    out = reader.value(root, 0);
    why = reader.error;
  }
  if (!out) {
    setError(error, why);
    return nullptr;
  }
  if (format) *format = binary ? kTsPropertyListBinaryFormat : kTsPropertyListXMLFormat;
  return out;
}

TsPropertyListRef TsPropertyListCreateWithData(TsDataRef data, TsPropertyListMutability mutability,
                                               TsPropertyListFormat* format, std::string* error) {
  if (!data) {
    setError(error, "no data");
    return nullptr;
  }
  return TsPropertyListCreateWithBytes(TsDataGetBytePtr(data), TsDataGetLength(data), mutability, format, error);
}

TsDataRef TsPropertyListCreateData(TsPropertyListRef plist, TsPropertyListFormat format, std::string* error) {
  if (!plist) {
    setError(error, "no value");
    return nullptr;
  }
  if (format == kTsPropertyListBinaryFormat) {
    std::string bytes, why;
    if (!writeBinary(plist, bytes, why)) {
      setError(error, why);
      return nullptr;
    }
    return TsDataCreate(bytes.data(), bytes.size());
  }
  Writer writer;
  PlistPtr root(writer.node(plist, 0));
  if (!root) {
    setError(error, writer.error);
    return nullptr;
  }
  char* out = nullptr;
  uint32_t len = 0;
  plist_to_xml(root.get(), &out, &len);
  if (!out) {
    setError(error, "the property list could not be serialised");
    return nullptr;
  }
  const std::string mended = mendXml(std::string_view(out, len), writer.negativeZero);
  free(out);
  return TsDataCreate(mended.data(), mended.size());
}

TsPropertyListRef TsPropertyListCreateFromFile(const std::string& devicePath, TsPropertyListMutability mutability,
                                               TsPropertyListFormat* format, std::string* error) {
  std::string bytes, why;
  if (ts::detail::readWholeFile(plat::path(devicePath), kMaxInput, bytes, why) != ts::detail::ReadResult::kOk) {
    ts::logf(ts::kLogError, "Cannot read the property list %s: %s", devicePath.c_str(), why.c_str());
    setError(error, why);
    return nullptr;
  }
  TsPropertyListRef out = TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), mutability, format, &why);
  if (!out) {
    ts::logf(ts::kLogError, "Cannot parse the property list %s: %s", devicePath.c_str(), why.c_str());
    setError(error, why);
  }
  return out;
}

TsDictionaryRef TsPropertyListCopyDictionaryFromFile(const std::string& devicePath, TsPropertyListMutability mutability) {
  TsPropertyListRef p = TsPropertyListCreateFromFile(devicePath, mutability, nullptr, nullptr);
  if (p && TsGetTypeID(p) != kTsTypeIDDictionary) {
    ts::logf(ts::kLogError, "The property list %s holds a %s, not a dictionary", devicePath.c_str(),
             TsTypeIDName(TsGetTypeID(p)));
    TsRelease(p);
    return nullptr;
  }
  return static_cast<TsDictionaryRef>(p);
}

bool TsPropertyListWriteToFile(TsPropertyListRef plist, const std::string& devicePath, TsPropertyListFormat format,
                               std::string* error) {
  std::string why;
  TsDataRef data = TsPropertyListCreateData(plist, format, &why);
  if (!data) {
    ts::logf(ts::kLogError, "Cannot write the property list %s: %s", devicePath.c_str(), why.c_str());
    setError(error, why);
    return false;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data->fBytes.data()), data->fBytes.size());
  bool ok = ts::detail::writeFileAtomically(plat::path(devicePath), bytes, 0644, why);
  TsRelease(data);
  if (!ok) {
    ts::logf(ts::kLogError, "Cannot write the property list %s: %s", devicePath.c_str(), why.c_str());
    setError(error, why);
  }
  return ok;
}
