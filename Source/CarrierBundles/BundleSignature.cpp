/*
 * Turns a file or a property-list dictionary into a SHA-1 digest and checks RSA signatures over
 * such digests. CanonicalWriter first flattens a dictionary into bytes that do not depend on the
 * order in which its keys are handed out; digestPropertyList hashes those bytes, and
 * verifyBundleSignature takes the resulting digest. The validation of a bundle folder uses none of
 * this: its answer comes from a replaceable function. That function and the replacement primary
 * key are the only state kept between calls, each under its own mutex.
 */
#include "Source/CarrierBundles/BundleSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <vector>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Security/RsaKey.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/PreferenceHelpers.h"

namespace {

// The primary verification key, made for this project (PKCS#1 DER of a 1024-bit RSA key). Its
// private half is not in the repository.
constexpr uint8_t kPrimaryKey[140] = {
    0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00, 0xe3, 0x70, 0x4a, 0xdc, 0x6b, 0xf6, 0x93, 0xbd, 0xe4, 0x0b, 0xc3,
    0xee, 0x10, 0x88, 0x55, 0x23, 0xda, 0x72, 0x8e, 0x5d, 0x98, 0xb4, 0x75, 0x85, 0x8e, 0xc7, 0xa9, 0x1f, 0xc6,
    0x3e, 0x18, 0x90, 0x47, 0x5f, 0x6c, 0x9b, 0xce, 0x99, 0xb7, 0x14, 0xe6, 0x5e, 0xf7, 0x29, 0x81, 0x6f, 0x56,
    0x0b, 0x43, 0x37, 0xd6, 0x5a, 0xa5, 0x2e, 0x09, 0xdf, 0x01, 0xcb, 0xd7, 0x1f, 0xcf, 0x39, 0x35, 0xc2, 0x52,
    0x05, 0x29, 0x6e, 0xc5, 0xcc, 0x99, 0x81, 0x96, 0xf1, 0xdf, 0x22, 0xb4, 0xf8, 0x8c, 0xc1, 0x00, 0x9d, 0x15,
    0x2d, 0x05, 0xb5, 0x15, 0x39, 0x6b, 0x75, 0x3c, 0x1f, 0xa5, 0xe3, 0x43, 0x99, 0x29, 0x5b, 0xa4, 0x9d, 0xf1,
    0x94, 0xb5, 0x73, 0x58, 0x2e, 0x5a, 0x48, 0x9e, 0x26, 0x4a, 0x53, 0xd5, 0x94, 0x6b, 0xa3, 0x29, 0x88, 0x05,
    0xaf, 0x4c, 0x39, 0x38, 0x9f, 0x59, 0x7c, 0x26, 0xe1, 0x02, 0x03, 0x01, 0x00, 0x01};

constexpr size_t kChunk = 4096;

std::mutex gSeamLock;
std::string* gTestPrimaryKey = nullptr;  // guarded by gSeamLock

std::mutex gVerdictLock;
BundleValidationForTesting gVerdict;  // guarded by gVerdictLock; empty: no scheme decides

// Parses the key anew for each call; the caller owns the result. The lock is held during the parse
// because setPrimaryKeyForTesting deletes the string whose bytes are read here.
EVP_PKEY* copyPrimaryKey() {
  std::lock_guard<std::mutex> lock(gSeamLock);
  if (gTestPrimaryKey) {
    return sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(gTestPrimaryKey->data()),
                                            gTestPrimaryKey->size());
  }
  return sec::createRsaPublicKeyFromPkcs1(kPrimaryKey, sizeof kPrimaryKey);
}

// ---- The canonical form.

class CanonicalWriter {
 public:
  // Appends to the caller's string, which must outlive the writer and is not cleared here.
  explicit CanonicalWriter(std::string* out) : fOut(out) {}
  const std::string& why() const { return fWhy; }

  // Writes one value and calls itself through dictionary() and array() for nested ones. False ends
  // the whole walk at the first failure; bytes appended before it stay in the output.
  bool value(TsTypeRef v) {
    switch (TsGetTypeID(v)) {
      case kTsTypeIDDictionary: return dictionary(static_cast<TsDictionaryRef>(v));
      case kTsTypeIDArray: return array(static_cast<TsArrayRef>(v));
      case kTsTypeIDString: return string(static_cast<TsStringRef>(v));
      case kTsTypeIDNumber: return number(static_cast<TsNumberRef>(v));
      case kTsTypeIDBoolean:
        fOut->push_back(TsBooleanGetValue(static_cast<TsBooleanRef>(v)) ? 1 : 0);
        return true;
      case kTsTypeIDData: return data(static_cast<TsDataRef>(v));
      case kTsTypeIDDate: return date(v);
      // Both containers test isWritable before they come here, so this answers only a direct call
      // with such a value.
      default: return fail("a value of a type outside the property-list types");
    }
  }

 private:
  // Must list the same types as the switch in value(): a type handled only there would be left out
  // of dictionaries without an error, and one listed only here would fail the walk.
  static bool isWritable(TsTypeID t) {
    return t == kTsTypeIDDictionary || t == kTsTypeIDArray || t == kTsTypeIDString || t == kTsTypeIDNumber ||
           t == kTsTypeIDBoolean || t == kTsTypeIDData || t == kTsTypeIDDate;
  }
  // Keeps the first reason, and answers false so that a caller can return it directly.
  bool fail(const std::string& why) {
    if (fWhy.empty()) fWhy = why;
    return false;
  }
  // Most significant byte first, whatever the machine's byte order: 258 becomes 00 00 01 02.
  void u32(uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) fOut->push_back(static_cast<char>((n >> shift) & 0xff));
  }
  void bytes(const void* p, size_t n) {
    u32(static_cast<uint32_t>(n));
    // An empty value is its four zero length bytes alone; the test also keeps a null pointer away
    // from append.
    if (n) fOut->append(static_cast<const char*>(p), n);
  }
  bool string(TsStringRef s) {
    std::string_view utf8 = TsStringGetView(s);
    bytes(utf8.data(), utf8.size());
    return true;
  }
  bool number(TsNumberRef n) {
    if (TsNumberIsFloatType(n)) return fail("a floating-point number");
    if (TsNumberGetType(n) == kTsNumberUInt64Type) return fail("an integer wider than 8 bytes");
    int64_t v = 0;
    if (!TsNumberGetInt64(n, &v)) return fail("an integer that cannot be read");
    // The smallest width that holds the value: 255 takes 1 byte, 256 takes 2, 65536 takes 4 and
    // 4294967296 takes 8. So 300 is written as 00 00 00 02 01 2c, and -1 as width 8 followed by
    // eight ff bytes.
    uint32_t width = v < 0 ? 8 : v <= 0xff ? 1 : v <= 0xffff ? 2 : v <= 0xffffffffLL ? 4 : 8;
    u32(width);
    const uint64_t u = static_cast<uint64_t>(v);
    for (int i = static_cast<int>(width) - 1; i >= 0; --i) fOut->push_back(static_cast<char>((u >> (8 * i)) & 0xff));
    return true;
  }
  bool data(TsDataRef d) {
    const uint8_t* p = TsDataGetBytePtr(d);
    size_t n = TsDataGetLength(d);
    if (n > 0 && p == nullptr) return fail("data without readable bytes");
    bytes(p, n);
    return true;
  }
  bool date(TsTypeRef d) {
    // The XML form holds whole seconds (and refuses a fraction): the date's second, as a
    // signer's XML writer prints it.
    auto whole = hvu::ts::TsSharedRef<TsDateRef>::adopt(
        TsDateCreate(std::floor(TsDateGetAbsoluteTime(static_cast<TsDateRef>(d)))));
    // The floor goes to the earlier second before the reference date too: 2.7 becomes 2 and -0.5
    // becomes -1.
    auto doc = hvu::ts::TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(whole.get(), kTsPropertyListXMLFormat, nullptr));
    if (!doc) return fail("a date that cannot be written as a property list");
    return data(doc);
  }
  bool dictionary(TsDictionaryRef d) {
    const TsIndex count = TsDictionaryGetCount(d);
    std::vector<TsStringRef> keys(static_cast<size_t>(count));
    std::vector<TsTypeRef> values(static_cast<size_t>(count));
    if (count) TsDictionaryGetKeysAndValues(d, keys.data(), values.data());
    // The views borrow the text of the dictionary's own keys, so the dictionary must stay
    // unchanged during the walk.
    std::vector<std::pair<std::string_view, TsTypeRef>> entries;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (TsGetTypeID(keys[i]) != kTsTypeIDString) return fail("a dictionary key that is no string");
      entries.emplace_back(TsStringGetView(keys[i]), values[i]);
    }
    // Compares as unsigned bytes, without regard to language: "B" comes before "a", and "a" before
    // "ab".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < entries.size(); ++i) {
      // A signature stored inside the dictionary cannot be part of the bytes it signs. Nested
      // dictionaries pass here as well, so the key is left out there too, whatever its value.
      if (entries[i].first == "signature") continue;
      // Tested before the key is written, so that a skipped value leaves no lone key behind.
      if (!isWritable(TsGetTypeID(entries[i].second))) continue;  // nothing written, the walk goes on
      bytes(entries[i].first.data(), entries[i].first.size());
      if (!value(entries[i].second)) return false;
    }
    return true;
  }
  bool array(TsArrayRef a) {
    const TsIndex count = TsArrayGetCount(a);
    // Returns before items[0] is read below.
    if (count == 0) return true;
    std::vector<TsTypeRef> items;
    for (TsIndex i = 0; i < count; ++i) items.push_back(TsArrayGetValueAtIndex(a, i));
    const TsTypeID type = TsGetTypeID(items[0]);
    if (!isWritable(type)) return fail("an array whose first element has no canonical form");
    for (TsTypeRef item : items) {
      if (TsGetTypeID(item) != type) return fail("an array of mixed types");
    }
    // For strings, numbers and dates the stored order does not count: ("b", "a") and ("a", "b")
    // give the same bytes. Numbers compare by value, so 9 comes before 10. Arrays of other types
    // keep their order.
    if (type == kTsTypeIDString) {
      std::stable_sort(items.begin(), items.end(), [](TsTypeRef x, TsTypeRef y) {
        return TsStringGetView(static_cast<TsStringRef>(x)) < TsStringGetView(static_cast<TsStringRef>(y));
      });
    } else if (type == kTsTypeIDNumber) {
      std::stable_sort(items.begin(), items.end(), [](TsTypeRef x, TsTypeRef y) {
        return TsNumberCompare(static_cast<TsNumberRef>(x), static_cast<TsNumberRef>(y)) == kTsCompareLessThan;
      });
    } else if (type == kTsTypeIDDate) {
      std::stable_sort(items.begin(), items.end(), [](TsTypeRef x, TsTypeRef y) {
        return TsDateGetAbsoluteTime(static_cast<TsDateRef>(x)) < TsDateGetAbsoluteTime(static_cast<TsDateRef>(y));
      });
    }
    for (TsTypeRef item : items) {
      if (!value(item)) return false;
    }
    return true;
  }

  // Borrowed from the caller.
  std::string* fOut;
  // Empty as long as nothing has failed.
  std::string fWhy;
};

}  // namespace

int digestFile(const std::string& path, uint8_t* digest) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  int fd = ::open(plat::path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    systemlog::syslog(LOG_NOTICE, "Error CB1\n");
    return -1;
  }
  int result = digestDescriptor(fd, digest);
  ::close(fd);
  return result;
}

int digestDescriptor(int fd, uint8_t* digest) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    systemlog::syslog(LOG_NOTICE, "Error CB2\n");
    return -1;
  }
  sec::Sha1 sha;
  uint8_t buffer[kChunk];
  // The size is taken once, so bytes appended to the file during the loop are not read.
  off_t left = st.st_size;
  off_t at = 0;
  while (left > 0) {
    // A file of 10000 bytes is asked for as 4096, 4096 and 1808.
    size_t want = left < static_cast<off_t>(kChunk) ? static_cast<size_t>(left) : kChunk;
    ssize_t n = ::pread(fd, buffer, want, at);
    // Neither `left` nor `at` has moved, so an interrupted read is repeated at the same place.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      systemlog::syslog(LOG_NOTICE, "Error CB3\n");
      return -1;
    }
    if (n == 0) break;  // the file shrank: the digest covers what was read
    sha.update(buffer, static_cast<size_t>(n));
    // A read may return fewer bytes than asked; both counters move by what came, and the next turn
    // goes on from there.
    left -= n;
    at += n;
  }
  return sha.finish(digest) ? 0 : -1;
}

int canonicalPropertyListForm(TsDictionaryRef dictionary, std::string* out, std::string* why) {
  out->clear();
  if (TsGetTypeID(dictionary) != kTsTypeIDDictionary) {
    if (why) *why = "no dictionary";
    return -1;
  }
  CanonicalWriter writer(out);
  bool ok = writer.value(dictionary);
  // Empties `*why` on success, since only fail() sets the writer's reason.
  if (why) *why = writer.why();
  return ok ? 0 : -1;
}

int digestPropertyList(TsDictionaryRef dictionary, uint8_t* digest) {
  std::string bytes;
  int status = canonicalPropertyListForm(dictionary, &bytes);
  sec::Sha1 sha;
  sha.update(bytes.data(), bytes.size());
  // Runs after a failed walk too, over the bytes written until then, so only the returned status
  // tells whether the digest stands for the whole dictionary.
  bool finished = sha.finish(digest);
  return status == 0 && finished ? 0 : -1;
}

bool verifyBundleSignature(const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                           size_t signatureLength) {
  // Without a primary key the answer is false at once and the second key is not asked for. The
  // second one may be missing: then the primary key's result stands.
  sec::KeyPtr primary(copyPrimaryKey());
  if (!primary) return false;
  if (sec::verifySha1DigestSignature(primary.get(), digest, digestLength, signature, signatureLength)) return true;
  sec::KeyPtr secondary(copyCarrierBundleDeveloperKey());
  return secondary && sec::verifySha1DigestSignature(secondary.get(), digest, digestLength, signature, signatureLength);
}

bool validateCarrierBundle(const std::string& bundlePath, TsDictionaryRef carrierFile, bool validateSims,
                           bool* decided) {
  BundleValidationForTesting verdict;
  {
    // The function is copied under the lock and called after its release, so it may itself call
    // setBundleValidationForTesting without a deadlock.
    std::lock_guard<std::mutex> lock(gVerdictLock);
    verdict = gVerdict;
  }
  // Tells whether a function is set, not what it answers: with none the result is false and
  // `*decided` false; with one that refuses, the result is false and `*decided` true.
  if (decided) *decided = static_cast<bool>(verdict);
  return verdict ? verdict(bundlePath, carrierFile, validateSims) : false;
}

// Holds only for the moment of the call. To learn whether a particular answer was decided, use the
// `decided` argument of validateCarrierBundle, which comes from the same copy as the answer.
bool bundleValidationDecides() {
  std::lock_guard<std::mutex> lock(gVerdictLock);
  return static_cast<bool>(gVerdict);
}

// A validation already running keeps the copy it took; the new function counts from the next call.
void setBundleValidationForTesting(BundleValidationForTesting decide) {
  std::lock_guard<std::mutex> lock(gVerdictLock);
  gVerdict = std::move(decide);
}

void setBundleValidationVerdictForTesting(std::optional<bool> verdict) {
  // No value and false differ: no value removes the function, while false installs one that
  // refuses each bundle as a decided answer.
  if (!verdict) {
    setBundleValidationForTesting(nullptr);
    return;
  }
  setBundleValidationForTesting([valid = *verdict](const std::string&, TsDictionaryRef, bool) { return valid; });
}

namespace bundlesig::testing {
// Takes effect at the next verification, since the key is parsed each time. The bytes are stored
// as given; copyPrimaryKey is the first to parse them.
void setPrimaryKeyForTesting(const std::string& der) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  delete gTestPrimaryKey;
  gTestPrimaryKey = der.empty() ? nullptr : new std::string(der);
}
}  // namespace bundlesig::testing
