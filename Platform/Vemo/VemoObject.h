#pragma once
// Values of the inter-process message service.
//
// A `vemo::object` is a shared, reference-counted handle to one value: null, bool, int64, uint64,
// double, date, UTF-8 string, data, UUID, array, dictionary (string keys, insertion order kept),
// file descriptor, endpoint, connection or error. Copies share the value; arrays and dictionaries
// are mutable and not locked (one owner changes them at a time, as with any container).
//
// The wrappers never hand out a null pointer: a failed creation, a missing key or a value of
// another type is the null object, whose reads give the caller's default.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

enum class Type : uint8_t {
  kNull = 0,
  kBool,
  kInt64,
  kUInt64,
  kDouble,
  kDate,
  kString,
  kData,
  kUuid,
  kArray,
  kDictionary,
  kFileDescriptor,
  kEndpoint,
  kConnection,
  kError,
};
const char* typeName(Type type);

// Errors delivered as events and as the answer of a reply handler.
enum class ErrorCode : uint8_t {
  kNone = 0,
  kConnectionInterrupted,  // the service went away; a named-service client reconnects on its next send
  kConnectionInvalid,      // cancelled, refused, broken or protocol error: nothing follows
  kTimedOut,               // a blocking send-with-reply gave up waiting
};

using Uuid = std::array<uint8_t, 16>;

namespace detail {
struct Node;
struct DictNode;
struct ConnectionImpl;
}  // namespace detail

class dict;
class array;
class connection;

class object {
 public:
  object() = default;  // the null object
  Type type() const;
  bool isNull() const { return !fNode; }
  explicit operator bool() const { return fNode != nullptr; }

  bool isBool() const { return type() == Type::kBool; }
  bool isInt64() const { return type() == Type::kInt64; }
  bool isUInt64() const { return type() == Type::kUInt64; }
  bool isDouble() const { return type() == Type::kDouble; }
  bool isDate() const { return type() == Type::kDate; }
  bool isString() const { return type() == Type::kString; }
  bool isData() const { return type() == Type::kData; }
  bool isUuid() const { return type() == Type::kUuid; }
  bool isArray() const { return type() == Type::kArray; }
  bool isDictionary() const { return type() == Type::kDictionary; }
  bool isFileDescriptor() const { return type() == Type::kFileDescriptor; }
  bool isEndpoint() const { return type() == Type::kEndpoint; }
  bool isConnection() const { return type() == Type::kConnection; }
  bool isError() const { return type() == Type::kError; }

  // Typed reads: the value when the object has that type, else the default.
  bool boolValue(bool def = false) const;
  int64_t int64Value(int64_t def = 0) const;
  uint64_t uint64Value(uint64_t def = 0) const;
  double doubleValue(double def = 0) const;
  double dateValue(double def = 0) const;  // seconds since 1970-01-01 UTC
  std::string stringValue(std::string_view def = {}) const;
  std::vector<uint8_t> dataValue() const;  // empty unless data
  Uuid uuidValue() const;                  // all zero unless a UUID
  std::string uuidString() const;          // "8-4-4-4-12" upper-case hex, "" unless a UUID
  ErrorCode errorCode() const;             // kNone unless an error
  // The descriptor held by a file-descriptor or endpoint object (still owned by it), or -1.
  int fileDescriptor() const;

  // A printed form for log lines (JSON-like, one line).
  std::string description() const;

  // Deep equality of values; file descriptors and endpoints compare the open file they refer to,
  // connections compare by identity.
  bool equals(const object& other) const;
  friend bool operator==(const object& a, const object& b) { return a.equals(b); }
  friend bool operator!=(const object& a, const object& b) { return !a.equals(b); }

  // Identity, for maps keyed by a connection or another shared object.
  const void* identity() const { return fNode.get(); }
  struct IdentityLess {
    bool operator()(const object& a, const object& b) const { return a.fNode.get() < b.fNode.get(); }
  };

  // A deep copy of a value (arrays and dictionaries copied; descriptors duplicated). Connections
  // and errors copy as themselves.
  object copy() const;

 protected:
  explicit object(std::shared_ptr<detail::Node> node) : fNode(std::move(node)) {}
  std::shared_ptr<detail::Node> fNode;

  friend struct detail::Node;
  friend struct Access;
};

// Factories. Each gives the null object where the value cannot be made.
object makeNull();
object makeBool(bool value);
object makeInt64(int64_t value);
object makeUInt64(uint64_t value);
object makeDouble(double value);
object makeDate(double secondsSince1970);
object makeString(std::string_view utf8);  // null object when not valid UTF-8
object makeData(const void* bytes, size_t length);
object makeData(const std::vector<uint8_t>& bytes);
object makeUuid(const Uuid& bytes);
object makeUuidFromString(std::string_view text);  // "8-4-4-4-12" hex, any case
object makeError(ErrorCode code);
// Duplicates `fd`; the object closes its copy when the last reference goes.
object makeFileDescriptor(int fd);
// Takes ownership of `fd` (closed on failure too).
object adoptFileDescriptor(int fd);

class array : public object {
 public:
  array();                              // a new empty array
  explicit array(const object& other);  // the same array, or the null object for another type
  static array nullArray() { return array(object()); }

  size_t size() const;
  object at(size_t index) const;  // the null object past the end
  void append(object value) const;
  bool set(size_t index, object value) const;  // false past the end
};

class dict : public object {
 public:
  dict();                              // a new empty dictionary
  explicit dict(const object& other);  // the same dictionary, or the null object for another type
  static dict nullDict() { return dict(object()); }

  size_t size() const;
  bool contains(std::string_view key) const;
  object get_value(std::string_view key) const;  // the null object when absent
  // Stores `value` under `key`: a new key goes to the end, a known one keeps its place. Does
  // nothing on the null object.
  void set_value(std::string_view key, object value) const;
  bool remove(std::string_view key) const;

  // Typed reads with defaults.
  bool getBool(std::string_view key, bool def = false) const;
  int64_t getInt64(std::string_view key, int64_t def = 0) const;
  uint64_t getUInt64(std::string_view key, uint64_t def = 0) const;
  double getDouble(std::string_view key, double def = 0) const;
  std::string getString(std::string_view key, std::string_view def = {}) const;
  dict getDict(std::string_view key) const;
  array getArray(std::string_view key) const;

  // In insertion order; `visit` returns false to stop.
  void forEach(const std::function<bool(const std::string& key, const object& value)>& visit) const;
  std::vector<std::string> keys() const;

  // For a dictionary received as a message: the connection it came on (the null object for
  // other dictionaries, and once that connection is closed and released), and whether the
  // sender waits for a reply that has not been made yet.
  connection remoteConnection() const;
  bool expectsReply() const;

  friend object createReplyImpl(const object& message);
};

// The reply of a received message that expects one, made once: a second call, a message that
// expects no reply and any other object give the null object. The reply may be sent later from
// any queue, on the message's connection (`connection::send`) or with `sendReply`, once.
dict createReply(const object& message);
// Sends a reply made by `createReply` on the connection its request came from. False when it was
// sent before, its connection is gone, or `reply` is not a reply.
bool sendReply(const dict& reply);

// Helpers used across the daemon.
object arrayValueAt(const object& arrayObject, size_t index);
// false, 0 (any number type) and null are logically false.
bool is_logically_false(const object& value);

template <typename T>
T dyn_cast_or_default(const object& value, T def);
template <>
bool dyn_cast_or_default<bool>(const object& value, bool def);
template <>
int64_t dyn_cast_or_default<int64_t>(const object& value, int64_t def);
template <>
uint64_t dyn_cast_or_default<uint64_t>(const object& value, uint64_t def);
template <>
double dyn_cast_or_default<double>(const object& value, double def);
template <>
std::string dyn_cast_or_default<std::string>(const object& value, std::string def);

// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);
// The longest start of `text` of at most `maxBytes` bytes that does not end inside a UTF-8
// character: a character that would cross the limit is left out whole.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace vemo
