// Digests and signature checks of carrier-bundle data: files against sha1sum, the canonical
// property-list form against an independent encoder in Python, signatures made by openssl with
// keys the test makes, over every build type.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Platform/Security/RsaKey.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/PreferenceHelpers.h"
#include "Tests/Source/Preferences/BuildTypes.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/Support/TestKeys.h"

namespace {

namespace fs = std::filesystem;
using hvu::ts::TsSharedRef;
using wdtest::BuildKind;

// Checks file digests, the byte form that property lists are hashed in, signature verification and
// the validation verdict. Expected values come from outside the code under test: sha1sum, a Python
// encoder, openssl, or bytes written out by hand. The small helpers turn results into hex text so
// that failures can be read. Signature cases run in child processes, because the build type stays
// fixed once a process has it.
const std::string kFixtures = std::string(WD_SOURCE_DIR) + "/Tests/Source/CarrierBundles/Bundles/";

// The loop variable is unsigned on purpose. Where char is signed, a byte such as 0x80 would widen
// to ffffff80 and the three-byte buffer would keep just ff.
std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Gives an empty string on failure and leaves the unfilled buffer unread. The status is written in
// both cases, so a caller can tell which failure it was.
std::string digestOf(const std::string& device, int* status = nullptr) {
  uint8_t d[kBundleDigestLength];
  int s = digestFile(device, d);
  if (status) *status = s;
  return s == 0 ? hex(std::string(reinterpret_cast<char*>(d), sizeof d)) : "";
}

TsSharedRef<TsDictionaryRef> plist(const std::string& xmlBody) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + xmlBody + "</plist>";
  return hvu::ts::adoptCast<TsDictionaryRef>(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// Returns whatever was written even when the walk fails, and an empty dictionary also gives an
// empty string. A caller that cares about success has to read the status.
std::string canonical(TsDictionaryRef d, int* status = nullptr, std::string* why = nullptr) {
  std::string out;
  int s = canonicalPropertyListForm(d, &out, why);
  if (status) *status = s;
  return hex(out);
}

// A failure gives an empty string, so two failing lists would compare equal. The order test
// therefore first checks that its reference digest has 40 characters.
std::string plistDigest(TsDictionaryRef d) {
  uint8_t out[kBundleDigestLength];
  return digestPropertyList(d, out) == 0 ? hex(std::string(reinterpret_cast<char*>(out), sizeof out)) : "";
}

TEST(BundleDigest, FilesDigestAsSha1sumDoes) {
  wdtest::TempRoot root;
  fs::create_directories(root("/d"));
  // The sizes are 0, 3 and 12293 bytes; the last is three blocks of 4096 plus 5, so the input
  // spans several blocks and ends in a partial one.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""}, {"abc", "abc"}, {"chunks", std::string(3 * 4096 + 5, 'x')}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string device = std::string("/d/") + name;
    wdtest::writeFile(root(device), bytes);
    // The tool prints the digest followed by the file name, so the first 40 characters are the hex
    // digest.
    std::string sum = wdtest::commandOutput("sha1sum '" + root(device) + "'");
    EXPECT_EQ(digestOf(device), sum.substr(0, 40));
  }
  int status = 0;
  EXPECT_EQ(digestOf("/d/missing", &status), "");
  EXPECT_EQ(status, -1);
  // Exactly one error line also means that the three successful digests above logged none.
  EXPECT_EQ(wdtest::linesContaining(root("/var/log/system.log"), "<notice>: Error CB1").size(), 1u)
      << wdtest::readFile(root("/var/log/system.log"));
}

TEST(BundleDigest, TheCanonicalFormAgreesWithASecondEncoder) {
  // nul-strings.binary.plist (python plistlib, binary form): a "BuildVersion" and two keys that
  // hold a NUL, which the form keeps whole.
  for (const char* fixture : {"fixtures/small.plist", "fixtures/versions.plist", "fixtures/nul-strings.binary.plist"}) {
    SCOPED_TRACE(fixture);
    const std::string path = kFixtures + fixture;
    // A file of the source tree, not a device path: read as it is, beside the platform root.
    const std::string bytes = wdtest::readFile(path);
    auto dict = hvu::ts::adoptCast<TsDictionaryRef>(
        TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(dict);
    // Starts at a value that is neither success nor the failure code, so a status that was never
    // written cannot pass for 0.
    int status = -2;
    const std::string ours = canonical(dict, &status);
    EXPECT_EQ(status, 0);
    // The script's output ends with a newline, which is added to our side instead of being
    // stripped from the other.
    EXPECT_EQ(ours + "\n", wdtest::commandOutput("python3 '" + kFixtures + "canonical_form.py' '" + path + "'"));
  }
  // The pieces the form is made of.
  EXPECT_EQ(canonical(plist("<dict><key>k</key><string>abc</string></dict>")), "000000016b00000003616263");
  // A boolean is a single byte with no length in front of it.
  EXPECT_EQ(canonical(plist("<dict><key>k</key><true/></dict>")), "000000016b01");
  EXPECT_EQ(canonical(plist("<dict><key>k</key><integer>-1</integer></dict>")),
            "000000016b00000008ffffffffffffffff");
  // Integers are written big-endian after their size in bytes: 65536 takes four, 00010000, while
  // -1 above takes the full eight.
  EXPECT_EQ(canonical(plist("<dict><key>k</key><integer>65536</integer></dict>")), "000000016b0000000400010000");
  EXPECT_EQ(canonical(plist("<dict/>")), "");
}

TEST(BundleDigest, OrderAndSignaturesDoNotChangeTheDigest) {
  const std::string a = plistDigest(plist("<dict><key>b</key><integer>1</integer><key>a</key><string>x</string></dict>"));
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(a, plistDigest(plist("<dict><key>a</key><string>x</string><key>b</key><integer>1</integer></dict>")));
  // An entry under the key signature is left out of the form, so a list can carry its own
  // signature without changing the digest that was signed. The nested case below shows the same at
  // a deeper level.
  EXPECT_EQ(a, plistDigest(plist("<dict><key>a</key><string>x</string><key>signature</key><data>AAE=</data>"
                                 "<key>b</key><integer>1</integer></dict>")));
  const std::string nested = plistDigest(plist("<dict><key>n</key><dict><key>v</key><integer>2</integer></dict></dict>"));
  EXPECT_EQ(nested, plistDigest(plist("<dict><key>n</key><dict><key>v</key><integer>2</integer>"
                                      "<key>signature</key><string>s</string></dict></dict>")));
  // Arrays of plain values are put in order before encoding, so 3, 1, 2 and 1, 2, 3 give the same
  // bytes.
  EXPECT_EQ(canonical(plist("<dict><key>l</key><array><integer>3</integer><integer>1</integer><integer>2</integer></array></dict>")),
            canonical(plist("<dict><key>l</key><array><integer>1</integer><integer>2</integer><integer>3</integer></array></dict>")));
  // An array of dictionaries keeps its order.
  EXPECT_NE(canonical(plist("<dict><key>l</key><array><dict><key>a</key><true/></dict><dict><key>b</key><true/></dict></array></dict>")),
            canonical(plist("<dict><key>l</key><array><dict><key>b</key><true/></dict><dict><key>a</key><true/></dict></array></dict>")));
}

TEST(BundleDigest, MixedArraysAndFloatsFailTheWalk) {
  // An array that mixes types, a real number, a real number deep inside, and 2^64 - 1, which does
  // not fit a signed eight-byte integer. One bad value anywhere fails the whole list.
  const char* failing[] = {
      "<dict><key>l</key><array><string>a</string><integer>1</integer></array></dict>",
      "<dict><key>r</key><real>1.5</real></dict>",
      "<dict><key>n</key><dict><key>deep</key><array><real>2</real></array></dict></dict>",
      "<dict><key>big</key><integer>18446744073709551615</integer></dict>",
  };
  for (const char* body : failing) {
    SCOPED_TRACE(body);
    auto d = plist(body);
    ASSERT_TRUE(d);
    int status = 0;
    std::string why;
    canonical(d, &status, &why);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(why.empty());
    uint8_t out[kBundleDigestLength];
    // The digest has to fail along with the form; otherwise a partly encoded list would still get
    // a usable digest.
    EXPECT_LT(digestPropertyList(d, out), 0);
  }
  std::string why;
  int status = 0;
  canonical(plist("<dict><key>big</key><integer>18446744073709551615</integer></dict>"), &status, &why);
  EXPECT_EQ(why, "an integer wider than 8 bytes");
  // A date is its XML property-list document, as data.
  auto date = TsSharedRef<TsTypeRef>::adopt(TsDateCreate(0));
  auto withDate = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(withDate, "d", date);
  auto doc = TsSharedRef<TsDataRef>::adopt(TsPropertyListCreateData(date, kTsPropertyListXMLFormat, nullptr));
  const std::string docBytes(reinterpret_cast<const char*>(TsDataGetBytePtr(doc)), TsDataGetLength(doc));
  EXPECT_NE(docBytes.find("<date>"), std::string::npos);
  // The first bytes are the key d with its length. The next four are the document length in
  // big-endian order, with the upper two fixed at zero, so this holds for documents below 65536
  // bytes; 200 bytes would give 000000c8. The two NULs need an explicit size, since a C string
  // would end at the first.
  EXPECT_EQ(canonical(withDate), "0000000164" + hex(std::string("\0\0", 2)) +
                                     hex(std::string(1, static_cast<char>(docBytes.size() >> 8))) +
                                     hex(std::string(1, static_cast<char>(docBytes.size() & 0xff))) + hex(docBytes));
}

// ------------------------------------------------------------------------------------------
// Signatures over the build types, each case in a process of its own (the build type is kept
// for a process's life).

enum class Signer { kPrimarySeam, kConfigured, kUnconfigured };

// Runs inside a child process and reports through its return value, 0 meaning that every check
// held. The temporary root is local, so it is cleaned up when this returns, before the caller's
// exit, which would not unwind the stack.
int checkSignature(BuildKind build, Signer signer) {
  wdtest::TempRoot root;
  // Has to come before the code under test runs, because the first build type a process reads is
  // the one it keeps.
  wdtest::setBuildKind(root, build);
  wdtest::TestKeyPair key = wdtest::makeTestKeyPair(root.path(), "signer");
  wdtest::TestKeyPair other = wdtest::makeTestKeyPair(root.path(), "other");
  if (!key.made || !other.made) return wdtest::childFailed("openssl could not make keys");
  const std::string der = wdtest::readFile(key.publicPkcs1Der);
  if (signer == Signer::kPrimarySeam) bundlesig::testing::setPrimaryKeyForTesting(der);
  if (signer == Signer::kConfigured) {
    // The configured signer is trusted through a key file at the device path the code reads, so
    // the file goes below the root and its folders are created first.
    const std::string file = root(kCarrierBundleDeveloperKeyFile);
    fs::create_directories(fs::path(file).parent_path());
    wdtest::writeFile(file, der);
    ::chmod(file.c_str(), 0644);
  }
  wdtest::writeFile(root.path() + "/versions", "signed table");
  const std::string digest = wdtest::sha1OfFile(root.path() + "/versions");
  const std::string signature = wdtest::signSha1Digest(key, digest);
  const std::string foreign = wdtest::signSha1Digest(other, digest);
  auto verifies = [&](const std::string& sig, const std::string& dig) {
    return verifyBundleSignature(reinterpret_cast<const uint8_t*>(dig.data()), dig.size(),
                                 reinterpret_cast<const uint8_t*>(sig.data()), sig.size());
  };
  // The build type plays no part here: both the primary and the configured key must be accepted on
  // all four builds.
  const bool trusted = signer != Signer::kUnconfigured;
  if (verifies(signature, digest) != trusted) return wdtest::childFailed("the test key's signature");
  if (verifies(foreign, digest)) return wdtest::childFailed("another key's signature verified");
  // The first 127 bytes of a genuine signature must be refused, whichever key is trusted.
  if (verifies(signature.substr(0, 127), digest)) return wdtest::childFailed("a signature of the wrong length verified");
  std::string otherDigest = digest;
  // Flips one bit and keeps the length, so a refusal can only come from the digest's content.
  otherDigest[3] ^= 0x10;
  if (verifies(signature, otherDigest)) return wdtest::childFailed("a signature of another digest verified");
  if (signer == Signer::kUnconfigured) {
    sec::KeyPtr developer(copyCarrierBundleDeveloperKey());
    const std::string builtIn = prefs::testing::builtInDeveloperKeyBytes();
    sec::KeyPtr expected(sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(builtIn.data()), builtIn.size()));
    // A missing developer key counts as not built-in and is never passed to the comparison.
    // EVP_PKEY_eq can also return negative values, so only 1 means equal.
    const bool isBuiltIn = developer && EVP_PKEY_eq(developer.get(), expected.get()) == 1;
    if (isBuiltIn != (build == BuildKind::kInternal)) return wdtest::childFailed("the built-in developer key on this build");
    // The check above would let a different key through on the other builds, since it only asks
    // whether the key is the built-in one. This one requires that there is none at all.
    if (build != BuildKind::kInternal && developer) return wdtest::childFailed("a developer key where none is trusted");
  }
  return 0;
}

TEST(BundleSignature, TrustedKeysOverEveryBuildType) {
  // In this style the child starts the test program afresh and runs just this test up to its own
  // case, so it does not inherit a build type already read by the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (BuildKind build : {BuildKind::kInternal, BuildKind::kCarrier, BuildKind::kVendor, BuildKind::kCustomer}) {
    for (Signer signer : {Signer::kPrimarySeam, Signer::kConfigured, Signer::kUnconfigured}) {
      // Four builds times three signers give twelve children. The function is called inside the
      // exit statement, so the keys and the root are made in the child and not in the test
      // process.
      EXPECT_EXIT(exit(checkSignature(build, signer)), ::testing::ExitedWithCode(0), "")
          << wdtest::buildKindName(build) << " build, signer " << static_cast<int>(signer);
    }
  }
}

TEST(BundleValidation, NoSchemeDecidesUnlessTheTestHookSetsAVerdict) {
  // Starts as true, so the false checked below must have been written by the call.
  bool decided = true;
  EXPECT_FALSE(validateCarrierBundle("/System/Library/Carrier Bundles/Tablor/A.bundle", nullptr, true, &decided));
  EXPECT_FALSE(decided);
  EXPECT_FALSE(validateCarrierBundle("/var/mobile/Library/Carrier Bundles/B.bundle", nullptr, false));
  for (bool verdict : {true, false}) {
    setBundleValidationVerdictForTesting(verdict);
    // Reset on each pass; otherwise the true from the first verdict would hide a second call that
    // wrote nothing.
    decided = false;
    EXPECT_EQ(validateCarrierBundle("/any.bundle", nullptr, false, &decided), verdict);
    EXPECT_TRUE(decided);
  }
  // Clearing the hook brings back the undecided state, and also keeps the verdict from reaching
  // other tests in this process.
  setBundleValidationVerdictForTesting(std::nullopt);
  EXPECT_FALSE(validateCarrierBundle("/any.bundle", nullptr, false, &decided));
  EXPECT_FALSE(decided);
}

}  // namespace
