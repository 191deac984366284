#pragma once
// Checks of signed carrier-bundle data: the SHA-1 digest of a file, the SHA-1 digest of a
// property-list dictionary in its canonical byte form, and RSA signature checks against the
// trusted keys. Stateless; the caller's thread.
//
//   uint8_t digest[kBundleDigestLength];
//   if (digestPropertyList(versions, digest) == 0 &&
//       verifyBundleSignature(digest, sizeof digest, signature, signatureLength)) { ...trusted... }
//
// Canonical form (the input of digestPropertyList; big-endian integers; nothing separates or
// counts the parts of a container):
//   dictionary  each key but "signature" (at every depth), in ascending byte order: the key as
//               a string, then its value
//   array       the elements in order, each of the first element's type (strings, numbers and
//               dates sorted ascending first); empty writes nothing
//   string      4-byte byte count, UTF-8 bytes
//   integer     4-byte width w, then the value in w bytes. w is the binary property-list width
//               of the value: 1, 2, 4 or 8 bytes by magnitude, 8 when negative; a value above
//               the signed 64-bit range fails the walk as "wider than 8 bytes"
//   boolean     one byte, 1 or 0
//   data        4-byte length, the bytes
//   date        its XML property-list document, as data
// A floating-point number anywhere, a key that is no string, or an array of mixed types fails
// the walk. The form and SHA-1 with 1024-bit keys are weak, but signed tables depend on them.
//
// Trusted keys, tried in order: the primary built-in key, then copyCarrierBundleDeveloperKey()
// (Source/PreferenceHelpers.h: a configured key file on every build, the built-in development
// key on internal builds only). No preference chooses a key.
//
// Bundle folders: this system has no signature scheme for bundle folders. validateCarrierBundle
// answers false (not valid) and says that no scheme decided; only a test (or
// `carrierctl command --assume-valid`) sets a decided verdict through the test hook.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"

inline constexpr size_t kBundleDigestLength = 20;

// 0 and the file's SHA-1 in `digest`, or -1 (with "Error CB1\n", "Error CB2\n" or "Error CB3\n"
// at notice priority in the system log). `path` is a device path.
int digestFile(const std::string& path, uint8_t* digest);
// As digestFile, of the open file `fd` from its first byte (its offset stays); "Error CB2\n" or
// "Error CB3\n" on failure. The descriptor stays the caller's.
int digestDescriptor(int fd, uint8_t* digest);
// 0 and the canonical bytes in `*out`, or -1 (`*why` says what failed; `*out` holds what was
// written until then).
int canonicalPropertyListForm(TsDictionaryRef dictionary, std::string* out, std::string* why = nullptr);
// 0 and the SHA-1 of the canonical form, or -1 (then `digest` must not be used).
int digestPropertyList(TsDictionaryRef dictionary, uint8_t* digest);
// Whether `signature` (PKCS#1 v1.5 over the SHA-1 DigestInfo) verifies with a trusted key.
bool verifyBundleSignature(const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                           size_t signatureLength);

// The validation of a whole bundle folder: false, not valid. `*decided` (when given) tells
// whether a scheme decided the answer: without one it is false, and the caller records the
// verification as skipped.
bool validateCarrierBundle(const std::string& bundlePath, TsDictionaryRef carrierFile, bool validateSims,
                           bool* decided = nullptr);

// Whether validateCarrierBundle's answers are decided (by a scheme or the test hook).
bool bundleValidationDecides();

// Test hook: a verdict that validateCarrierBundle answers as decided; none goes back to no
// scheme. The daemon never calls it, and no setting reaches it.
void setBundleValidationVerdictForTesting(std::optional<bool> verdict);
// The same with a verdict per question: the bundle's path, its carrier file (null when the
// question is about the folder alone, as a listing asks) and whether the SIMs are validated.
// An empty function goes back to no scheme.
using BundleValidationForTesting =
    std::function<bool(const std::string& bundlePath, TsDictionaryRef carrierFile, bool validateSims)>;
void setBundleValidationForTesting(BundleValidationForTesting decide);

namespace bundlesig::testing {
// Puts a test-made key (PKCS#1 DER) in the place of the primary key; empty restores it.
void setPrimaryKeyForTesting(const std::string& der);
}  // namespace bundlesig::testing
