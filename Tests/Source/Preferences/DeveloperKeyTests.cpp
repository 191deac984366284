// The developer key of carrier-bundle signatures over every build type and every kind of key
// file, with a key pair made at test time: a signature by its private half verifies exactly where
// the configured key is answered.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "Platform/Security/RsaKey.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TestKeys.h"

namespace {

namespace fs = std::filesystem;
using wdtest::BuildKind;

enum class KeyFile { kAbsent, kValid, kMalformed, kLinkToValid, kFifo, kGroupWritable, kOtherOwner };

const char* keyFileName(KeyFile f) {
  switch (f) {
    case KeyFile::kAbsent: return "absent";
    case KeyFile::kValid: return "valid";
    case KeyFile::kMalformed: return "malformed";
    case KeyFile::kLinkToValid: return "link to a valid key";
    case KeyFile::kFifo: return "FIFO";
    case KeyFile::kGroupWritable: return "group-writable";
    case KeyFile::kOtherOwner: break;
  }
  return "another user's";
}

int checkDeveloperKey(BuildKind build, KeyFile file) {
  wdtest::TempRoot root;
  wdtest::setBuildKind(root, build);
  wdtest::ScopedDefaultLogServer logs;
  wdtest::TestKeyPair pair = wdtest::makeTestKeyPair(root.path(), "developer");
  if (!pair.made) return wdtest::childFailed("openssl could not make a key");
  const std::string host = root(kCarrierBundleDeveloperKeyFile);
  fs::create_directories(fs::path(host).parent_path());
  const std::string der = wdtest::readFile(pair.publicPkcs1Der);
  switch (file) {
    case KeyFile::kAbsent: break;
    case KeyFile::kValid: wdtest::writeFile(host, der); ::chmod(host.c_str(), 0644); break;
    case KeyFile::kMalformed: wdtest::writeFile(host, der.substr(0, 70)); break;
    case KeyFile::kLinkToValid: fs::create_symlink(pair.publicPkcs1Der, host); break;
    case KeyFile::kFifo: ::mkfifo(host.c_str(), 0644); break;
    case KeyFile::kGroupWritable: wdtest::writeFile(host, der); ::chmod(host.c_str(), 0664); break;
    case KeyFile::kOtherOwner:
      wdtest::writeFile(host, der);
      ::chmod(host.c_str(), 0644);
      if (::chown(host.c_str(), 4321, 4321) != 0) return wdtest::childFailed("chown");
      break;
  }

  auto started = std::chrono::steady_clock::now();
  sec::KeyPtr key(copyCarrierBundleDeveloperKey());
  if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) return wdtest::childFailed("the call blocked");

  sec::KeyPtr configured(sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  const std::string builtInBytes = prefs::testing::builtInDeveloperKeyBytes();
  sec::KeyPtr builtIn(sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(builtInBytes.data()),
                                                       builtInBytes.size()));
  const bool wantConfigured = file == KeyFile::kValid;
  const bool wantBuiltIn = !wantConfigured && build == BuildKind::kInternal;
  if (wantConfigured && !(key && EVP_PKEY_eq(key.get(), configured.get()) == 1)) return wdtest::childFailed("not the configured key");
  if (wantBuiltIn && !(key && EVP_PKEY_eq(key.get(), builtIn.get()) == 1)) return wdtest::childFailed("not the built-in key");
  if (!wantConfigured && !wantBuiltIn && key) return wdtest::childFailed("a key where none may be trusted");

  // What the test's private half signs verifies with the answered key only when it is the configured one.
  wdtest::writeFile(root.path() + "/bundle", "signed bundle bytes");
  const std::string digest = wdtest::sha1OfFile(root.path() + "/bundle");
  const std::string signature = wdtest::signSha1Digest(pair, digest);
  const bool verified = sec::verifySha1DigestSignature(
      key.get(), reinterpret_cast<const uint8_t*>(digest.data()), digest.size(),
      reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
  if (verified != wantConfigured) return wdtest::childFailed("the signature check disagrees");

  const bool refused = file != KeyFile::kAbsent && file != KeyFile::kValid;
  size_t lines = 0;
  for (const std::string& text : logs.texts("misc")) lines += text.find(kCarrierBundleDeveloperKeyFile) != std::string::npos;
  if (lines != (refused ? 1u : 0u)) return wdtest::childFailed("not one log line for a refused file, none otherwise");
  return 0;
}

TEST(DeveloperKey, AConfiguredFileOnEveryBuildTheBuiltInKeyOnInternalBuildsOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (BuildKind build : {BuildKind::kInternal, BuildKind::kCarrier, BuildKind::kVendor, BuildKind::kCustomer}) {
    for (KeyFile file : {KeyFile::kAbsent, KeyFile::kValid, KeyFile::kMalformed, KeyFile::kLinkToValid, KeyFile::kFifo,
                         KeyFile::kGroupWritable, KeyFile::kOtherOwner}) {
      EXPECT_EXIT(exit(checkDeveloperKey(build, file)), ::testing::ExitedWithCode(0), "")
          << wdtest::buildKindName(build) << " build, key file " << keyFileName(file);
    }
  }
}

TEST(DeveloperKey, TheBuiltInKeyIsA1024BitPkcs1Key) {
  wdtest::TempRoot root;
  const std::string bytes = prefs::testing::builtInDeveloperKeyBytes();
  ASSERT_EQ(bytes.size(), 140u);
  const std::string file = root.path() + "/builtin.der";
  wdtest::writeFile(file, bytes);
  const std::string text = root.path() + "/builtin.txt";
  ASSERT_TRUE(wdtest::runShell("openssl rsa -pubin -RSAPublicKey_in -inform DER -in '" + file +
                               "' -text -noout > '" + text + "'"));
  EXPECT_NE(wdtest::readFile(text).find("Public-Key: (1024 bit)"), std::string::npos) << wdtest::readFile(text);
  sec::KeyPtr key(sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(sec::keyBits(key.get()), 1024);
}

}  // namespace
