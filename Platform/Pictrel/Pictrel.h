#pragma once
// Image decoding on libvips: image sources, their properties, thumbnails, and JPEG destinations.
//
//   pictrel::initialize(argv[0]);                                   // once, in main
//   auto source = pictrel::createImageSourceWithPath(hostPath, pictrel::preferredTypeForFilenameExtension("jpg"));
//   auto props = source->copyPropertiesAtIndex(0);                  // pixel-width, orientation, ...
//   auto thumb = source->createThumbnailAtIndex(0, {.maxPixelSize = 1024, .applyOrientation = true});
//   auto dest = pictrel::ImageDestination::createJPEG(outHostPath);
//   dest->addImage(thumb, props.get());
//   bool ok = dest->finalize();
//
// The loader is chosen by the file's content (a JPEG named "x.png" is a JPEG); the type hint is
// kept but decides nothing. Type identifiers are MIME types.
//
// Properties of an image (a Tessaline dictionary, key names ours): kPixelWidth, kPixelHeight,
// kOrientation (from IFD0, or the loader's), kTIFFDictionary {kTIFFOrientation}, kEXIFDictionary
// {kEXIFPixelXDimension, kEXIFPixelYDimension}, and the blobs kEXIFData (the APP1 payload),
// kXMPData and kICCProfile.
//
// A JPEG destination writes one image, baseline with 4:2:0 chroma, at the quality of
// kLossyCompressionQuality (0 to 1; default 0.75), with the metadata of its properties (see
// Drawvane.h), through a temporary file moved into place: nobody sees a half-written file and a
// link at the name is replaced, not followed. kOptimizeColorForSharing converts the pixels from
// their embedded profile (sRGB without one) to sRGB and embeds the sRGB profile.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Drawvane/Drawvane.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace pictrel {

inline constexpr const char* kTypeJPEG = "image/jpeg";
inline constexpr const char* kTypePNG = "image/png";
inline constexpr const char* kTypeHEIF = "image/heif";
inline constexpr const char* kTypeTIFF = "image/tiff";
inline constexpr const char* kTypeWebP = "image/webp";
inline constexpr const char* kTypeGIF = "image/gif";
inline constexpr const char* kTypePDF = "application/pdf";

// Image properties.
inline constexpr const char* kPixelWidth = "pixel-width";
inline constexpr const char* kPixelHeight = "pixel-height";
inline constexpr const char* kOrientation = "orientation";
inline constexpr const char* kTIFFDictionary = "tiff";
inline constexpr const char* kTIFFOrientation = "orientation";
inline constexpr const char* kEXIFDictionary = "exif";
inline constexpr const char* kEXIFPixelXDimension = "pixel-x-dimension";
inline constexpr const char* kEXIFPixelYDimension = "pixel-y-dimension";
inline constexpr const char* kEXIFData = "exif-data";
inline constexpr const char* kXMPData = "xmp-data";
inline constexpr const char* kICCProfile = "icc-profile";

// Destination options, given among the properties of an added image.
inline constexpr const char* kLossyCompressionQuality = "lossy-compression-quality";
inline constexpr const char* kMaxPixelSize = "max-pixel-size";
inline constexpr const char* kOptimizeColorForSharing = "optimize-color-for-sharing";

// The encoder's quality when none is given (libvips' own default).
inline constexpr int kDefaultJPEGQuality = 75;

// Starts libvips (once; later calls do nothing) with its operation cache off. False when it
// cannot start.
bool initialize(const char* argv0);

// The registry: the MIME type of a filename extension (without the dot) when it is an image
// type or PDF, else "".
std::string preferredTypeForFilenameExtension(std::string_view extension);
bool typeConformsTo(std::string_view type, std::string_view to);

struct ThumbnailOptions {
  int maxPixelSize = 0;           // the longer side at most; never scaled up
  bool applyOrientation = false;  // rotate the pixels upright (the orientation is then dropped)
  double rasterizationDPI = 0;    // for vector input; 0: the loader's default
};

class Image;

class ImageSource {
 public:
  virtual ~ImageSource();
  virtual std::string typeIdentifier() const = 0;
  // Null when the source has no image at `index`.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyPropertiesAtIndex(size_t index) const = 0;
  // The decoded image, unrotated, or null.
  virtual std::shared_ptr<Image> createImageAtIndex(size_t index) const;
  virtual std::shared_ptr<Image> createThumbnailAtIndex(size_t index, const ThumbnailOptions& options) const;
  // For log lines.
  virtual std::string description() const;
};

// Null when no loader takes the content.
std::shared_ptr<ImageSource> createImageSourceWithPath(const std::string& hostPath, std::string typeHint = {});
std::shared_ptr<ImageSource> createImageSourceWithData(std::string bytes, std::string typeHint = {});

class Image {
 public:
  struct Impl;
  explicit Image(std::shared_ptr<Impl> impl) : fImpl(std::move(impl)) {}
  int width() const;
  int height() const;
  // True when the pixels are RGB in sRGB: no embedded profile, or one with sRGB's primaries.
  bool colorSpaceIsSRGB() const;
  const std::shared_ptr<Impl>& impl() const { return fImpl; }

 private:
  std::shared_ptr<Impl> fImpl;
};

// An image of 8-bit RGB pixels, rows of `width` × 3 bytes top to bottom, untagged (sRGB); null
// when the sizes do not match the bytes.
std::shared_ptr<Image> createImageWithRGBPixels(int width, int height, std::string pixels);

class ImageDestination {
 public:
  // A JPEG destination for one image at a host path.
  static std::unique_ptr<ImageDestination> createJPEG(std::string hostPath);
  ~ImageDestination();

  void addImage(std::shared_ptr<Image> image, TsDictionaryRef properties);
  // Image `index` of `source`, shrunk to kMaxPixelSize when given, orientation untouched.
  void addImageFromSource(std::shared_ptr<ImageSource> source, size_t index, TsDictionaryRef properties);
  bool finalize();
  // The errno value of a failed write, or 0.
  int writeError() const { return fWriteError; }

 private:
  explicit ImageDestination(std::string hostPath) : fPath(std::move(hostPath)) {}
  std::string fPath;
  std::shared_ptr<Image> fImage;
  std::shared_ptr<ImageSource> fSource;
  size_t fIndex = 0;
  hvu::ts::TsSharedRef<TsDictionaryRef> fProperties;
  bool fFinalized = false;
  int fWriteError = 0;
};

// The metadata of a property dictionary, for the EXIF JPEG writer.
drawvane::Metadata metadataFromProperties(TsDictionaryRef properties);

// Encodes `image` as baseline 4:2:0 JPEG at `quality` (1 to 100), without metadata.
bool encodeJPEG(const Image& image, int quality, std::string* out);

}  // namespace pictrel
