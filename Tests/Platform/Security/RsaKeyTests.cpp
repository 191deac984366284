// RSA public keys from PKCS#1 DER, and SHA-1 signature checks, with keys made at test time.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Platform/Security/RsaKey.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TestKeys.h"

namespace {

// Pointer and length are passed separately, so zero bytes inside the DER don't end it early. The
// KeyPtr owns the result and is null when the bytes are refused.
sec::KeyPtr keyOf(const std::string& der) {
  return sec::KeyPtr(sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
}

// A null key goes through as a null pointer, which the last check of the signature test relies on.
// Both sizes come from the strings, so a test shortens an input just by passing a shorter string.
bool verifies(const sec::KeyPtr& key, const std::string& digest, const std::string& signature) {
  return sec::verifySha1DigestSignature(key.get(), reinterpret_cast<const uint8_t*>(digest.data()), digest.size(),
                                        reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
}

TEST(RsaKey, OnlyAWholePkcs1PublicKeyParses) {
  wdtest::TempRoot root;
  wdtest::TestKeyPair small = wdtest::makeTestKeyPair(root.path(), "small", 1024);
  wdtest::TestKeyPair large = wdtest::makeTestKeyPair(root.path(), "large", 2048);
  ASSERT_TRUE(small.made && large.made);
  ASSERT_TRUE(wdtest::runShell("openssl rsa -in '" + small.privatePem + "' -pubout -outform DER -out '" +
                               root.path() + "/spki.der'"));
  const std::string der = wdtest::readFile(small.publicPkcs1Der);
  // For 1024 bits: 3 bytes of sequence header, 132 for the modulus (3 of header, a leading zero,
  // 128 of value) and 5 for a three-byte exponent.
  EXPECT_EQ(der.size(), 140u);
  EXPECT_EQ(sec::keyBits(keyOf(der).get()), 1024);
  EXPECT_EQ(sec::keyBits(keyOf(wdtest::readFile(large.publicPkcs1Der)).get()), 2048);
  // Each entry must give a null key. The trailing byte shows that the input has to be used up
  // entirely, and the garbage has the valid length of 140, so its size can't be the reason it is
  // refused.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", ""},
      {"a trailing byte", der + std::string(1, '\0')},
      {"cut short", der.substr(0, der.size() - 1)},
      {"the SubjectPublicKeyInfo form", wdtest::readFile(root.path() + "/spki.der")},
      {"the private key in PEM", wdtest::readFile(small.privatePem)},
      {"garbage", std::string(140, 'x')},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keyOf(bytes), nullptr);
  }
  EXPECT_EQ(sec::keyBits(nullptr), 0);
}

TEST(RsaKey, ASha1SignatureVerifiesOnlyWithItsKeyAndDigest) {
  wdtest::TempRoot root;
  wdtest::TestKeyPair signer = wdtest::makeTestKeyPair(root.path(), "signer");
  wdtest::TestKeyPair other = wdtest::makeTestKeyPair(root.path(), "other");
  ASSERT_TRUE(signer.made && other.made);
  wdtest::writeFile(root.path() + "/data", "signed bytes");
  const std::string digest = wdtest::sha1OfFile(root.path() + "/data");
  // Also guards the indexing of the digest's first byte below.
  ASSERT_EQ(digest.size(), sec::kSha1DigestLength);
  const std::string signature = wdtest::signSha1Digest(signer, digest);
  // An RSA signature is as long as the modulus: 128 bytes are 1024 bits, the size made when none
  // is given.
  ASSERT_EQ(signature.size(), 128u);
  sec::KeyPtr key = keyOf(wdtest::readFile(signer.publicPkcs1Der));
  // The unchanged inputs have to verify first; otherwise the refusals below would prove nothing.
  EXPECT_TRUE(verifies(key, digest, signature));
  std::string otherDigest = digest;
  // One flipped bit keeps the length at 20, so the refusal has to come from the digest's content.
  otherDigest[0] ^= 1;
  std::string flipped = signature;
  flipped[5] ^= 1;
  EXPECT_FALSE(verifies(key, otherDigest, signature));
  EXPECT_FALSE(verifies(key, digest, flipped));
  EXPECT_FALSE(verifies(key, digest, signature.substr(1)));
  EXPECT_FALSE(verifies(key, digest.substr(1), signature));
  EXPECT_FALSE(verifies(keyOf(wdtest::readFile(other.publicPkcs1Der)), digest, signature));
  EXPECT_FALSE(verifies(nullptr, digest, signature));
}

}  // namespace
