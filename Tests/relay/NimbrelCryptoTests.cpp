// The relay value cipher and digest, checked against outside implementations: Python's
// `cryptography` AES-GCM and `plistlib`, and `openssl dgst`.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Platform/Security/Crypto.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Hex.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LogCapture.h"
#include "relay/NimbrelCryptoService.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using namespace std::chrono_literals;

std::vector<uint8_t> bytesOf(TsDataRef d) {
  const uint8_t* p = TsDataGetBytePtr(d);
  return p ? std::vector<uint8_t>(p, p + TsDataGetLength(d)) : std::vector<uint8_t>();
}
std::string hexOf(const std::vector<uint8_t>& b) { return hvu::hexContiguous(b.data(), b.size()); }
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}
TsTypeSharedRef dataOf(const std::vector<uint8_t>& b) { return TsTypeSharedRef::adopt(TsDataCreate(b.data(), b.size())); }
TsDataRef asData(const TsTypeSharedRef& v) { return static_cast<TsDataRef>(v.get()); }
// KxUpdateTsData over bytes; the result owned.
TsTypeSharedRef kx(KxOperation op, const std::vector<uint8_t>& in, const std::vector<uint8_t>& secret) {
  return TsTypeSharedRef::adopt(KxUpdateTsData(op, asData(dataOf(in)), secret));
}

// A relay-record-like dictionary.
TsTypeSharedRef record() {
  auto d = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  auto name = TsTypeSharedRef::adopt(TsStringCreateWithCString("sip:+15550100@ims.example"));
  auto ver = TsTypeSharedRef::adopt(TsNumberCreateInt32(7));
  TsDictionarySetValueForKey(d.get(), "impu", name.get());
  TsDictionarySetValueForKey(d.get(), "ver", ver.get());
  return TsTypeSharedRef(d.get());
}

// Runs the Python check; its output lines.
std::string python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  wdtest::ChildProcess child(argv);
  std::string out = child.readAll();
  EXPECT_EQ(child.wait(30s), 0) << out;
  return out;
}

const char* const kOutsideCheck = R"(
import sys, plistlib, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
secret, sealed = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
aad = b"KSWRELAY1"
gcm = AESGCM(secret[:16])
plain = gcm.decrypt(sealed[-12:], sealed[:-12], aad)
value = plistlib.loads(plain)
assert plain.startswith(b"bplist00"), plain[:8]
print(value["impu"], value["ver"])
nonce = os.urandom(12)
theirs = plistlib.dumps({"impu": "from python", "ver": 9}, fmt=plistlib.FMT_BINARY)
print((gcm.encrypt(nonce, theirs, aad) + nonce).hex())
)";

TEST(NimbrelCrypto, OutsideAesGcmOpensOursAndWeOpenItsOutput) {
  std::vector<uint8_t> secret = generateSecret();
  ASSERT_EQ(secret.size(), 32u);
  auto sealed = TsTypeSharedRef::adopt(encryptPropertyList(record().get(), secret));
  ASSERT_TRUE(sealed);
  std::string out = python(kOutsideCheck, {hexOf(secret), hexOf(bytesOf(asData(sealed)))});
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nl), "sip:+15550100@ims.example 7");
  std::string theirs = out.substr(nl + 1);
  while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  auto value = TsTypeSharedRef::adopt(decryptPropertyList(asData(dataOf(unhex(theirs))), secret));
  ASSERT_EQ(TsGetTypeID(value.get()), kTsTypeIDDictionary);
  TsTypeRef impu = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(value.get()), "impu");
  ASSERT_EQ(TsGetTypeID(impu), kTsTypeIDString);
  EXPECT_EQ(TsStringGetView(static_cast<TsStringRef>(impu)), "from python");
}

TEST(NimbrelCrypto, LengthFreshIvAndEveryFlippedByteRefused) {
  wdtest::ScopedDefaultLogServer log;
  std::vector<uint8_t> secret = generateSecret();
  std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto a = kx(KxOperation::kEncrypt, plain, secret);
  auto b = kx(KxOperation::kEncrypt, plain, secret);
  std::vector<uint8_t> sealed = bytesOf(asData(a));
  ASSERT_EQ(sealed.size(), plain.size() + 28);
  EXPECT_NE(sealed, bytesOf(asData(b)));
  for (const TsTypeSharedRef* s : {&a, &b}) {
    auto back = kx(KxOperation::kDecrypt, bytesOf(asData(*s)), secret);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesOf(asData(back)), plain);
  }
  // Ciphertext, tag and IV: any changed byte gives null, without a line.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::vector<uint8_t> bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(kx(KxOperation::kDecrypt, bad, secret)) << i;
  }
  // Another secret does not open it either.
  std::vector<uint8_t> other = generateSecret();
  EXPECT_FALSE(kx(KxOperation::kDecrypt, sealed, other));
  EXPECT_TRUE(log.texts("nmbr").empty());

  EXPECT_FALSE(kx(KxOperation::kDecrypt, std::vector<uint8_t>(27), secret));
  EXPECT_TRUE(log.has("nmbr", "KxUpdateTsData, input data has wrong length: 27"));
  // 28 bytes: an empty plaintext at best, never a property list.
  auto empty = kx(KxOperation::kEncrypt, {}, secret);
  ASSERT_EQ(TsDataGetLength(asData(empty)), 28u);
  EXPECT_TRUE(kx(KxOperation::kDecrypt, bytesOf(asData(empty)), secret));  // opens: zero bytes
  EXPECT_FALSE(TsTypeSharedRef::adopt(decryptPropertyList(asData(empty), secret)));
  EXPECT_FALSE(kx(KxOperation::kDecrypt, std::vector<uint8_t>(28), secret));
}

TEST(NimbrelCrypto, ShortSecretsAreRefusedWithoutReadingPastThem) {
  std::vector<uint8_t> plain = {1, 2, 3};
  for (size_t n : {0u, 1u, 15u}) {
    std::vector<uint8_t> secret(n, 0x42);
    EXPECT_FALSE(kx(KxOperation::kEncrypt, plain, secret)) << n;
    EXPECT_FALSE(kx(KxOperation::kDecrypt, std::vector<uint8_t>(40), secret)) << n;
    EXPECT_FALSE(TsTypeSharedRef::adopt(encryptPropertyList(record().get(), secret))) << n;
  }
  std::vector<uint8_t> sixteen(16, 0x42);
  auto sealed = TsTypeSharedRef::adopt(encryptPropertyList(record().get(), sixteen));
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(TsTypeSharedRef::adopt(decryptPropertyList(asData(sealed), sixteen)));
}

TEST(NimbrelCrypto, Sha1HexMatchesTheStandardAndOpenssl) {
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  wdtest::ChildProcess child({"/bin/sh", "-c", "printf %s 'relay-account-1' | openssl dgst -sha1 -r"});
  std::string out = child.readAll();
  ASSERT_EQ(child.wait(30s), 0);
  EXPECT_EQ(out.substr(0, 40), sha1Hex("relay-account-1"));
}

TEST(NimbrelCrypto, FailingRandomSourceGivesNoIvAndNoSecret) {
  wdtest::ScopedDefaultLogServer log;
  sec::testing::setRandomFailure(ENOSYS);
  EXPECT_TRUE(generateSecret().empty());
  std::vector<uint8_t> secret(32, 7);
  EXPECT_FALSE(TsTypeSharedRef::adopt(encryptPropertyList(record().get(), secret)));
  sec::testing::setRandomFailure(0);
  EXPECT_EQ(log.count("nmbr", "VltRandomCopyBytes failed, errno " + std::to_string(ENOSYS)), 2u);
  EXPECT_TRUE(log.has("nmbr", "KxUpdateTsData, failed to generate random iv"));
  EXPECT_EQ(generateSecret().size(), 32u);
}

TEST(NimbrelCrypto, ValuesThatAreNoPropertyListAreRefused) {
  wdtest::ScopedDefaultLogServer log;
  EXPECT_FALSE(TsTypeSharedRef::adopt(encryptPropertyList(nullptr, generateSecret())));
  EXPECT_TRUE(log.has("nmbr", "failed to serialize propertylist"));
}

}  // namespace
