// Property lists on top of libplist 2.2. Its public interface has three gaps that this file
// closes without touching its internals:
// - integers are handed out as uint64 only, so -1 and 2^64-1 look alike; the node's own binary
//   form (8-byte signed or 16-byte unsigned integer) tells them apart;
// - dates go in and out as int32 seconds plus microseconds, which cannot hold dates beyond
//   1933-2069 and loses the sign of a negative fraction; the node's binary form holds the exact
//   double, and new date nodes are made from a one-object binary list for the same reason;
// - its parsers recurse without a bound and copy shared binary objects for every reference, so
//   input is checked for depth and expanded size before it is handed over.

#include "Platform/Tessaline/TsPropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsFileIO.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsObjectInternal.h"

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
        char* s = nullptr;
        plist_get_string_val(node, &s);
        TsStringRef str = s ? TsStringCreateWithCString(s) : TsStringCreateWithCString("");
        free(s);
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
          TsTypeRef v = value(plist_array_get_item(node, i), depth + 1);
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
      default:
        error = std::string("unsupported value of type ") + std::to_string(plist_get_node_type(node));
        return nullptr;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Our values to libplist nodes

struct Writer {
  std::string error;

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
        return plist_new_string(s.c_str());
      }
      case kTsTypeIDNumber: {
        auto n = static_cast<TsNumberRef>(v);
        switch (n->fKind) {
          case TsNumber::Kind::kInt: return plist_new_uint(static_cast<uint64_t>(n->fValue.i));
          case TsNumber::Kind::kUInt: return newUnsignedNode(n->fValue.u);
          case TsNumber::Kind::kReal: return plist_new_real(n->fValue.d);
        }
        return nullptr;
      }
      case kTsTypeIDBoolean: return plist_new_bool(TsBooleanGetValue(static_cast<TsBooleanRef>(v)) ? 1 : 0);
      case kTsTypeIDData: {
        auto d = static_cast<TsDataRef>(v);
        return plist_new_data(reinterpret_cast<const char*>(d->fBytes.data()), d->fBytes.size());
      }
      case kTsTypeIDDate: return newDateNode(static_cast<TsDateRef>(v)->fAt);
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

bool validAt(TsTypeRef v, size_t depth) {
  if (depth > kMaxDepth) return false;
  switch (TsGetTypeID(v)) {
    case kTsTypeIDString:
    case kTsTypeIDNumber:
    case kTsTypeIDBoolean:
    case kTsTypeIDData:
    case kTsTypeIDDate:
      return true;
    case kTsTypeIDArray:
      for (TsTypeRef e : static_cast<TsArrayRef>(v)->fValues) {
        if (!validAt(e, depth + 1)) return false;
      }
      return true;
    case kTsTypeIDDictionary:
      for (auto& [k, e] : static_cast<TsDictionaryRef>(v)->fEntries) {
        if (!validAt(e, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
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

bool TsPropertyListIsValid(TsPropertyListRef plist) { return plist && validAt(plist, 0); }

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
  if (binary ? !checkBinary(in, why) : !checkXml(in, why)) {
    setError(error, why);
    return nullptr;
  }
  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(in.data(), static_cast<uint32_t>(in.size()), &root);
  } else {
    plist_from_xml(in.data(), static_cast<uint32_t>(in.size()), &root);
  }
  PlistPtr owner(root);
  if (!root) {
    setError(error, binary ? "not a valid binary property list" : "not a valid XML property list");
    return nullptr;
  }
  Reader reader{mutability, {}};
  TsTypeRef out = reader.value(root, 0);
  if (!out) {
    setError(error, reader.error);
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
  Writer writer;
  PlistPtr root(writer.node(plist, 0));
  if (!root) {
    setError(error, writer.error);
    return nullptr;
  }
  char* out = nullptr;
  uint32_t len = 0;
  if (format == kTsPropertyListBinaryFormat) {
    plist_to_bin(root.get(), &out, &len);
  } else {
    plist_to_xml(root.get(), &out, &len);
  }
  if (!out) {
    setError(error, "the property list could not be serialised");
    return nullptr;
  }
  TsDataRef data = TsDataCreate(out, len);
  free(out);
  return data;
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
