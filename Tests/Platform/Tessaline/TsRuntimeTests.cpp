// Runtime classes: registration once by name, instances from a caller's allocator with their
// payload, the finaliser at the last release, and the debug description.

#include "Platform/Tessaline/TsRuntime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "Platform/Tessaline/TsString.h"

namespace {

// These counters are never reset, so tests compare them with values saved beforehand.
int gFinalised = 0;
int gFrees = 0;
bool gFailAllocation = false;

// The string member needs its destructor run, which makes a finaliser necessary.
struct Payload {
  std::string text;
  double aligned;
};

// Ends the payload's lifetime only; the memory block goes back through the allocator's free
// callback, so it must not be freed here.
void finalize(TsTypeRef object) {
  ++gFinalised;
  static_cast<Payload*>(TsRuntimeGetPayload(object))->~Payload();
}

std::string describe(TsTypeRef object) {
  return "<Probe " + static_cast<Payload*>(TsRuntimeGetPayload(object))->text + ">";
}

const TsRuntimeClass kProbe{"Probe", &finalize, &describe};
const TsRuntimeClass kPlain{"Plain", nullptr, nullptr};

TsAllocatorRef allocator() {
  // Made once and kept, so repeated calls return the same allocator and the identity check on the
  // instance holds. The callbacks capture nothing and therefore report through the globals.
  static TsAllocatorRef a = TsAllocatorCreate({nullptr,
                                               [](size_t size, void*) -> void* {
                                                 return gFailAllocation ? nullptr : std::malloc(size);
                                               },
                                               [](void* block, void*) {
                                                 ++gFrees;
                                                 std::free(block);
                                               }});
  return a;
}

TEST(TsRuntime, ARegisteredClassMakesInstancesWithAPayload) {
  const TsTypeID id = TsRuntimeRegisterClass(&kProbe);
  EXPECT_NE(id, kTsTypeIDNotAnObject);
  EXPECT_EQ(TsRuntimeRegisterClass(&kProbe), id);
  EXPECT_NE(TsRuntimeRegisterClass(&kPlain), id);
  EXPECT_EQ(TsRuntimeRegisterClass(nullptr), kTsTypeIDNotAnObject);
  EXPECT_STREQ(TsTypeIDName(id), "Probe");
  // Instances of a built-in type cannot be made this way; the call returns null.
  EXPECT_EQ(TsRuntimeCreateInstance(kTsAllocatorDefault, kTsTypeIDString, 8), nullptr);

  const int finalised = gFinalised, frees = gFrees;
  TsTypeRef object = TsRuntimeCreateInstance(allocator(), id, sizeof(Payload));
  ASSERT_NE(object, nullptr);
  void* payload = TsRuntimeGetPayload(object);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % alignof(std::max_align_t), 0u);
  // The payload arrives as raw memory. It must be constructed before the description or the last
  // release, since both callbacks treat it as a live Payload.
  new (payload) Payload{"one", 1.0};
  EXPECT_EQ(TsGetTypeID(object), id);
  EXPECT_EQ(TsRuntimeGetAllocator(object), allocator());
  EXPECT_EQ(TsDescription(object), "<Probe one>");
  EXPECT_TRUE(TsEqual(object, object));
  EXPECT_EQ(TsRuntimeGetPayload(TSSTR("not one")), nullptr);

  // Retain and release cancel out, leaving the creator's reference, so nothing is finalised until
  // the second release.
  TsRetain(object);
  TsRelease(object);
  EXPECT_EQ(gFinalised, finalised);
  TsRelease(object);
  EXPECT_EQ(gFinalised, finalised + 1);
  EXPECT_EQ(gFrees, frees + 1);

  gFailAllocation = true;
  EXPECT_EQ(TsRuntimeCreateInstance(allocator(), id, sizeof(Payload)), nullptr);
  // Restored at once, or later instances from this allocator would fail too.
  gFailAllocation = false;

  TsTypeRef plain = TsRuntimeCreateInstance(kTsAllocatorDefault, TsRuntimeRegisterClass(&kPlain), 0);
  ASSERT_NE(plain, nullptr);
  // Without a describe callback the text starts with the class name and a hex number; rfind at
  // position 0 tests for a prefix.
  EXPECT_EQ(TsDescription(plain).rfind("<Plain 0x", 0), 0u);
  TsTypeRef other = TsRuntimeCreateInstance(kTsAllocatorDefault, TsRuntimeRegisterClass(&kPlain), 0);
  // Two separate instances of a class without callbacks are unequal, even with empty payloads.
  EXPECT_FALSE(TsEqual(plain, other));
  TsRelease(other);
  TsRelease(plain);
}

}  // namespace
