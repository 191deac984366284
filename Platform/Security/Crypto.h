#pragma once
// One-shot AES-128-GCM (12-byte IV, 16-byte tag), SHA-1 and the kernel's random source.
//
//   std::vector<uint8_t> out(n), tag(16);
//   bool ok = sec::aes128GcmSeal(key, iv, aad, aadLength, in, n, out.data(), tag.data());

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sec {

inline constexpr size_t kAesGcmKeyLength = 16;
inline constexpr size_t kAesGcmIvLength = 12;
inline constexpr size_t kAesGcmTagLength = 16;
inline constexpr size_t kSha1Length = 20;

// Encrypts `length` bytes of `in` into `out` (as long) and writes the tag. False when the cipher
// failed.
bool aes128GcmSeal(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, size_t aadLength, const uint8_t* in,
                   size_t length, uint8_t* out, uint8_t* tag);
// Decrypts and checks the tag; false (nothing to trust in `out`) on a cipher failure or a
// mismatched tag.
bool aes128GcmOpen(const uint8_t* key, const uint8_t* iv, const uint8_t* aad, size_t aadLength, const uint8_t* in,
                   size_t length, const uint8_t* tag, uint8_t* out);
std::vector<uint8_t> sha1(const void* bytes, size_t length);
// Fills `length` bytes from getrandom(2); 0 or the errno of the failure.
int randomFill(uint8_t* bytes, size_t length);

namespace testing {
// While set (non-zero), randomFill fails with this errno.
void setRandomFailure(int error);
}  // namespace testing

}  // namespace sec
