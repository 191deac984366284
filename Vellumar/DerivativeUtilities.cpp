/*
 * Turns client URLs into file locations and reads image and video sizes for the resize and
 * poster-frame code. A location is made first; its host path, together with a type hint taken from
 * the extension, opens an image source, whose properties for image 0 then give width, height and
 * orientation. Nothing is kept between calls. A failure shows as an empty path, a null source or a
 * zero size, so callers test the result.
 */
#include "Vellumar/DerivativeUtilities.h"

#include <cmath>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"

namespace vellumar {
namespace {

using hvu::ts::TsSharedRef;

// Gives no value when the key is absent or holds something other than a number, which lets callers
// move on to another key. A number that neither read below accepts gives 0, which still counts as
// present.
std::optional<int32_t> integerFor(TsDictionaryRef d, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(d, key);
  auto n = hvu::ts::cast<TsNumberRef>(value);
  if (!n) return std::nullopt;
  int64_t i = 0;
  if (TsNumberGetInt64(n.get(), &i)) {
    // Clamped, so 3000000000 becomes 2147483647 and does not wrap to a negative size.
    return i < INT32_MIN ? INT32_MIN : i > INT32_MAX ? INT32_MAX : static_cast<int32_t>(i);
  }
  double v = 0;
  if (TsNumberGetDouble(n.get(), &v) && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  return 0;
}

// The first of `keys` present in `d`, read as an integer; 0 when none is.
int32_t firstPresent(TsDictionaryRef d, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto v = integerFor(d, key)) return *v;
  }
  return 0;
}

}  // namespace

FileLocation DerivativeUtilities::locationOfURL(const std::string& url) {
  // Each early return hands back the URL with an empty host path: messages can still show the URL,
  // and later file checks refuse the path.
  FileLocation location{url, {}};
  auto parsed = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(url));
  if (!parsed || !TsURLIsFileURL(parsed.get())) return location;
  auto host = TsSharedRef<TsStringRef>::adopt(TsURLCopyHostName(parsed.get()));
  if (host && !TsStringGetView(host.get()).empty() && TsStringGetView(host.get()) != "localhost") return location;
  auto path = TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(parsed.get()));
  if (!path) return location;
  const std::string device(TsStringGetView(path.get()));
  if (device.empty() || device[0] != '/' || device.find('\0') != std::string::npos) return location;
  location.hostPath = plat::path(device);
  return location;
}

FileLocation DerivativeUtilities::locationOfHostPath(const std::string& hostPath) {
  return FileLocation{"file://" + hostPath, hostPath};
}

std::string DerivativeUtilities::typeHintForPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so /a.b/photo has no extension; neither has a
  // name that ends in its dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= path.size()) return {};
  return pictrel::preferredTypeForFilenameExtension(std::string_view(path).substr(dot + 1));
}

std::shared_ptr<pictrel::ImageSource> DerivativeUtilities::newImageSourceFromImageAtURL(const FileLocation& location) {
  if (location.hostPath.empty()) return nullptr;
  return pictrel::createImageSourceWithPath(location.hostPath, typeHintForPath(location.hostPath));
}

void DerivativeUtilities::getDimensionsFromImageProperties(TsDictionaryRef properties, int32_t* orientationOut,
                                                           int32_t* widthOut, int32_t* heightOut) {
  if (orientationOut) {
    std::optional<int32_t> orientation = integerFor(properties, pictrel::kOrientation);
    // The top-level orientation wins over the TIFF one, and 1 (upright) stands in when both are
    // missing.
    if (!orientation) {
      auto tiff = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(properties, pictrel::kTIFFDictionary));
      if (tiff) orientation = integerFor(tiff.get(), pictrel::kTIFFOrientation);
    }
    *orientationOut = orientation.value_or(1);
  }
  // The EXIF keys are looked up at the top level, beside the others.
  if (widthOut) *widthOut = firstPresent(properties, {kRawPixelWidth, pictrel::kPixelWidth, pictrel::kEXIFPixelXDimension});
  if (heightOut) {
    *heightOut = firstPresent(properties, {kRawPixelHeight, pictrel::kPixelHeight, pictrel::kEXIFPixelYDimension});
  }
}

Size DerivativeUtilities::sizeOfImageAtURL(const FileLocation& location, int32_t* orientationOut) {
  auto source = newImageSourceFromImageAtURL(location);
  if (!source) return {};
  auto properties = source->copyPropertiesAtIndex(0);
  if (!properties) return {};
  int32_t width = 0, height = 0;
  getDimensionsFromImageProperties(properties.get(), orientationOut, &width, &height);
  return Size{static_cast<float>(width), static_cast<float>(height)};
}

Size DerivativeUtilities::dimensionsForMaAsset(const mediara::Asset* asset) {
  if (!asset || !asset->firstVideoTrack()) return {};
  const mediara::VideoTrack& track = *asset->firstVideoTrack();
  const mediara::Transform& t = track.preferredTransform;
  const double w = track.naturalWidth, h = track.naturalHeight;
  // For a quarter turn with a=0, b=1, c=-1, d=0, a 1920 by 1080 track gives |1080 * -1| = 1080
  // wide and 1920 high; without fabs the width would be negative.
  return Size{static_cast<float>(std::fabs(w * t.a + h * t.c)), static_cast<float>(std::fabs(w * t.b + h * t.d))};
}

}  // namespace vellumar
