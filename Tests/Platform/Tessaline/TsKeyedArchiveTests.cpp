// Keyed archives made by Python's plistlib (with plistlib.UID), decoded; damaged ones, cycles and
// references out of range give no result.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsKeyedArchive.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/ChildProcess.h"

namespace {

using hvu::ts::TsTypeSharedRef;
using namespace std::chrono_literals;

// name -> hex of an archive (or other bytes), as the script prints them.
const char* const kArchives = R"(
import plistlib
U = plistlib.UID
def arch(objects, root=1):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(root)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY).hex()
D = {"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]}
A = {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}
S = {"$classname": "NSMutableString", "$classes": ["NSMutableString", "NSString", "NSObject"]}
print("valid", arch(["$null",
    {"NS.keys": [U(2), U(3), U(4), U(5)], "NS.objects": [U(6), U(7), U(8), U(0)], "$class": U(9)},
    "a", "b", "c", "gone",
    {"NS.keys": [U(10)], "NS.objects": [U(11)], "$class": U(9)},
    "DeleteKey",
    {"NS.objects": [U(11), U(12), U(13)], "$class": U(14)},
    D, "v", 1, b"\x01\x02", {"NS.string": "wrapped", "$class": U(15)}, A, S]))
print("cycle", arch(["$null", {"NS.keys": [U(2)], "NS.objects": [U(1)], "$class": U(3)}, "self", D]))
print("outofrange", arch(["$null", {"NS.keys": [U(2)], "NS.objects": [U(40)], "$class": U(3)}, "k", D]))
print("rootoutofrange", arch(["$null"], root=5))
print("unknownclass", arch(["$null", {"$class": U(2)}, {"$classname": "NSURL"}]))
print("plainlist", plistlib.dumps({"a": 1}, fmt=plistlib.FMT_BINARY).hex())
print("garbage", b"bplist00 not really".hex())
)";

// Runs the script and turns its output into a map from archive name to raw bytes. Each useful line
// is a name, one space and hex digits; a line without a space is skipped.
std::map<std::string, std::string> archives() {
  wdtest::ChildProcess child({"/usr/bin/python3", "-c", kArchives});
  std::string out = child.readAll();
  // An EXPECT is used because the ASSERT forms return without a value and do not compile in a
  // function that returns a map. After a failure the caller's size check stops the test.
  EXPECT_EQ(child.wait(30s), 0) << out;
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    // The last line may lack its newline. Then the rest of the text is taken and the next
    // statement moves to the end, which ends the loop.
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string bytes;
    // Two hex digits make one byte: "62" becomes 0x62, the letter b. The bound i + 1 leaves out a
    // lone digit at the end.
    for (size_t i = sp + 1; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    m[line.substr(0, sp)] = bytes;
  }
  return m;
}

TEST(TsKeyedArchive, DecodesWhatPlistlibArchivesAndRefusesTheRest) {
  std::map<std::string, std::string> a = archives();
  // The script prints seven names. Checking the count first matters because operator[] below would
  // quietly insert an empty archive for a missing name.
  ASSERT_EQ(a.size(), 7u);
  const std::string& valid = a["valid"];
  auto root = TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(valid.data(), valid.size()));
  ASSERT_EQ(TsGetTypeID(root.get()), kTsTypeIDDictionary);
  // "$null" is left out of its container; strings, numbers and data come back as they are.
  const std::string text = TsDescription(root.get());
  // The root names four keys, a, b, c and gone. The value of "gone" is reference 0, the "$null"
  // entry, so three pairs remain.
  EXPECT_EQ(TsDictionaryGetCount(static_cast<TsDictionaryRef>(root.get())), 3);
  for (const char* part : {"a = ", "v = 1", "b = DeleteKey", "c = ", "wrapped", "<0102>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  EXPECT_EQ(text.find("gone"), std::string::npos) << text;

  // Each input breaks one thing: the dictionary holds itself as a value, a value points to entry
  // 40 of four, the root points to entry 5 of one, the class is NSURL, the list has no archive
  // keys, or only the leading magic is right.
  for (const char* bad : {"cycle", "outofrange", "rootoutofrange", "unknownclass", "plainlist", "garbage"}) {
    const std::string& bytes = a[bad];
    EXPECT_FALSE(TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(bytes.data(), bytes.size()))) << bad;
  }
  EXPECT_FALSE(TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(nullptr, 0)));
  // Every prefix of a valid archive is refused or decoded, never read past its end.
  for (size_t n = 0; n < valid.size(); ++n) TsTypeSharedRef::adopt(TsKeyedArchiveCopyRootObject(valid.data(), n));
}

}  // namespace
