// The service's rules that need no process: the target size, reading dimensions from image
// properties, and the request's answers for sources whose properties are unusable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Pictrel/Pictrel.h"
#include "Platform/Plaquen/Plaquen.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Support/TempRoot.h"
#include "Vellumar/DerivativeError.h"
#include "Vellumar/DerivativeUtilities.h"
#include "Vellumar/PlaquenData.h"
#include "Vellumar/Vellumar.h"

namespace vellumar {
namespace {

using hvu::ts::TsSharedRef;

// Checks the size, property and URL rules by calling Vellumar, DerivativeUtilities and PlaquenData
// directly in the test process. dictionary() builds the image properties the tests feed in, and
// PropertiesOnlySource hands such properties to resizeImage through its source callback, so no
// picture has to be decoded. Tests that work with files create a TempRoot first, because
// locationOfURL maps device paths to host paths below it. Outputs are preset to -7, a value no
// case expects, so that an output written and one left alone can be told apart.
TEST(VellumarUtilitiesTests, TheTargetSizeNeverGrowsAndKeepsTheAspect) {
  const struct {
    float width, height;
    // A count of pixels, not a side length. For 4000 × 3000 and 3000000 the ratio is
    // 3000000/12000000 = 1/4; its square root 0.5 scales both sides and gives 2000 × 1500. A limit
    // of 0 gives the scale 0 and an empty size, while a negative one has no real root.
    int32_t maximum;
    float targetWidth, targetHeight;
  } kCases[] = {
      {4000, 3000, 12000000, 4000, 3000},  // exactly the count: unchanged
      {4000, 3000, 20000000, 4000, 3000},  // more than the count: never scaled up
      {4000, 3000, 3000000, 2000, 1500},
      {4000, 3000, 0, 0, 0},
      {4000, 3000, -1, 4000, 3000},  // no scale can be taken: unchanged
      {0, 0, 3000000, 0, 0},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    const Size target = Vellumar::targetSizeFromInputSize(Size{c.width, c.height}, c.maximum);
    EXPECT_FLOAT_EQ(target.width, c.targetWidth) << c.width << "x" << c.height << " at " << c.maximum;
    EXPECT_FLOAT_EQ(target.height, c.targetHeight) << c.width << "x" << c.height << " at " << c.maximum;
  }
}

// Builds a dictionary of integer properties. adopt() takes over the reference a Create call
// returns. The number n is let go at the end of each turn, so the dictionary has to hold its own
// reference to it.
TsSharedRef<TsMutableDictionaryRef> dictionary(std::initializer_list<std::pair<const char*, int64_t>> entries) {
  auto d = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (const auto& [key, value] : entries) {
    auto n = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(value));
    TsDictionarySetValueForKey(d.get(), key, n.get());
  }
  return d;
}

TEST(VellumarUtilitiesTests, DimensionsComeFromTheFirstPresentKey) {
  // The orientation 8 stands only in the nested TIFF dictionary here, which makes the lookup fall
  // back to it.
  auto tiffOnly = dictionary({{pictrel::kPixelWidth, 640}, {pictrel::kPixelHeight, 480}});
  TsDictionarySetValueForKey(tiffOnly.get(), pictrel::kTIFFDictionary, dictionary({{pictrel::kTIFFOrientation, 8}}).get());
  // Here 3 at the top level competes with 8 in the TIFF dictionary, and 3 must win.
  auto both = dictionary({{pictrel::kOrientation, 3}, {pictrel::kPixelWidth, 10}, {pictrel::kPixelHeight, 20}});
  TsDictionarySetValueForKey(both.get(), pictrel::kTIFFDictionary, dictionary({{pictrel::kTIFFOrientation, 8}}).get());
  const struct {
    const char* name;
    TsSharedRef<TsMutableDictionaryRef> properties;
    // Without any usable key the orientation is 1, which means upright, and the sizes are 0.
    int32_t orientation, width, height;
  } kCases[] = {
      {"no orientation anywhere", dictionary({{pictrel::kPixelWidth, 640}, {pictrel::kPixelHeight, 480}}), 1, 640, 480},
      {"only the TIFF orientation", tiffOnly, 8, 640, 480},
      {"the top-level orientation first", both, 3, 10, 20},
      {"raw sizes before pixel sizes",
       dictionary({{kRawPixelWidth, 6000}, {kRawPixelHeight, 4000}, {pictrel::kPixelWidth, 640}, {pictrel::kPixelHeight, 480}}),
       1, 6000, 4000},
      {"EXIF sizes at the top level last",
       dictionary({{pictrel::kEXIFPixelXDimension, 30}, {pictrel::kEXIFPixelYDimension, 40}}), 1, 30, 40},
      {"nothing", dictionary({}), 1, 0, 0},
  };
  for (const auto& c : kCases) {
    int32_t orientation = -7, width = -7, height = -7;
    DerivativeUtilities::getDimensionsFromImageProperties(c.properties.get(), &orientation, &width, &height);
    EXPECT_EQ(orientation, c.orientation) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
  // The EXIF dimensions inside their own dictionary are not read.
  auto nested = dictionary({});
  TsDictionarySetValueForKey(nested.get(), pictrel::kEXIFDictionary,
                             dictionary({{pictrel::kEXIFPixelXDimension, 30}, {pictrel::kEXIFPixelYDimension, 40}}).get());
  int32_t width = -7;
  DerivativeUtilities::getDimensionsFromImageProperties(nested.get(), nullptr, &width, nullptr);
  // The 0 replaces the preset -7: a size that is not found is still written.
  EXPECT_EQ(width, 0);
}

// The two calls pass null for complementary outputs, so each of the three is left out once.
TEST(VellumarUtilitiesTests, AnOutputWithoutAPointerIsNotWritten) {
  auto props = dictionary({{pictrel::kOrientation, 6}, {pictrel::kPixelWidth, 640}, {pictrel::kPixelHeight, 480}});
  int32_t width = -7;
  DerivativeUtilities::getDimensionsFromImageProperties(props.get(), nullptr, &width, nullptr);
  EXPECT_EQ(width, 640);
  int32_t orientation = -7, height = -7;
  DerivativeUtilities::getDimensionsFromImageProperties(props.get(), &orientation, nullptr, &height);
  EXPECT_EQ(orientation, 6);
  EXPECT_EQ(height, 480);
}

TEST(VellumarUtilitiesTests, OnlyFileURLsWithAbsolutePathsNameFiles) {
  wdtest::TempRoot root;
  // The escape is decoded before the path is joined to the root: %20 becomes a space.
  EXPECT_EQ(DerivativeUtilities::locationOfURL("file:///img/a%20b.jpg").hostPath, root("/img/a b.jpg"));
  EXPECT_EQ(DerivativeUtilities::locationOfURL("file://localhost/img/a.jpg").hostPath, root("/img/a.jpg"));
  // In turn: nothing at all, a path without a scheme, a relative path, another scheme, a foreign
  // host, a file URL whose path is not absolute, and an escaped NUL, which would end the path
  // early in a C call.
  for (const char* url : {"", "/img/a.jpg", "img/a.jpg", "http://host/img/a.jpg", "file://elsewhere/img/a.jpg",
                          "file:img/a.jpg", "file:///img/a%00b.jpg"}) {
    EXPECT_EQ(DerivativeUtilities::locationOfURL(url).hostPath, "") << url;
    // The text is kept even when it names no file, so that a message can still quote what was
    // asked for.
    EXPECT_EQ(DerivativeUtilities::locationOfURL(url).url, url);
  }
}

TEST(VellumarUtilitiesTests, AFileThatIsNoImageHasTheZeroSize) {
  // The image library has to be initialised before the image at the URL is examined.
  ASSERT_TRUE(pictrel::initialize("vellumar-tests"));
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/img"));
  // The name ends in .jpg but the content is text, so the result must come from the content.
  std::ofstream(root("/img/a.jpg")) << "plain text, not a picture\n";
  int32_t orientation = -7;
  EXPECT_EQ(DerivativeUtilities::sizeOfImageAtURL(DerivativeUtilities::locationOfURL("file:///img/a.jpg"), &orientation),
            Size{});
  EXPECT_EQ(DerivativeUtilities::sizeOfImageAtURL(DerivativeUtilities::locationOfURL("file:///img/none.jpg"), nullptr),
            Size{});
  // On failure the orientation is left alone, unlike getDimensionsFromImageProperties, which
  // writes its default.
  EXPECT_EQ(orientation, -7);
}

// A source that decodes nothing and reports the given properties.
class PropertiesOnlySource : public pictrel::ImageSource {
 public:
  explicit PropertiesOnlySource(TsSharedRef<TsMutableDictionaryRef> properties) : fProperties(std::move(properties)) {}
  // This type comes back as "image/jpeg" in the error message that the test below expects.
  std::string typeIdentifier() const override { return pictrel::kTypeJPEG; }
  // The index is ignored. An empty fProperties gives an empty result, which the test below uses
  // for a source without properties.
  TsSharedRef<TsDictionaryRef> copyPropertiesAtIndex(size_t) const override {
    return TsSharedRef<TsDictionaryRef>(fProperties.get());
  }

 private:
  TsSharedRef<TsMutableDictionaryRef> fProperties;
};

TEST(VellumarUtilitiesTests, ASourceWithoutUsableSizeOrPropertiesIsInvalidInput) {
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/img"));
  std::ofstream(root("/img/a.jpg")) << "x";
  const FileLocation source = DerivativeUtilities::locationOfURL("file:///img/a.jpg");
  const FileLocation destination = DerivativeUtilities::locationOfURL("file:///img/out.jpg");

  // Heights are present under two keys but no width under any, so the fallback through the keys
  // cannot complete the size.
  auto noWidth = dictionary({{pictrel::kPixelHeight, 480}, {pictrel::kEXIFPixelYDimension, 480}});
  // The callback takes the place of opening the file, so the one-byte a.jpg is not what gets
  // judged.
  auto error = Vellumar::resizeImage(source, destination, 1000, false, false, [&](const FileLocation&) {
    return std::make_shared<PropertiesOnlySource>(noWidth);
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kOrlithErrorDomain);
  EXPECT_EQ(error->code, kDerivativeErrorInvalidInput);
  ASSERT_TRUE(error->description);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(error->description->rfind("invalid image properties ", 0), 0u) << *error->description;
  EXPECT_NE(error->description->find(" from image at file:///img/a.jpg"), std::string::npos) << *error->description;

  error = Vellumar::resizeImage(source, destination, 1000, false, false, [&](const FileLocation&) {
    return std::make_shared<PropertiesOnlySource>(TsSharedRef<TsMutableDictionaryRef>());
  });
  ASSERT_TRUE(error && error->description);
  // Missing properties are reported as an invalid source with its type, not as invalid properties.
  EXPECT_EQ(*error->description, "invalid image source image/jpeg from image at file:///img/a.jpg");
  EXPECT_FALSE(std::filesystem::exists(root("/img/out.jpg")));
}

TEST(VellumarUtilitiesTests, MetadataWithoutOrientationKeepsEverythingElse) {
  auto props = dictionary({{pictrel::kOrientation, 6}, {pictrel::kPixelWidth, 640}});
  TsDictionarySetValueForKey(props.get(), pictrel::kTIFFDictionary,
                             dictionary({{pictrel::kTIFFOrientation, 6}, {"x-resolution", 72}}).get());
  // The TIFF entry has to go as well, since a reader that finds no top-level orientation falls
  // back to it and would turn the picture again.
  auto stripped = Vellumar::metadataWithoutOrientation(props.get());
  EXPECT_EQ(TsDictionaryGetValueForKey(stripped.get(), pictrel::kOrientation), nullptr);
  EXPECT_NE(TsDictionaryGetValueForKey(stripped.get(), pictrel::kPixelWidth), nullptr);
  auto tiff = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(stripped.get(), pictrel::kTIFFDictionary));
  ASSERT_TRUE(tiff);
  EXPECT_EQ(TsDictionaryGetValueForKey(tiff.get(), pictrel::kTIFFOrientation), nullptr);
  EXPECT_NE(TsDictionaryGetValueForKey(tiff.get(), "x-resolution"), nullptr);
  // The input is left as it was.
  EXPECT_NE(TsDictionaryGetValueForKey(props.get(), pictrel::kOrientation), nullptr);
}

TEST(VellumarUtilitiesTests, PlaquenDataTakesTheRequestedLengthOnlyWithinTheSurface) {
  auto surface = plaquen::Surface::create(100);
  ASSERT_TRUE(surface);
  ASSERT_EQ(surface->write(0, "abc", 3), 0);
  // Three of 100 bytes are taken as asked. Zero, or more than the surface holds, gives the whole
  // 100 and not an error.
  EXPECT_EQ(PlaquenData::initWithPlaquen(surface, 3)->length(), 3u);
  EXPECT_EQ(PlaquenData::initWithPlaquen(surface, 0)->length(), 100u);
  EXPECT_EQ(PlaquenData::initWithPlaquen(surface, 100)->length(), 100u);
  EXPECT_EQ(PlaquenData::initWithPlaquen(surface, 500)->length(), 100u);
  EXPECT_EQ(PlaquenData::initWithPlaquen(nullptr, 3), nullptr);
  auto data = PlaquenData::initWithPlaquen(surface, 3);
  ASSERT_NE(data->bytes(), nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), 3), "abc");
  data.reset();  // unlocks
  // EINVAL shows that no read lock is left, neither from data nor from the short-lived objects
  // above.
  EXPECT_EQ(surface->unlockReadOnly(), EINVAL);
}

}  // namespace
}  // namespace vellumar
