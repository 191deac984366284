#pragma once
// Image utilities of the service, and the way its URLs name files.
//
// Paths come only from "file" URLs with absolute paths (no host, or "localhost"); they are
// device paths, mapped under the platform root. Any other URL names no file (an empty path).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Mediara/Mediara.h"
#include "Platform/Pictrel/Pictrel.h"
#include "Platform/Tessaline/TsDictionary.h"

namespace vellumar {

// Sizes are single-precision (width, height).
struct Size {
  float width = 0;
  float height = 0;
  bool operator==(const Size&) const = default;
};

// A URL as the client gave it and the host path it names ("" when none).
struct FileLocation {
  std::string url;
  std::string hostPath;
};

// Pixel-width keys the platform's raw decoders set (no loader here does).
inline constexpr const char* kRawPixelWidth = "RawPixelWidth";
inline constexpr const char* kRawPixelHeight = "RawPixelHeight";

class DerivativeUtilities {
 public:
  DerivativeUtilities() = delete;

  static FileLocation locationOfURL(const std::string& url);
  // A location for a file the service names itself (its temporary files).
  static FileLocation locationOfHostPath(const std::string& hostPath);

  static std::shared_ptr<pictrel::ImageSource> newImageSourceFromImageAtURL(const FileLocation& location);
  // The registry's type of the path's extension, "" when there is none.
  static std::string typeHintForPath(const std::string& path);

  // Each output is written only when its pointer is given.
  static void getDimensionsFromImageProperties(TsDictionaryRef properties, int32_t* orientationOut, int32_t* widthOut,
                                               int32_t* heightOut);
  // The zero size when no image source can be made or it has no properties for image 0.
  static Size sizeOfImageAtURL(const FileLocation& location, int32_t* orientationOut);
  // The first video track's natural size through its preferred transform, made non-negative;
  // the zero size without an asset or a video track.
  static Size dimensionsForMaAsset(const mediara::Asset* asset);
};

}  // namespace vellumar
