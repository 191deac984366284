/*
 * Implements the value types as thin handles over shared, typed nodes. Factories build a node and
 * wrap it, accessors check the type before they cast, and a mismatch yields a default or null
 * object instead of an error. Copying a handle shares its node, so changes to an array or
 * dictionary show through every handle on it, and copy() is the way to separate contents.
 * Dictionaries also carry the request state that links a received message, through createReply and
 * sendReply, to its connection.
 */
#include "Platform/Vemo/VemoObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoInternal.h"

namespace vemo {

using detail::ArrayNode;
using detail::BytesNode;
using detail::DictNode;
using detail::ErrorNode;
using detail::FdNode;
using detail::Node;
using detail::ScalarNode;
using detail::UuidNode;

// Gives a constant string that the caller must not free; "?" covers a number outside the
// enumeration.
const char* typeName(Type type) {
  switch (type) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kInt64: return "int64";
    case Type::kUInt64: return "uint64";
    case Type::kDouble: return "double";
    case Type::kDate: return "date";
    case Type::kString: return "string";
    case Type::kData: return "data";
    case Type::kUuid: return "uuid";
    case Type::kArray: return "array";
    case Type::kDictionary: return "dictionary";
    case Type::kFileDescriptor: return "descriptor";
    case Type::kEndpoint: return "endpoint";
    case Type::kConnection: return "connection";
    case Type::kError: return "error";
  }
  return "?";
}

namespace detail {

// The node owns its descriptor, so two nodes must never hold the same number: the second close
// could hit an unrelated file that has since reused it.
FdNode::~FdNode() {
  if (fd >= 0) ::close(fd);
}

// Returns the position in items, or -1. An empty index means that none has been built, not that
// the dictionary is empty, so the scan takes over.
ptrdiff_t DictNode::find(std::string_view key) const {
  if (!index.empty()) {
    auto it = index.find(std::string(key));
    return it == index.end() ? -1 : static_cast<ptrdiff_t>(it->second);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first == key) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Small dictionaries leave the index empty on purpose, which sends find to the linear scan. The
// index stores positions, so it has to be rebuilt whenever items move.
void DictNode::rebuildIndex() {
  index.clear();
  if (items.size() < kIndexFrom) return;
  index.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) index.emplace(items[i].first, i);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// object

Type object::type() const { return fNode ? fNode->type : Type::kNull; }

bool object::boolValue(bool def) const {
  return type() == Type::kBool ? static_cast<ScalarNode*>(fNode.get())->b : def;
}
// The type must match exactly, with no conversion between numbers. A plain 5 read from JSON is an
// int64, so uint64Value and doubleValue return their defaults for it.
int64_t object::int64Value(int64_t def) const {
  return type() == Type::kInt64 ? static_cast<ScalarNode*>(fNode.get())->i : def;
}
uint64_t object::uint64Value(uint64_t def) const {
  return type() == Type::kUInt64 ? static_cast<ScalarNode*>(fNode.get())->u : def;
}
double object::doubleValue(double def) const {
  return type() == Type::kDouble ? static_cast<ScalarNode*>(fNode.get())->d : def;
}
// Dates share the field d with doubles, but the type check keeps the two apart: doubleValue on a
// date returns the default.
double object::dateValue(double def) const {
  return type() == Type::kDate ? static_cast<ScalarNode*>(fNode.get())->d : def;
}
std::string object::stringValue(std::string_view def) const {
  if (type() == Type::kString) return static_cast<BytesNode*>(fNode.get())->bytes;
  return std::string(def);
}
std::vector<uint8_t> object::dataValue() const {
  if (type() != Type::kData) return {};
  const std::string& b = static_cast<BytesNode*>(fNode.get())->bytes;
  return std::vector<uint8_t>(b.begin(), b.end());
}
// Any other type gives sixteen zero bytes, which a real UUID could also hold; check the type first
// where that matters.
Uuid object::uuidValue() const {
  if (type() != Type::kUuid) return Uuid{};
  return static_cast<UuidNode*>(fNode.get())->uuid;
}
std::string object::uuidString() const {
  if (type() != Type::kUuid) return "";
  const Uuid& u = static_cast<UuidNode*>(fNode.get())->uuid;
  // 32 hex digits, 4 hyphens and the terminating zero make 37.
  char buf[37];
  std::snprintf(buf, sizeof buf,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                u[15]);
  return buf;
}
ErrorCode object::errorCode() const {
  return type() == Type::kError ? static_cast<ErrorNode*>(fNode.get())->code : ErrorCode::kNone;
}
// The number is only lent. The node still owns it and closes it when the last handle goes, so a
// caller that needs it longer must duplicate it.
int object::fileDescriptor() const {
  Type t = type();
  if (t != Type::kFileDescriptor && t != Type::kEndpoint) return -1;
  return static_cast<FdNode*>(fNode.get())->fd;
}

namespace {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // The unsigned type matters: as signed char, the bytes of multi-byte characters would be
  // negative and fall under the 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

const char* errorText(ErrorCode c) {
  switch (c) {
    case ErrorCode::kNone: return "none";
    case ErrorCode::kConnectionInterrupted: return "Connection interrupted";
    case ErrorCode::kConnectionInvalid: return "Connection invalid";
    case ErrorCode::kTimedOut: return "Timed out";
  }
  return "?";
}

// Appends to out instead of returning a string, so nested containers build one text without
// copying each level.
void describe(const object& o, std::string& out) {
  char buf[64];
  switch (o.type()) {
    case Type::kNull: out += "null"; return;
    case Type::kBool: out += o.boolValue() ? "true" : "false"; return;
    case Type::kInt64: std::snprintf(buf, sizeof buf, "%" PRId64, o.int64Value()); out += buf; return;
    // The suffix tells a uint64 from an int64 of the same size: 5u against 5.
    case Type::kUInt64: std::snprintf(buf, sizeof buf, "%" PRIu64 "u", o.uint64Value()); out += buf; return;
    // 17 significant digits are enough to tell any two doubles apart, at the price of 0.1 showing
    // as 0.10000000000000001. A whole double such as 2.0 shows as 2, just like an int64.
    case Type::kDouble: std::snprintf(buf, sizeof buf, "%.17g", o.doubleValue()); out += buf; return;
    case Type::kDate: std::snprintf(buf, sizeof buf, "<date %.6f>", o.dateValue()); out += buf; return;
    case Type::kString: appendQuoted(out, o.stringValue()); return;
    case Type::kData: {
      std::vector<uint8_t> d = o.dataValue();
      out += "<data ";
      out += std::to_string(d.size());
      out += " bytes";
      if (!d.empty()) out += ": ";
      // Shows at most the first 32 bytes. A block of 40 bytes gives its size, 64 hex digits and
      // "...".
      for (size_t i = 0; i < d.size() && i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        out += buf;
      }
      if (d.size() > 32) out += "...";
      out += ">";
      return;
    }
    case Type::kUuid: out += "<uuid " + o.uuidString() + ">"; return;
    case Type::kArray: {
      array a(o);
      out += "[";
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        describe(a.at(i), out);
      }
      out += "]";
      return;
    }
    case Type::kDictionary: {
      dict d(o);
      out += "{";
      bool first = true;
      d.forEach([&](const std::string& k, const object& v) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, k);
        out += ": ";
        describe(v, out);
        return true;
      });
      out += "}";
      return;
    }
    case Type::kFileDescriptor: out += "<fd " + std::to_string(o.fileDescriptor()) + ">"; return;
    case Type::kEndpoint: out += "<endpoint " + std::to_string(o.fileDescriptor()) + ">"; return;
    case Type::kConnection: {
      auto impl = Access::connectionImpl(o);
      out += "<connection " + impl->describe() + ">";
      return;
    }
    // toJsonValue strips this frame by fixed lengths, so keep both in step.
    case Type::kError: out += "<error \""; out += errorText(o.errorCode()); out += "\">"; return;
  }
}

// Compares device and inode, so a duplicate with another number matches its source. Two separate
// opens of one file match as well, whatever their offsets or modes. Equal numbers return before
// fstat, so a descriptor always matches itself.
bool sameOpenFile(int a, int b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string object::description() const {
  std::string out;
  describe(*this, out);
  return out;
}

bool object::equals(const object& other) const {
  // Besides saving time on shared nodes, this is the one test by which two connections can be
  // equal.
  if (fNode == other.fNode) return true;
  Type t = type();
  if (t != other.type()) return false;
  switch (t) {
    case Type::kNull: return true;
    case Type::kBool: return boolValue() == other.boolValue();
    case Type::kInt64: return int64Value() == other.int64Value();
    case Type::kUInt64: return uint64Value() == other.uint64Value();
    case Type::kDouble:
    case Type::kDate: {
      // Scalar nodes hold both in `d`; NaN equals NaN so that every value equals its copy.
      double a = static_cast<ScalarNode*>(fNode.get())->d, b = static_cast<ScalarNode*>(other.fNode.get())->d;
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    case Type::kString:
    case Type::kData:
      return static_cast<BytesNode*>(fNode.get())->bytes ==
             static_cast<BytesNode*>(other.fNode.get())->bytes;
    case Type::kUuid: return uuidValue() == other.uuidValue();
    case Type::kArray: {
      auto* a = static_cast<ArrayNode*>(fNode.get());
      auto* b = static_cast<ArrayNode*>(other.fNode.get());
      if (a->items.size() != b->items.size()) return false;
      for (size_t i = 0; i < a->items.size(); ++i) {
        if (!a->items[i].equals(b->items[i])) return false;
      }
      return true;
    }
    case Type::kDictionary: {
      // Equal pairs in the same order: order is part of a dictionary here.
      auto* a = static_cast<DictNode*>(fNode.get());
      auto* b = static_cast<DictNode*>(other.fNode.get());
      if (a->items.size() != b->items.size()) return false;
      for (size_t i = 0; i < a->items.size(); ++i) {
        if (a->items[i].first != b->items[i].first) return false;
        if (!a->items[i].second.equals(b->items[i].second)) return false;
      }
      return true;
    }
    case Type::kFileDescriptor:
    // Numbers would differ between a descriptor and its copy(), since copying duplicates it, so
    // the files behind them are compared.
    case Type::kEndpoint: return sameOpenFile(fileDescriptor(), other.fileDescriptor());
    case Type::kConnection: return false;  // identity only, checked above
    case Type::kError: return errorCode() == other.errorCode();
  }
  return false;
}

// Deep copy: containers are rebuilt item by item, so later changes to either side stay apart. The
// new dictionary gets pairs only, not the message state, so a copied request does not expect a
// reply and a copied reply cannot be sent with sendReply.
object object::copy() const {
  switch (type()) {
    case Type::kArray: {
      array out;
      array in(*this);
      for (size_t i = 0; i < in.size(); ++i) out.append(in.at(i).copy());
      return out;
    }
    case Type::kDictionary: {
      dict out;
      dict(*this).forEach([&](const std::string& k, const object& v) {
        out.set_value(k, v.copy());
        return true;
      });
      return out;
    }
    // The copy needs a descriptor of its own because each node closes the one it holds. If
    // duplication fails the result is null, and inside a container that null takes the item's
    // place.
    case Type::kFileDescriptor: return makeFileDescriptor(fileDescriptor());
    case Type::kEndpoint: {
      int fd = ::fcntl(fileDescriptor(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return object();
      return Access::wrap(std::make_shared<FdNode>(Type::kEndpoint, fd));
    }
    default: return *this;  // scalars are immutable; connections and errors are themselves
  }
}

// ---------------------------------------------------------------------------------------------
// factories

namespace {
// The setter fills the one field that belongs to the type, before the node is wrapped and can be
// shared.
object scalar(Type t, auto setter) {
  auto n = std::make_shared<ScalarNode>(t);
  setter(*n);
  return Access::wrap(std::move(n));
}
}  // namespace

object makeNull() { return object(); }
object makeBool(bool v) { return scalar(Type::kBool, [&](ScalarNode& n) { n.b = v; }); }
object makeInt64(int64_t v) { return scalar(Type::kInt64, [&](ScalarNode& n) { n.i = v; }); }
object makeUInt64(uint64_t v) { return scalar(Type::kUInt64, [&](ScalarNode& n) { n.u = v; }); }
object makeDouble(double v) { return scalar(Type::kDouble, [&](ScalarNode& n) { n.d = v; }); }
object makeDate(double v) { return scalar(Type::kDate, [&](ScalarNode& n) { n.d = v; }); }

// Null means the bytes were not valid UTF-8; an empty text is valid and gives an empty string
// object. The length comes from the view, so zero bytes inside the text are kept.
object makeString(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return object();
  return Access::wrap(std::make_shared<BytesNode>(Type::kString, std::string(utf8)));
}
object makeData(const void* bytes, size_t length) {
  // A null pointer is fine with length 0, which is what data() of an empty vector may return in
  // the overload below.
  if (length && !bytes) return object();
  return Access::wrap(std::make_shared<BytesNode>(
      Type::kData, std::string(static_cast<const char*>(bytes), length)));
}
object makeData(const std::vector<uint8_t>& bytes) { return makeData(bytes.data(), bytes.size()); }
object makeUuid(const Uuid& bytes) { return Access::wrap(std::make_shared<UuidNode>(bytes)); }

// Accepts the 8-4-4-4-12 form in either letter case and nothing around it, such as braces;
// uuidString prints upper case.
object makeUuidFromString(std::string_view text) {
  if (text.size() != 36) return object();
  Uuid u{};
  // j counts hex digits without the hyphens, so j / 2 is the byte they belong to.
  size_t j = 0;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return object();
      continue;
    }
    char c = text[i];
    int v = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) return object();
    // The first digit of a pair sets the high half and the second fills the low half: "1B" stores
    // 0x10, then ORs in 0x0B for 0x1B.
    if (j % 2 == 0) u[j / 2] = static_cast<uint8_t>(v << 4);
    else u[j / 2] |= static_cast<uint8_t>(v);
    ++j;
  }
  return makeUuid(u);
}

object makeError(ErrorCode code) {
  // One shared object per code: errors carry nothing else. Never destroyed, since the I/O thread
  // may still report a closing connection while the process exits.
  static const object* kErrors = new object[4]{
      Access::wrap(std::make_shared<ErrorNode>(ErrorCode::kNone)),
      Access::wrap(std::make_shared<ErrorNode>(ErrorCode::kConnectionInterrupted)),
      Access::wrap(std::make_shared<ErrorNode>(ErrorCode::kConnectionInvalid)),
      Access::wrap(std::make_shared<ErrorNode>(ErrorCode::kTimedOut)),
  };
  // The numeric code picks the entry, so the array must follow the numbering of ErrorCode, and a
  // new code needs an entry and a higher bound. A number past the end gives null.
  size_t i = static_cast<size_t>(code);
  return i < 4 ? kErrors[i] : object();
}

// Works on a duplicate, so the caller keeps fd and still has to close it. F_DUPFD_CLOEXEC sets
// close-on-exec in the same step, leaving no gap in which another thread's fork and exec could
// inherit the duplicate.
object makeFileDescriptor(int fd) {
  if (fd < 0) return object();
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return object();
  return Access::wrap(std::make_shared<FdNode>(Type::kFileDescriptor, dup));
}

// Takes fd itself, in contrast to makeFileDescriptor: after success the caller must not close it.
// On a null result nothing was taken or closed.
object adoptFileDescriptor(int fd) {
  if (fd < 0) return object();
  // F_GETFD has no side effect and fails for a number that is not open, so no node gets to own
  // such a number.
  if (::fcntl(fd, F_GETFD) < 0) return object();
  detail::setCloexec(fd);
  return Access::wrap(std::make_shared<FdNode>(Type::kFileDescriptor, fd));
}

// ---------------------------------------------------------------------------------------------
// array

array::array() : object(std::make_shared<ArrayNode>()) {}
// Shares the node of an array. Anything else becomes a null handle, on which size is 0, at returns
// null and append does nothing.
array::array(const object& other) : object(other.type() == Type::kArray ? other : object()) {}

size_t array::size() const {
  return isArray() ? static_cast<ArrayNode*>(fNode.get())->items.size() : 0;
}
// An index past the end and a stored null look alike; compare with size to tell them apart.
object array::at(size_t index) const {
  if (!isArray()) return object();
  auto& items = static_cast<ArrayNode*>(fNode.get())->items;
  return index < items.size() ? items[index] : object();
}
// const here concerns the handle alone: the shared node changes, and other handles on this array
// see the new item.
void array::append(object value) const {
  if (isArray()) static_cast<ArrayNode*>(fNode.get())->items.push_back(std::move(value));
}
// Replaces existing items only. An index equal to size returns false and does not grow the array.
bool array::set(size_t index, object value) const {
  if (!isArray()) return false;
  auto& items = static_cast<ArrayNode*>(fNode.get())->items;
  if (index >= items.size()) return false;
  items[index] = std::move(value);
  return true;
}

// ---------------------------------------------------------------------------------------------
// dict

dict::dict() : object(std::make_shared<DictNode>()) {}
// Like the array constructor: shares a dictionary's node, or becomes a null handle on which reads
// find nothing and writes are dropped.
dict::dict(const object& other) : object(other.type() == Type::kDictionary ? other : object()) {}

size_t dict::size() const { return isDictionary() ? Access::dictNode(*this)->items.size() : 0; }

bool dict::contains(std::string_view key) const {
  DictNode* n = Access::dictNode(*this);
  return n && n->find(key) >= 0;
}

// A missing key and a key stored with null both return null; contains tells them apart.
object dict::get_value(std::string_view key) const {
  DictNode* n = Access::dictNode(*this);
  if (!n) return object();
  ptrdiff_t i = n->find(key);
  return i < 0 ? object() : n->items[static_cast<size_t>(i)].second;
}

// An existing key keeps its position and gets the new value, so keys stay unique and order is that
// of first insertion. A null value is stored like any other and does not remove the key.
void dict::set_value(std::string_view key, object value) const {
  DictNode* n = Access::dictNode(*this);
  if (!n) return;
  ptrdiff_t i = n->find(key);
  if (i >= 0) {
    n->items[static_cast<size_t>(i)].second = std::move(value);
    return;
  }
  n->items.emplace_back(std::string(key), std::move(value));
  // Once an index exists it must learn of each new item, or find would miss it. The first index
  // appears when the size reaches kIndexFrom and then covers the earlier items too.
  if (!n->index.empty()) {
    n->index.emplace(n->items.back().first, n->items.size() - 1);
  } else if (n->items.size() >= DictNode::kIndexFrom) {
    n->rebuildIndex();
  }
}

bool dict::remove(std::string_view key) const {
  DictNode* n = Access::dictNode(*this);
  if (!n) return false;
  ptrdiff_t i = n->find(key);
  if (i < 0) return false;
  n->items.erase(n->items.begin() + i);
  // Erasing moves later items down by one, which makes their stored positions stale. If the size
  // falls below kIndexFrom, this leaves the index empty and find scans again.
  n->rebuildIndex();
  return true;
}

// The typed getters return def both for a missing key and for a value of another type.
bool dict::getBool(std::string_view key, bool def) const { return get_value(key).boolValue(def); }
int64_t dict::getInt64(std::string_view key, int64_t def) const { return get_value(key).int64Value(def); }
uint64_t dict::getUInt64(std::string_view key, uint64_t def) const { return get_value(key).uint64Value(def); }
double dict::getDouble(std::string_view key, double def) const { return get_value(key).doubleValue(def); }
std::string dict::getString(std::string_view key, std::string_view def) const {
  return get_value(key).stringValue(def);
}
// The result shares the nested node, so writing through it changes this dictionary. If the key is
// missing or holds another type, it is a null handle and writes to it are lost.
dict dict::getDict(std::string_view key) const { return dict(get_value(key)); }
array dict::getArray(std::string_view key) const { return array(get_value(key)); }

// Visits pairs in order until visit returns false. The callback must not add or remove keys of
// this dictionary, since that can move the items being walked.
void dict::forEach(const std::function<bool(const std::string&, const object&)>& visit) const {
  DictNode* n = Access::dictNode(*this);
  if (!n) return;
  for (const auto& [k, v] : n->items) {
    if (!visit(k, v)) return;
  }
}

std::vector<std::string> dict::keys() const {
  std::vector<std::string> out;
  forEach([&](const std::string& k, const object&) {
    out.push_back(k);
    return true;
  });
  return out;
}

// The message holds its connection weakly and does not keep it alive. The result is an empty
// connection if it is gone or was never set.
connection dict::remoteConnection() const {
  DictNode* n = Access::dictNode(*this);
  if (!n) return connection();
  auto c = n->remote.lock();
  return c ? Access::wrapConnection(std::move(c)) : connection();
}

// True for a message with a request whose reply has not been created yet. Another thread may call
// createReply right after, so its result is what decides.
bool dict::expectsReply() const {
  DictNode* n = Access::dictNode(*this);
  return n && n->request && !n->request->replyCreated.load();
}

dict createReply(const object& message) {
  DictNode* n = Access::dictNode(message);
  if (!n || !n->request) return dict::nullDict();
  // exchange tests and claims in one step, so when two threads answer the same request just one
  // gets a reply. The claim is made at creation, not at sending.
  if (n->request->replyCreated.exchange(true)) return dict::nullDict();
  dict reply;
  // This link is what sendReply follows; a dictionary made any other way lacks it and is refused
  // there.
  Access::dictNode(reply)->inReplyTo = n->request;
  return reply;
}

bool sendReply(const dict& reply) {
  DictNode* n = Access::dictNode(reply);
  if (!n || !n->inReplyTo) return false;
  // The request refers to its connection weakly, so a reply to a closed and released one returns
  // false here. Otherwise the result is that of send.
  auto conn = n->inReplyTo->connection.lock();
  if (!conn) return false;
  return Access::wrapConnection(conn).send(reply);
}

// ---------------------------------------------------------------------------------------------
// helpers

object arrayValueAt(const object& arrayObject, size_t index) { return array(arrayObject).at(index); }

// Only null, false and numeric zero count. Empty strings, empty containers and a date of 0 do not,
// and neither does NaN, as it compares unequal to 0.
bool is_logically_false(const object& value) {
  switch (value.type()) {
    case Type::kNull: return true;
    case Type::kBool: return !value.boolValue();
    case Type::kInt64: return value.int64Value() == 0;
    case Type::kUInt64: return value.uint64Value() == 0;
    case Type::kDouble: return value.doubleValue() == 0;
    default: return false;
  }
}

template <>
bool dyn_cast_or_default<bool>(const object& v, bool def) { return v.boolValue(def); }
template <>
int64_t dyn_cast_or_default<int64_t>(const object& v, int64_t def) { return v.int64Value(def); }
template <>
uint64_t dyn_cast_or_default<uint64_t>(const object& v, uint64_t def) { return v.uint64Value(def); }
template <>
double dyn_cast_or_default<double>(const object& v, double def) { return v.doubleValue(def); }
template <>
std::string dyn_cast_or_default<std::string>(const object& v, std::string def) {
  return v.isString() ? v.stringValue() : def;
}

// Decodes each character to its code point and then checks the range, because a well-formed bit
// pattern alone is not enough. E2 82 AC, for instance, yields 0x20AC and passes.
bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte with no lead byte before it, and by 0xF8 and above.
      return false;
    }
    // Written as a subtraction so that it cannot overflow; i < n holds here. A character cut off
    // at the end is refused before its missing bytes are read.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. C0 80 decodes to 0, below 0x80,
    // so this longer spelling of a shorter character is refused. The same line rejects surrogates,
    // such as ED A0 80 for 0xD800, and values above 0x10FFFF.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Cuts without splitting a character and returns a view into the caller's text, which must outlive
// it. For the bytes 61 E2 82 AC and a limit of 3, end moves from 3 to 1 and leaves 61 alone. The
// text is expected to be valid UTF-8 already.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Back over continuation bytes to the start of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace vemo
