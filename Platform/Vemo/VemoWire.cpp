/*
 * Turns a dictionary message into one flat record plus a list of descriptors, and back. encode
 * writes the fixed header, then an Encoder walks the value tree depth first and appends to the
 * caller's Frame; decode checks the header, then a Decoder moves a cursor over the input and
 * rebuilds the tree. Both walkers keep the reason in an error string and return false up the
 * recursion. Descriptors travel beside the bytes, which hold only an index into the list, and each
 * has one owner at a time: the Frame, decode's own list, or the object built from it.
 */
#include "Platform/Vemo/VemoWire.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Vemo/VemoInternal.h"

namespace vemo::wire {

Frame::Frame(Frame&& other) noexcept
    : bytes(std::move(other.bytes)), fds(std::move(other.fds)), ringAfter(other.ringAfter) {
  // Both frames must not list the same descriptors, or the destructor of the moved-from one would
  // close those now owned here.
  other.fds.clear();
}
Frame& Frame::operator=(Frame&& other) noexcept {
  // Without this test, assigning a frame to itself would close the descriptors it is about to
  // keep.
  if (this != &other) {
    // The descriptors held so far would leak if the list were just overwritten.
    closeFds();
    bytes = std::move(other.bytes);
    fds = std::move(other.fds);
    ringAfter = other.ringAfter;
    other.fds.clear();
  }
  return *this;
}
Frame::~Frame() { closeFds(); }
// Emptying the list makes a second call harmless: a number closed twice could by then belong to
// another open file.
void Frame::closeFds() {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

namespace {

template <typename T>
void putLE(std::vector<uint8_t>& out, T v) {
  // Shifting puts the lowest byte first whatever the host's byte order: 0x0102 as 32 bits becomes
  // 02 01 00 00.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put32(std::vector<uint8_t>& out, uint32_t v) { putLE(out, v); }
void put64(std::vector<uint8_t>& out, uint64_t v) { putLE(out, v); }
void putDouble(std::vector<uint8_t>& out, double d) {
  uint64_t v;
  // Copies the bit pattern, where a cast would convert the number: 1.0 travels as
  // 0x3FF0000000000000, not as 1.
  std::memcpy(&v, &d, sizeof v);
  put64(out, v);
}

// Appends to a frame it does not own. A failure leaves partial bytes and descriptors there, which
// encode then wipes.
struct Encoder {
  Frame& frame;
  std::string error;

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  bool bytes(uint8_t tag, const std::string& s) {
    // Tested before the copy, which also keeps the length within the 32 bits written below. The
    // total with what is already in the frame is tested later.
    if (s.size() > kMaxMessageBytes) return fail("value over the message cap");
    frame.bytes.push_back(tag);
    put32(frame.bytes, static_cast<uint32_t>(s.size()));
    frame.bytes.insert(frame.bytes.end(), s.begin(), s.end());
    return true;
  }

  bool descriptor(uint8_t tag, int fd) {
    if (frame.fds.size() >= kMaxDescriptors) return fail("more than 16 descriptors");
    // The frame gets its own close-on-exec duplicate, so the caller may close the original before
    // the record is sent. A negative number skips the call and fails the same way.
    int dup = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return fail("descriptor cannot be duplicated");
    frame.fds.push_back(dup);
    frame.bytes.push_back(tag);
    // The index is the place just filled: the third descriptor of a record is written as 2.
    put32(frame.bytes, static_cast<uint32_t>(frame.fds.size() - 1));
    return true;
  }

  bool value(const object& v, int depth) {
    // Looks only at what is written so far, so the value about to be added can still pass the cap.
    // The next value, or encode after the last one, catches that.
    if (frame.bytes.size() > kMaxMessageBytes) return fail("message over the size cap");
    switch (v.type()) {
      case Type::kNull: frame.bytes.push_back(kTagNull); return true;
      case Type::kBool:
        frame.bytes.push_back(kTagBool);
        frame.bytes.push_back(v.boolValue() ? 1 : 0);
        return true;
      case Type::kInt64:
        frame.bytes.push_back(kTagInt64);
        // The cast keeps the two's complement bits: -1 travels as eight 0xFF bytes and the decoder
        // casts it back.
        put64(frame.bytes, static_cast<uint64_t>(v.int64Value()));
        return true;
      case Type::kUInt64:
        frame.bytes.push_back(kTagUInt64);
        put64(frame.bytes, v.uint64Value());
        return true;
      case Type::kDouble:
        frame.bytes.push_back(kTagDouble);
        putDouble(frame.bytes, v.doubleValue());
        return true;
      case Type::kDate:
        frame.bytes.push_back(kTagDate);
        putDouble(frame.bytes, v.dateValue());
        return true;
      case Type::kString: return bytes(kTagString, v.stringValue());
      case Type::kData: {
        std::vector<uint8_t> d = v.dataValue();
        return bytes(kTagData, std::string(d.begin(), d.end()));
      }
      case Type::kUuid: {
        frame.bytes.push_back(kTagUuid);
        Uuid u = v.uuidValue();
        frame.bytes.insert(frame.bytes.end(), u.begin(), u.end());
        return true;
      }
      case Type::kArray: {
        // depth counts the containers around this one, and the message dictionary has 0. So 32
        // nested containers pass, with depths 0 to 31, and the next one fails. This also bounds
        // the recursion.
        if (depth >= kMaxDepth) return fail("nesting deeper than 32");
        array a(v);
        frame.bytes.push_back(kTagArray);
        put32(frame.bytes, static_cast<uint32_t>(a.size()));
        for (size_t i = 0; i < a.size(); ++i) {
          if (!value(a.at(i), depth + 1)) return false;
        }
        return true;
      }
      case Type::kDictionary: {
        if (depth >= kMaxDepth) return fail("nesting deeper than 32");
        dict d(v);
        frame.bytes.push_back(kTagDictionary);
        put32(frame.bytes, static_cast<uint32_t>(d.size()));
        // The callback's own result goes to forEach, so ok carries the outcome of the nested value
        // out to the return.
        bool ok = true;
        d.forEach([&](const std::string& k, const object& item) {
          put32(frame.bytes, static_cast<uint32_t>(k.size()));
          frame.bytes.insert(frame.bytes.end(), k.begin(), k.end());
          ok = value(item, depth + 1);
          return ok;
        });
        return ok;
      }
      case Type::kFileDescriptor: return descriptor(kTagDescriptor, v.fileDescriptor());
      case Type::kEndpoint: return descriptor(kTagEndpoint, v.fileDescriptor());
      case Type::kConnection: return fail("a connection cannot travel");
      case Type::kError: return fail("an error cannot travel");
    }
    return fail("unknown value");
  }
};

// Reads through a cursor that only moves forward and never passes end, because each read compares
// its size with left() first. used runs parallel to fds and must have the same length.
struct Decoder {
  const uint8_t* p;
  const uint8_t* end;
  std::vector<int>& fds;
  std::vector<bool> used;
  std::string error;

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  size_t left() const { return static_cast<size_t>(end - p); }

  bool get8(uint8_t& v) {
    if (left() < 1) return fail("value past the end");
    v = *p++;
    return true;
  }
  template <typename T>
  bool getLE(T& v, const char* shortText) {
    if (left() < sizeof(T)) return fail(shortText);
    v = 0;
    // Each byte is widened to T before the shift, since a shift by up to 56 would not fit an int.
    // The bytes 02 01 00 00 give 0x0102.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
    p += sizeof(T);
    return true;
  }
  bool get32(uint32_t& v) { return getLE(v, "length past the end"); }
  bool get64(uint64_t& v) { return getLE(v, "value past the end"); }
  bool getDouble(double& d) {
    uint64_t v;
    if (!get64(v)) return false;
    std::memcpy(&d, &v, sizeof d);
    return true;
  }
  bool getBytes(std::string& out) {
    uint32_t n;
    if (!get32(n)) return false;
    // Comparing the length with the bytes left, rather than adding it to p, keeps a huge length
    // from forming a pointer outside the buffer.
    if (n > left()) return fail("length past the end");
    out.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
  }
  bool takeFd(Type t, object& out) {
    uint32_t idx;
    if (!get32(idx)) return false;
    if (idx >= fds.size()) return fail("descriptor index out of range");
    // Without this test a second reference would wrap the -1 that the first one left in the list.
    if (used[idx]) return fail("descriptor used twice");
    used[idx] = true;
    int fd = fds[idx];
    fds[idx] = -1;  // now owned by the object
    out = Access::wrap(std::make_shared<detail::FdNode>(t, fd));
    return true;
  }

  // Assigns out only when the whole value has been read. Containers are built in a local, so a
  // failure halfway drops it along with the descriptors its items took.
  bool value(object& out, int depth) {
    uint8_t tag;
    if (!get8(tag)) return false;
    switch (tag) {
      case kTagNull: out = object(); return true;
      case kTagBool: {
        uint8_t b;
        if (!get8(b)) return false;
        // Other bytes are refused, so each boolean has exactly one encoding.
        if (b > 1) return fail("bad boolean");
        out = makeBool(b == 1);
        return true;
      }
      case kTagInt64: {
        uint64_t v;
        if (!get64(v)) return false;
        out = makeInt64(static_cast<int64_t>(v));
        return true;
      }
      case kTagUInt64: {
        uint64_t v;
        if (!get64(v)) return false;
        out = makeUInt64(v);
        return true;
      }
      case kTagDouble:
      case kTagDate: {
        double d;
        if (!getDouble(d)) return false;
        out = tag == kTagDouble ? makeDouble(d) : makeDate(d);
        return true;
      }
      case kTagString: {
        std::string s;
        if (!getBytes(s)) return false;
        if (!isValidUtf8(s)) return fail("string is not UTF-8");
        out = makeString(s);
        return true;
      }
      case kTagData: {
        std::string s;
        if (!getBytes(s)) return false;
        out = makeData(s.data(), s.size());
        return true;
      }
      case kTagUuid: {
        if (left() < 16) return fail("value past the end");
        Uuid u;
        std::memcpy(u.data(), p, 16);
        p += 16;
        out = makeUuid(u);
        return true;
      }
      case kTagArray: {
        if (depth >= kMaxDepth) return fail("nesting deeper than 32");
        uint32_t n;
        if (!get32(n)) return false;
        if (n > left()) return fail("count past the end");  // every element takes a byte
        array a;
        for (uint32_t i = 0; i < n; ++i) {
          object item;
          if (!value(item, depth + 1)) return false;
          a.append(std::move(item));
        }
        out = a;
        return true;
      }
      case kTagDictionary: {
        if (depth >= kMaxDepth) return fail("nesting deeper than 32");
        uint32_t n;
        if (!get32(n)) return false;
        // The smallest entry is an empty key with a null value, 4 + 1 bytes. With 14 bytes left,
        // 14 / 5 allows 2 entries, so a count of 3 fails before the loop starts.
        if (n > left() / 5) return fail("count past the end");  // key length and a tag at least
        dict d;
        for (uint32_t i = 0; i < n; ++i) {
          std::string key;
          if (!getBytes(key)) return false;
          if (!isValidUtf8(key)) return fail("key is not UTF-8");
          if (d.contains(key)) return fail("duplicate key");
          object item;
          if (!value(item, depth + 1)) return false;
          d.set_value(key, std::move(item));
        }
        out = d;
        return true;
      }
      case kTagDescriptor: return takeFd(Type::kFileDescriptor, out);
      case kTagEndpoint: return takeFd(Type::kEndpoint, out);
      default: return fail("unknown type tag " + std::to_string(tag));
    }
  }
};

}  // namespace

// Resets the frame first, so one can be reused, and leaves it without bytes or descriptors on
// failure. The header is written as given: its flags and ids must already be a combination that
// decode accepts.
bool encode(const Header& header, const object& body, Frame& out, std::string* error) {
  out.closeFds();
  out.bytes.clear();
  Encoder e{out, {}};
  if (!body.isDictionary()) e.fail("message is not a dictionary");
  if (e.error.empty()) {
    out.bytes.reserve(128);
    put32(out.bytes, kMagic);
    put32(out.bytes, header.flags);
    put64(out.bytes, header.id);
    put64(out.bytes, header.replyTo);
    // The check inside value() comes before each append, so the last one is covered only here. The
    // size includes the 24 header bytes.
    if (e.value(body, 0) && out.bytes.size() > kMaxMessageBytes) e.fail("message over the size cap");
  }
  if (!e.error.empty()) {
    out.closeFds();
    out.bytes.clear();
    if (error) *error = e.error;
    return false;
  }
  return true;
}

// Owns the descriptor numbers passed in. After a failure out.body is empty, but out.header may
// hold fields of the refused record.
bool decode(const uint8_t* data, size_t length, std::vector<int> fds, Decoded& out,
            std::string* error) {
  Decoder d{data, data + length, fds, std::vector<bool>(fds.size(), false), {}};
  // Once ok is false the later checks are skipped, so the first reason is kept. There is no early
  // return because the descriptors must still be closed below.
  bool ok = true;
  if (fds.size() > kMaxDescriptors) ok = d.fail("more than 16 descriptors");
  if (ok && length > kMaxMessageBytes) ok = d.fail("message over the size cap");
  uint32_t magic = 0;
  if (ok && length < kHeaderBytes) ok = d.fail("short header");
  if (ok) {
    // The results can be ignored: the length check guarantees the 4 + 4 + 8 + 8 bytes read here.
    d.get32(magic);
    d.get32(out.header.flags);
    d.get64(out.header.id);
    d.get64(out.header.replyTo);
    // Unknown bits are refused first, then bad combinations. Flags 8 fail, as waiting needs bit 0,
    // while 9 passes; 3 fails as both request and reply. The reply flag and a nonzero replyTo must
    // come together, so flags 2 with replyTo 0 fail.
    if (magic != kMagic) ok = d.fail("bad magic");
    else if (out.header.flags & ~(kFlagExpectsReply | kFlagIsReply | kFlagDoorbell | kFlagWaitsOnDoorbell))
      ok = d.fail("unknown flags");
    else if ((out.header.flags & kFlagWaitsOnDoorbell) && !(out.header.flags & kFlagExpectsReply))
      ok = d.fail("only a request waits on a doorbell");
    else if ((out.header.flags & kFlagDoorbell) && out.header.flags != kFlagDoorbell)
      ok = d.fail("a doorbell record is neither request nor reply");
    else if ((out.header.flags & kFlagExpectsReply) && (out.header.flags & kFlagIsReply))
      ok = d.fail("a reply cannot expect a reply");
    else if (out.header.id == 0) ok = d.fail("message id 0");
    else if (((out.header.flags & kFlagIsReply) != 0) != (out.header.replyTo != 0))
      ok = d.fail("reply id mismatch");
  }
  // Kept local until all checks have passed, so the caller never sees the body of a refused
  // record.
  object body;
  if (ok && d.left() < 1) ok = d.fail("no body");
  // Only peeks at the tag; value() reads it again. The test for an empty body must come first, as
  // this reads a byte.
  if (ok && *d.p != kTagDictionary) ok = d.fail("message is not a dictionary");
  if (ok) ok = d.value(body, 0);
  if (ok && d.left() != 0) ok = d.fail("bytes after the body");
  if (ok) {
    for (size_t i = 0; i < d.used.size(); ++i) {
      if (!d.used[i]) ok = d.fail("descriptor sent but not used");
    }
  }
  // Runs after success too, when each entry has become -1.
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);  // not taken by an object (those were set to -1)
  }
  if (!ok) {
    out.body = object();  // drops the descriptors taken so far
    if (error) *error = d.error;
    return false;
  }
  out.body = std::move(body);
  return true;
}

}  // namespace vemo::wire
