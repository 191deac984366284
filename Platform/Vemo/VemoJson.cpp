/*
 * Converts text to values and back through an ordered nlohmann JSON tree, so key order survives
 * both ways. Reading parses the text, then walks the tree with a FromJson object whose value,
 * special and plainDict call each other and share its error string; a non-empty string there, not
 * a null result, marks failure. Writing builds a tree recursively with toJsonValue and dumps it on
 * one line. Types that JSON lacks travel as one-key objects whose key starts with "$", and the
 * base64 pair at the end serves the one for raw bytes.
 */
#include "Platform/Vemo/VemoJson.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoWire.h"

namespace vemo {

namespace {

using Json = nlohmann::ordered_json;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Good for one conversion: error is never cleared, so a reused object would refuse the next valid
// input.
struct FromJson {
  std::string error;

  // Keeps the first reason and drops later ones. The null result lets callers end with a single
  // return statement.
  object fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return object();
  }

  object special(const std::string& key, const Json& v, int depth) {
    if (key == "$uint64") {
      // The parser types an integer without a minus sign as unsigned, so {"$uint64": -5} matches
      // neither branch and is refused.
      if (v.is_number_unsigned()) return makeUInt64(v.get<uint64_t>());
      if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        // strtoull would accept leading blanks and a sign, so only digits get through. The largest
        // uint64, 18446744073709551615, has 20 digits; 99999999999999999999 passes this test too
        // and is caught by ERANGE.
        if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos)
          return fail("bad $uint64");
        // strtoull does not reset errno on success, so a stale ERANGE would refuse a good number.
        errno = 0;
        unsigned long long u = std::strtoull(s.c_str(), nullptr, 10);
        if (errno == ERANGE) return fail("bad $uint64");
        return makeUInt64(u);
      }
      return fail("bad $uint64");
    }
    if (key == "$double") {
      // is_number also covers integers, so {"$double": 2} gives the double 2.0, not an int64.
      if (v.is_number()) return makeDouble(v.get<double>());
      if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "nan") return makeDouble(std::numeric_limits<double>::quiet_NaN());
        if (s == "inf") return makeDouble(std::numeric_limits<double>::infinity());
        if (s == "-inf") return makeDouble(-std::numeric_limits<double>::infinity());
      }
      return fail("bad $double");
    }
    if (key == "$date") {
      if (v.is_number()) return makeDate(v.get<double>());
      return fail("bad $date");
    }
    if (key == "$data") {
      std::vector<uint8_t> bytes;
      if (!v.is_string() || !base64Decode(v.get_ref<const std::string&>(), bytes)) return fail("bad $data");
      return makeData(bytes);
    }
    if (key == "$uuid") {
      object u = v.is_string() ? makeUuidFromString(v.get_ref<const std::string&>()) : object();
      return u ? u : fail("bad $uuid");
    }
    if (key == "$fd" || key == "$endpoint") {
      // An unsigned number above the int64 range converts to a negative one, so the test for less
      // than 0 catches it. The upper bound keeps the cast to int from cutting off bits.
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > std::numeric_limits<int>::max())
        return fail("bad " + key);
      int fd = static_cast<int>(v.get<int64_t>());
      if (key == "$fd") {
        object o = makeFileDescriptor(fd);
        return o ? o : fail("descriptor " + std::to_string(fd) + " is not open");
      }
      // Adopting hands over ownership, so a duplicate goes in and the descriptor named in the text
      // stays with its holder.
      int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      object o = dup >= 0 ? adoptEndpoint(dup) : object();
      return o ? o : fail("descriptor " + std::to_string(fd) + " is not an endpoint socket");
    }
    if (key == "$dict") {
      if (!v.is_object()) return fail("bad $dict");
      // Going straight to plainDict skips the "$" test in value, so {"$dict": {"$fd": 0}} yields a
      // dictionary with the key $fd. The wrapper costs no nesting level, as depth is passed on
      // unchanged.
      return plainDict(v, depth);
    }
    return fail("unknown special form " + key);
  }

  object plainDict(const Json& j, int depth) {
    dict d;
    for (auto it = j.begin(); it != j.end(); ++it) {
      object item = value(it.value(), depth + 1);
      // A null item may be a plain JSON null, so error has to be asked instead.
      if (!error.empty()) return object();
      d.set_value(it.key(), item);
    }
    return d;
  }

  object value(const Json& j, int depth) {
    // Bounds the recursion; the outermost value has depth 0, and arrays and dictionaries add one
    // for their items.
    if (depth > wire::kMaxDepth) return fail("nesting deeper than 32");
    switch (j.type()) {
      case Json::value_t::null: return object();
      case Json::value_t::boolean: return makeBool(j.get<bool>());
      case Json::value_t::number_integer: return makeInt64(j.get<int64_t>());
      case Json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        // 9223372036854775807 still becomes an int64, while 9223372036854775808 becomes a uint64.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return makeInt64(static_cast<int64_t>(u));
        return makeUInt64(u);
      }
      case Json::value_t::number_float: return makeDouble(j.get<double>());
      case Json::value_t::string: {
        object s = makeString(j.get_ref<const std::string&>());
        // A null from makeString must turn into an error here, or it would pass for a JSON null.
        return s ? s : fail("string is not UTF-8");
      }
      case Json::value_t::array: {
        array a;
        for (const Json& e : j) {
          object item = value(e, depth + 1);
          if (!error.empty()) return object();
          a.append(item);
        }
        return a;
      }
      case Json::value_t::object:
        // The special forms have exactly one key. An object with two keys is a plain dictionary
        // even if both start with "$".
        if (j.size() == 1 && !j.begin().key().empty() && j.begin().key()[0] == '$') {
          return special(j.begin().key(), j.begin().value(), depth);
        }
        return plainDict(j, depth);
      default: return fail("unsupported JSON value");
    }
  }
};

// The double braces build an object: nlohmann reads a list of pairs that start with a string as
// keys and values.
Json toJsonValue(const object& o) {
  switch (o.type()) {
    case Type::kNull: return nullptr;
    case Type::kBool: return o.boolValue();
    case Type::kInt64: return o.int64Value();
    case Type::kUInt64: return Json{{"$uint64", o.uint64Value()}};
    case Type::kDouble: {
      double d = o.doubleValue();
      // JSON has no NaN or infinity and dump would write null for them, so they become the strings
      // that special accepts.
      if (std::isnan(d)) return Json{{"$double", "nan"}};
      if (std::isinf(d)) return Json{{"$double", d > 0 ? "inf" : "-inf"}};
      return d;
    }
    case Type::kDate: return Json{{"$date", o.dateValue()}};
    case Type::kString: return o.stringValue();
    case Type::kData: return Json{{"$data", base64Encode(o.dataValue())}};
    case Type::kUuid: return Json{{"$uuid", o.uuidString()}};
    case Type::kArray: {
      Json a = Json::array();
      array arr(o);
      for (size_t i = 0; i < arr.size(); ++i) a.push_back(toJsonValue(arr.at(i)));
      return a;
    }
    case Type::kDictionary: {
      Json d = Json::object();
      dict(o).forEach([&](const std::string& k, const object& v) {
        d[k] = toJsonValue(v);
        return true;
      });
      // Without the wrapper, a dictionary such as {"$fd": 0} would be read back as a descriptor.
      // Two or more keys need none.
      if (d.size() == 1 && !d.begin().key().empty() && d.begin().key()[0] == '$') return Json{{"$dict", d}};
      return d;
    }
    case Type::kFileDescriptor: return Json{{"$fd", o.fileDescriptor()}};
    case Type::kEndpoint: return Json{{"$endpoint", o.fileDescriptor()}};
    case Type::kConnection: return Json{{"$connection", connection(o).name()}};
    case Type::kError: {
      std::string d = o.description();  // <error "...">
      // Cuts 8 characters in front and 2 behind. For a timeout the description has 19 characters,
      // and substr(8, 9) leaves "Timed out". A change to the error form in describe must be
      // matched here.
      return Json{{"$error", d.size() > 10 ? d.substr(8, d.size() - 10) : d}};
    }
  }
  return nullptr;
}

}  // namespace

// The text "null" also returns the null object, so callers that care must look at *error. It is
// not written on success and should be empty before the call.
object fromJson(std::string_view text, std::string* error) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    if (error) *error = "malformed JSON";
    return object();
  }
  FromJson f;
  object out = f.value(j, 0);
  if (!f.error.empty()) {
    if (error) *error = f.error;
    return object();
  }
  return out;
}

std::string toJson(const object& value) {
  // With the replace handler, bytes that are not UTF-8 come out as U+FFFD; the default handler
  // would throw.
  return toJsonValue(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Packs three bytes into 24 bits and emits four 6-bit digits. The single byte 0x4D gives v =
// 0x4D0000, digits 19 and 16, hence "TQ==".
std::string base64Encode(const std::vector<uint8_t>& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

// Reverses base64Encode four characters at a time. Empty input succeeds with no bytes.
bool base64Decode(const std::string& in, std::vector<uint8_t>& out) {
  if (in.size() % 4 != 0) return false;
  out.clear();
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      int d;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      else if (c >= '0' && c <= '9') d = c - '0' + 52;
      else if (c == '+') d = 62;
      else if (c == '/') d = 63;
      else if (c == '=' && i + 4 == in.size() && k >= 2) d = -1;
      else return false;
      // "=" passes the tests above just in the last two places of the final group. It counts as
      // zero bits, so v still fills up to 24 bits.
      if (d < 0) {
        ++pad;
        d = 0;
      } else if (pad) {
        return false;  // data after padding
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Each "=" drops one byte from the end: "TQ==" has pad 2 and v = 0x4D0000, so 0x4D alone is
    // stored.
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace vemo
