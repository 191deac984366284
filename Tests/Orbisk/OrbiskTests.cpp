// The accessibility bundle loaded into a stand-in host process: the elements the screen reader
// gets for each notification shape, the cache's life, and the validations that keep the
// category away from a host whose classes changed.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

constexpr const char* kBundle = "/System/Library/AccessibilityBundles/Orbisk.axbundle";

class OrbiskTests : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = fRoot(kBundle);
    std::filesystem::create_directories(folder + "/en.lproj");
    wdtest::writeFile(folder + "/Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>TsBundleIdentifier</key><string>com.vorlane.accessibility.Orbisk</string>"
                      "<key>TsBundleExecutable</key><string>Orbisk</string>"
                      "<key>TsPrincipalClass</key><string>AkxOrbiskGlue</string></dict></plist>\n");
    wdtest::writeFile(folder + "/en.lproj/Accessibility.strings", "/* Orbisk */\n\"TITLE\" = \"Calendar event\";\n");
    std::filesystem::copy_file(std::string(WD_BINARY_DIR) + "/lib/Orbisk", folder + "/Orbisk");
  }

  // The host's output lines for a variant of its classes.
  std::vector<std::string> host(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(WD_BINARY_DIR) + "/bin/orbisk_test_host"};
    argv.insert(argv.end(), args.begin(), args.end());
    wdtest::ChildOptions options;
    options.separateStderr = true;
    wdtest::ChildProcess child(argv, options);
    const int status = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << child.output() << child.errors();
    std::vector<std::string> lines;
    std::string out = child.output();
    size_t at = 0;
    while (at < out.size()) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

  static std::string lineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    }
    return "(no line " + prefix + ")";
  }

  wdtest::TempRoot fRoot;
};

TEST_F(OrbiskTests, EachHeaderIsReadWithItsText) {
  const auto lines = host({kBundle, "good"});
  EXPECT_EQ(lineStarting(lines, "installed "), "1");
  const struct {
    const char* name;
    const char* elements;
  } kCases[] = {
      {"title-and-subtitle", "aggregate[view](label(Meeting),label(10:00)) label(Room 4)"},
      {"text-alone", "label(x)"},
      {"both-empty", "empty"},
      {"supplementary", "aggregate[view](label(A),label(1)) aggregate[view](label(B),label(2)) label(C)"},
      {"no-array", "aggregate[view](label(A),label(1)) aggregate[view](label(S),label(t))"},
  };
  for (const auto& c : kCases) EXPECT_EQ(lineStarting(lines, std::string("case ") + c.name + ": "), c.elements);
  EXPECT_EQ(lineStarting(lines, "closed"), "");
}

TEST_F(OrbiskTests, TheElementsAreBuiltOnFirstRequestAndRebuiltAfterTheViewsOwnLayout) {
  const auto lines = host({kBundle, "good"});
  EXPECT_EQ(lineStarting(lines, "cache before layout: "), "aggregate[view](label(first),label(1))");
  EXPECT_EQ(lineStarting(lines, "cache kept: "), "1");
  // The view's own layout ran first: its header text is what the rebuilt element reads.
  EXPECT_EQ(lineStarting(lines, "cache after layout: "), "aggregate[view](label(laid out 1),label(2)) own layouts 1 rebuilt 1");
}

TEST_F(OrbiskTests, TheBundleInitialisesOnceWithItsNamesAndLoadsNoOtherBundles) {
  const auto lines = host({kBundle, "good"});
  EXPECT_EQ(lineStarting(lines, "validations "), "1");
  EXPECT_EQ(lineStarting(lines, "names "), "Akx Orbisk|Akx Orbisk|release");
  EXPECT_EQ(lineStarting(lines, "bundles "), "none");
}

TEST_F(OrbiskTests, AHostWhoseClassesChangedKeepsItsOwnElements) {
  for (const char* variant : {"no-pair-class", "header-typed-array", "text-label-missing", "layout-signature",
                              "title-typed-label", "subtitle-missing", "supplementary-missing"}) {
    const auto lines = host({kBundle, variant});
    EXPECT_EQ(lineStarting(lines, "installed "), "0") << variant;
    EXPECT_EQ(lineStarting(lines, "validations "), "1") << variant;
    EXPECT_EQ(lineStarting(lines, "case title-and-subtitle: "), "label(own)") << variant;
    EXPECT_EQ(lineStarting(lines, "cache after layout: "), "label(own) own layouts 1 rebuilt 1") << variant;
  }
}

TEST_F(OrbiskTests, AFieldMissingAtRunTimeReadsAsNone) {
  // Without the checks the category goes in although the host lacks the supplementary array.
  const auto lines = host({kBundle, "unchecked-no-supplementary"});
  EXPECT_EQ(lineStarting(lines, "installed "), "1");
  EXPECT_EQ(lineStarting(lines, "case supplementary: "), "aggregate[view](label(A),label(1))");
}

TEST_F(OrbiskTests, LocalizedStringsComeFromTheBundlesTable) {
  const auto lines = host({kBundle, "good"});
  EXPECT_EQ(lineStarting(lines, "string TITLE = "), "\"Calendar event\"");
  EXPECT_EQ(lineStarting(lines, "string MISSING = "), "\"\"");
  // A copy of the executable outside a bundle folder finds no bundle.
  std::filesystem::create_directories(fRoot("/loose"));
  std::filesystem::copy_file(fRoot(std::string(kBundle) + "/Orbisk"), fRoot("/loose/Orbisk"));
  EXPECT_EQ(lineStarting(host({"--loose", fRoot("/loose/Orbisk")}), "string TITLE = "), "(none)");
}

}  // namespace
