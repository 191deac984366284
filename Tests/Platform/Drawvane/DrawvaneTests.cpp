// The EXIF JPEG writer against exiftool: what it puts into finished JPEG data, and what it keeps.

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Drawvane/Drawvane.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

std::string jpegOf(int width, int height) {
  // The static starts libvips on the first call; later calls reuse the stored result.
  static const bool started = VIPS_INIT("drawvane-tests") == 0;
  EXPECT_TRUE(started);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  void* buffer = nullptr;
  size_t length = 0;
  // "strip" leaves metadata out of the base JPEG, so tags found later come from the writer under
  // test. libvips allocates the buffer, which is copied into a string and then released with
  // g_free.
  EXPECT_EQ(vips_jpegsave_buffer(black, &buffer, &length, "strip", TRUE, nullptr), 0);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(black);
  return out;
}

// exiftool prints a JSON array with one object per file. -n gives numbers instead of descriptions
// and -G1 puts the group before the name, as in "IFD0:Orientation". Output that does not parse
// becomes an empty object, so lookups fall back to their defaults instead of throwing.
nlohmann::json tagsOf(const std::string& path) {
  wdtest::ChildProcess p({"/usr/bin/exiftool", "-n", "-j", "-G1", path});
  EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0);
  auto parsed = nlohmann::json::parse(p.output(), nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json::object();
}

// The EXIF block of a file, as exiftool extracts it (with its "Exif\0\0" name).
std::string exifBlockOf(const std::string& path) {
  wdtest::ChildProcess p({"/usr/bin/exiftool", "-b", "-EXIF", path});
  EXPECT_EQ(p.wait(std::chrono::seconds(60)), 0);
  // The explicit length 6 keeps the two NULs, which a plain literal would lose.
  return std::string("Exif\0\0", 6) + p.output();
}

class DrawvaneTests : public ::testing::Test {
 protected:
  // Writes under the temporary root and returns the host path, which exiftool can open directly.
  std::string write(const std::string& name, const std::string& jpeg, const drawvane::Metadata& m) {
    const std::string path = fRoot("/" + name);
    EXPECT_EQ(drawvane::writeJPEGData(path, jpeg, m), 0);
    return path;
  }
  wdtest::TempRoot fRoot;
};

TEST_F(DrawvaneTests, TheOrientationFollowsTheMetadataAndTheOtherTagsStay) {
  const std::string jpeg = jpegOf(64, 48);
  drawvane::Metadata m;
  m.orientation = 6;
  const std::string first = write("first.jpg", jpeg, m);
  EXPECT_EQ(tagsOf(first).value("IFD0:Orientation", 0), 6);

  // exiftool plants a Make tag, which must survive, and a wrong width of 9999, which must be
  // corrected to 64 when the block is spliced into the 64-pixel JPEG.
  wdtest::ChildProcess tag({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Make=TestMake", "-ExifIFD:ExifImageWidth=9999", first});
  ASSERT_EQ(tag.wait(std::chrono::seconds(60)), 0);
  drawvane::Metadata again;
  // The block still says orientation 6, but this Metadata leaves orientation unset, so the tag is
  // expected to disappear rather than be carried over.
  again.exif = exifBlockOf(first);
  const std::string removed = write("removed.jpg", jpeg, again);
  auto tags = tagsOf(removed);
  EXPECT_FALSE(tags.contains("IFD0:Orientation")) << tags.dump();
  EXPECT_EQ(tags.value("IFD0:Make", std::string()), "TestMake");
  EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 64);  // the output's own width

  again.orientation = 3;
  EXPECT_EQ(tagsOf(write("three.jpg", jpeg, again)).value("IFD0:Orientation", 0), 3);
}

TEST_F(DrawvaneTests, AProfileTooLargeForOneSegmentIsSplitAndXMPIsKept) {
  const std::string jpeg = jpegOf(16, 16);
  // sRGB as libvips ships it, grown past one APP2 segment with a private tag's worth of bytes.
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 4, 4, "bands", 3, nullptr), 0);
  VipsImage* tagged = nullptr;
  ASSERT_EQ(vips_icc_transform(black, &tagged, "srgb", "input_profile", "srgb", nullptr), 0);
  const void* icc = nullptr;
  size_t length = 0;
  ASSERT_EQ(vips_image_get_blob(tagged, VIPS_META_ICC_NAME, &icc, &length), 0);
  drawvane::Metadata m;
  // The blob belongs to the image, so it is copied before the image is released.
  m.icc.assign(static_cast<const char*>(icc), length);
  // An APP2 segment holds at most 65533 bytes after its length field, 14 of them for the ICC
  // header, leaving 65519 for the profile. Two segments carry 131038 bytes, fewer than the padding
  // alone; three carry 196557, enough as long as the sRGB profile itself stays below 56558 bytes.
  m.icc.append(140000, '\0');
  m.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg</dc:format>"
          "</rdf:Description></rdf:RDF></x:xmpmeta>";
  g_object_unref(tagged);
  g_object_unref(black);
  const std::string path = write("icc.jpg", jpeg, m);
  std::string data = wdtest::readFile(path);
  size_t chunks = 0;
  for (size_t at = data.find("ICC_PROFILE"); at != std::string::npos; at = data.find("ICC_PROFILE", at + 1)) ++chunks;
  EXPECT_EQ(chunks, 3u);
  auto tags = tagsOf(path);
  // The description is accepted under either group name; the inner lookup is the fallback for the
  // outer one.
  EXPECT_NE(tags.value("ICC-header:ProfileDescription", tags.value("ICC_Profile:ProfileDescription", std::string())).find("sRGB"),
            std::string::npos)
      << tags.dump();
  EXPECT_EQ(tags.value("XMP-dc:Format", std::string()), "image/jpeg") << tags.dump();
  int width = 0, height = 0;
  ASSERT_TRUE(drawvane::jpegDimensions(data, &width, &height));
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
}

TEST_F(DrawvaneTests, DataThatIsNotJPEGIsRefusedAndNothingIsWritten) {
  const std::string jpeg = jpegOf(8, 8);
  drawvane::Metadata m;
  m.orientation = 1;
  // Nothing at all, plain text, a JPEG cut before a three-component frame header could be complete
  // (2 + 19 bytes are needed, 20 are left), and an APP1 segment whose length of 1 is less than the
  // two bytes the length field itself occupies.
  for (const std::string& bad : {std::string(), std::string("not a jpeg"), jpeg.substr(0, 20), std::string("\xFF\xD8\xFF\xE1\x00\x01", 6)}) {
    std::string out;
    EXPECT_EQ(drawvane::spliceMetadata(bad, m, &out), EINVAL);
    EXPECT_EQ(drawvane::writeJPEGData(fRoot("/bad.jpg"), bad, m), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(fRoot("/bad.jpg")));
  }
}

}  // namespace
