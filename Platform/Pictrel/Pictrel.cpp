/*
 * Decodes images with libvips, turns their metadata into property dictionaries and writes JPEGs. A
 * source is opened once, which fixes its type and properties from the content; every later image
 * or thumbnail request builds a new VipsSource over the same path or bytes. Images are lazy, so
 * damaged pixel data may fail only when encodeJPEG pulls the pixels. A destination just records
 * what it is given; finalize() then gets the image, gathers the metadata, converts the colour if
 * asked, encodes without metadata and passes both to drawvane for writing.
 */
#include "Platform/Pictrel/Pictrel.h"

#include <gio/gio.h>
#include <lcms2.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <vips/vips.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Platform/Files/Files.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

using hvu::ts::TsSharedRef;

namespace pictrel {

// A decoded (lazily: libvips reads pixels as they are asked for) image, with what keeps its
// bytes alive.
struct Image::Impl {
  VipsImage* image = nullptr;
  // Null for an image read from a path. Otherwise libvips reads straight from this memory without
  // copying it.
  std::shared_ptr<const std::string> bytes;
  // The body runs before the members are destroyed, so the image is let go while its bytes still
  // exist.
  ~Impl() {
    if (image) g_object_unref(image);
  }
};

namespace {

// Owns one GObject reference.
template <typename T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* q) : p(q) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
  T* release() {
    T* q = p;
    p = nullptr;
    return q;
  }
};

// Takes over the caller's reference to `image`. Null passes through as null, so the result of a
// libvips call can be wrapped unchecked.
std::shared_ptr<Image> wrap(VipsImage* image, std::shared_ptr<const std::string> bytes) {
  if (!image) return nullptr;
  auto impl = std::make_shared<Image::Impl>();
  impl->image = image;
  impl->bytes = std::move(bytes);
  return std::make_shared<Image>(impl);
}

// libvips names the loader class ("VipsForeignLoadJpegSource").
std::string typeOfLoader(const char* loader) {
  // No loader was found; the empty type makes open() fail.
  if (!loader) return {};
  std::string name = loader;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* kind;
    const char* type;
  } kTypes[] = {{"loadjpeg", kTypeJPEG}, {"loadpng", kTypePNG}, {"loadheif", kTypeHEIF}, {"loadtiff", kTypeTIFF},
                {"loadwebp", kTypeWebP}, {"loadgif", kTypeGIF},  {"loadpdf", kTypePDF}};
  // "VipsForeignLoadJpegSource" is lowered to "vipsforeignloadjpegsource", which contains
  // "loadjpeg" and so gives "image/jpeg".
  for (const auto& t : kTypes) {
    if (name.find(t.kind) != std::string::npos) return t.type;
  }
  // Other loaders (netpbm, svg, ...) still decode; their type names the loader.
  const size_t load = name.find("load");
  // Keeps what follows "load": "vipsforeignloadsvgsource" gives "image/x-vips-svgsource".
  return "image/x-vips-" + (load == std::string::npos ? name : name.substr(load + 4));
}

void setInt(TsMutableDictionaryRef d, const char* key, int64_t value) {
  auto n = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(value));
  TsDictionarySetValueForKey(d, key, n.get());
}

// Stores a metadata blob of the image under `key`. A missing or empty field leaves the key out,
// which blobFor() later reads as no metadata.
void setBlob(TsMutableDictionaryRef d, const char* key, VipsImage* image, const char* field) {
  const void* data = nullptr;
  size_t length = 0;
  // Asked first because fetching a missing field would add a message to libvips' error buffer.
  if (vips_image_get_typeof(image, field) == 0) return;
  if (vips_image_get_blob(image, field, &data, &length) != 0 || !data || length == 0) return;
  auto blob = TsSharedRef<TsDataRef>::adopt(TsDataCreate(data, length));
  TsDictionarySetValueForKey(d, key, blob.get());
}

// Reads the first component of an integer tag; a missing, too short or differently typed entry
// gives nullopt. The value is stored in the byte order of the EXIF block: big-endian bytes 00 06
// are 6, but would read as 1536 the other way round. The entry belongs to `ed` and is not released
// here.
std::optional<int64_t> exifNumber(ExifData* ed, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
  if (!e || !e->data || e->components < 1) return std::nullopt;
  const ExifByteOrder order = exif_data_get_byte_order(ed);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return exif_get_long(e->data, order);
  return std::nullopt;
}

// Works from header fields alone, without decoding pixels. Width and height are not swapped for
// orientation: 4000 by 3000 with orientation 6 is reported as 4000 by 3000.
TsSharedRef<TsDictionaryRef> propertiesOf(VipsImage* image) {
  auto props = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  setInt(props.get(), kPixelWidth, vips_image_get_width(image));
  setInt(props.get(), kPixelHeight, vips_image_get_height(image));
  setBlob(props.get(), kEXIFData, image, VIPS_META_EXIF_NAME);
  setBlob(props.get(), kXMPData, image, VIPS_META_XMP_NAME);
  setBlob(props.get(), kICCProfile, image, VIPS_META_ICC_NAME);

  std::optional<int64_t> orientation;
  const void* exif = nullptr;
  size_t exifLength = 0;
  if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0 &&
      vips_image_get_blob(image, VIPS_META_EXIF_NAME, &exif, &exifLength) == 0 && exif && exifLength > 0) {
    ExifData* ed = exif_data_new_from_data(static_cast<const unsigned char*>(exif), static_cast<unsigned>(exifLength));
    if (ed) {
      orientation = exifNumber(ed, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
      // The TIFF dictionary exists only when IFD0 itself holds the tag; an orientation known just
      // from the loader goes to kOrientation alone.
      if (orientation) {
        auto tiff = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
        setInt(tiff.get(), kTIFFOrientation, *orientation);
        TsDictionarySetValueForKey(props.get(), kTIFFDictionary, tiff.get());
      }
      auto x = exifNumber(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION);
      auto y = exifNumber(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION);
      // Either dimension may stand alone; with neither, the dictionary is left out.
      if (x || y) {
        auto exifDict = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
        if (x) setInt(exifDict.get(), kEXIFPixelXDimension, *x);
        if (y) setInt(exifDict.get(), kEXIFPixelYDimension, *y);
        TsDictionarySetValueForKey(props.get(), kEXIFDictionary, exifDict.get());
      }
      exif_data_unref(ed);
    }
  }
  // Fallback for images without a usable EXIF orientation; an IFD0 value wins over the loader's.
  int loaderOrientation = 0;
  if (!orientation && vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 &&
      vips_image_get_int(image, VIPS_META_ORIENTATION, &loaderOrientation) == 0) {
    orientation = loaderOrientation;
  }
  if (orientation) setInt(props.get(), kOrientation, *orientation);
  // Built without adopt, so the result takes a reference of its own before `props` drops the first
  // one.
  return TsSharedRef<TsDictionaryRef>(props.get());
}

// A source over a file or bytes; libvips reads the content afresh for every use.
class VipsImageSource : public ImageSource {
 public:
  VipsImageSource(std::string path, std::shared_ptr<const std::string> bytes, std::string hint)
      : fPath(std::move(path)), fBytes(std::move(bytes)), fHint(std::move(hint)) {}

  // Has to succeed before the other methods are used, as it sets fType and fProperties. On failure
  // the libvips error text is left for the factory functions to clear.
  bool open() {
    GRef<VipsSource> source(newSource());
    if (!source.p) return false;
    // Must come before the header is loaded: loaderOptions() looks at fType to decide whether the
    // PDF resolution applies.
    fType = typeOfLoader(vips_foreign_find_load_source(source.p));
    if (fType.empty()) return false;
    GRef<VipsImage> header(vips_image_new_from_source(source.p, loaderOptions().c_str(), "access",
                                                       VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header.p) return false;
    fProperties = propertiesOf(header.p);
    return true;
  }

  std::string typeIdentifier() const override { return fType; }

  TsSharedRef<TsDictionaryRef> copyPropertiesAtIndex(size_t index) const override {
    // Only index 0 exists here; further pages or frames of a PDF, TIFF or GIF cannot be reached.
    if (index != 0) return {};
    return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(fProperties.get()));
  }

  std::shared_ptr<Image> createImageAtIndex(size_t index) const override {
    if (index != 0) return nullptr;
    // Sequential access allows one pass from top to bottom, so each image gets a source with its
    // own read position.
    GRef<VipsSource> source(newSource());
    if (!source.p) return nullptr;
    return wrap(vips_image_new_from_source(source.p, loaderOptions().c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                           nullptr),
                fBytes);
  }

  std::shared_ptr<Image> createThumbnailAtIndex(size_t index, const ThumbnailOptions& options) const override {
    if (index != 0 || options.maxPixelSize < 1) return nullptr;
    GRef<VipsSource> source(newSource());
    if (!source.p) return nullptr;
    std::string loader = loaderOptions();
    // The caller's resolution replaces the 72 dpi that loaderOptions() gives for PDFs.
    if (options.rasterizationDPI > 0) loader = "dpi=" + std::to_string(options.rasterizationDPI);
    VipsImage* out = nullptr;
    // Both sides are bounded by maxPixelSize and scaling only goes down: with 1024, an image of
    // 4000 by 3000 becomes 1024 by 768 and one of 800 by 600 keeps its size. libvips rotates by
    // default, hence the inverted no_rotate.
    if (vips_thumbnail_source(source.p, &out, options.maxPixelSize, "height", options.maxPixelSize, "size",
                              VIPS_SIZE_DOWN, "no_rotate", options.applyOrientation ? FALSE : TRUE, "option_string",
                              loader.c_str(), nullptr) != 0) {
      vips_error_clear();
      return nullptr;
    }
    return wrap(out, fBytes);
  }

  std::string description() const override {
    return "<image source " + fType + (fBytes ? " of " + std::to_string(fBytes->size()) + " bytes" : " at " + fPath) +
           ">";
  }

 private:
  // The caller owns the result. A memory source points into fBytes, which is why images made from
  // it carry fBytes along.
  VipsSource* newSource() const {
    VipsSource* s = fBytes ? vips_source_new_from_memory(fBytes->data(), fBytes->size())
                           : vips_source_new_from_file(fPath.c_str());
    if (!s) vips_error_clear();
    return s;
  }
  // At 72 dpi one PDF point is one pixel, so a page of 612 by 792 points is reported, and decoded
  // by createImageAtIndex(), as 612 by 792 pixels.
  std::string loaderOptions() const { return fType == kTypePDF ? "dpi=72" : ""; }

  std::string fPath;
  std::shared_ptr<const std::string> fBytes;
  std::string fHint;
  // Written by open() and only read afterwards, like fProperties.
  std::string fType;
  TsSharedRef<TsDictionaryRef> fProperties;
};

// A missing key, a value of another type and a number that does not yield an int64 all count as
// not given.
std::optional<int64_t> numberFor(TsDictionaryRef d, const char* key) {
  auto n = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(d, key));
  int64_t v = 0;
  if (!n || !TsNumberGetInt64(n.get(), &v)) return std::nullopt;
  return v;
}

std::string blobFor(TsDictionaryRef d, const char* key) {
  auto data = hvu::ts::cast<TsDataRef>(TsDictionaryGetValueForKey(d, key));
  if (!data || TsDataGetLength(data.get()) == 0) return {};
  // The length is passed explicitly because these blobs are binary and may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(TsDataGetBytePtr(data.get())), TsDataGetLength(data.get()));
}

bool sameXYZ(const cmsCIEXYZ* a, const cmsCIEXYZ* b) {
  constexpr double kTolerance = 0.002;
  return a && b && std::fabs(a->X - b->X) < kTolerance && std::fabs(a->Y - b->Y) < kTolerance &&
         std::fabs(a->Z - b->Z) < kTolerance;
}

}  // namespace

// The first call decides: later ones ignore their argv0 and return the stored result, so a failed
// start is not tried again.
bool initialize(const char* argv0) {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [argv0] {
    started = VIPS_INIT(argv0 ? argv0 : "pictrel") == 0;
    if (started) {
      // A cached operation could hold on to its input after the Image is gone, while the bytes
      // behind a memory source live only as long as the objects sharing them.
      vips_cache_set_max(0);
      vips_cache_set_max_mem(0);
      vips_cache_set_max_files(0);
    }
  });
  return started;
}

std::string preferredTypeForFilenameExtension(std::string_view extension) {
  if (extension.empty()) return {};
  // The guess goes by file name, so the extension gets a made-up stem: "jpg" is looked up as
  // "file.jpg" and gives "image/jpeg".
  const std::string name = "file." + std::string(extension);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!type) return {};
  gchar* mime = g_content_type_get_mime_type(type);
  std::string out = mime ? mime : type;
  g_free(mime);
  g_free(type);
  // rfind at position 0 is a prefix test: "image/png" passes, "text/plain" ends as "".
  if (out.rfind("image/", 0) == 0 || out == kTypePDF) return out;
  return {};
}

// Plain equality without a hierarchy: "image/jpeg" conforms to "image/jpeg" and to nothing
// broader.
bool typeConformsTo(std::string_view type, std::string_view to) { return type == to; }

ImageSource::~ImageSource() = default;
// Defaults for sources that offer only a type and properties; finalize() returns false for such a
// source.
std::shared_ptr<Image> ImageSource::createImageAtIndex(size_t) const { return nullptr; }
std::shared_ptr<Image> ImageSource::createThumbnailAtIndex(size_t, const ThumbnailOptions&) const { return nullptr; }
std::string ImageSource::description() const { return "<image source " + typeIdentifier() + ">"; }

std::shared_ptr<ImageSource> createImageSourceWithPath(const std::string& hostPath, std::string typeHint) {
  if (hostPath.empty()) return nullptr;
  auto source = std::make_shared<VipsImageSource>(hostPath, nullptr, std::move(typeHint));
  if (!source->open()) {
    // The error buffer collects text across calls, so it is emptied to keep this refusal out of
    // later messages.
    vips_error_clear();
    return nullptr;
  }
  return source;
}

std::shared_ptr<ImageSource> createImageSourceWithData(std::string bytes, std::string typeHint) {
  if (bytes.empty()) return nullptr;
  auto source = std::make_shared<VipsImageSource>(std::string(), std::make_shared<const std::string>(std::move(bytes)),
                                                  std::move(typeHint));
  if (!source->open()) {
    vips_error_clear();
    return nullptr;
  }
  return source;
}

std::shared_ptr<Image> createImageWithRGBPixels(int width, int height, std::string pixels) {
  // 2 by 2 pixels need exactly 12 bytes. Widening before the product matters: 40000 by 40000 by 3
  // is 4.8 billion, too much for an int.
  if (width < 1 || height < 1 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    return nullptr;
  }
  auto impl = std::make_shared<Image::Impl>();
  // The string must reach its final place before its address is taken, since moving a short string
  // also moves its characters.
  impl->bytes = std::make_shared<const std::string>(std::move(pixels));
  // The image reads the bytes in place; the impl keeps them alive as long as the image.
  impl->image = vips_image_new_from_memory(impl->bytes->data(), impl->bytes->size(), width, height, 3,
                                           VIPS_FORMAT_UCHAR);
  if (!impl->image) {
    vips_error_clear();
    return nullptr;
  }
  // Raw memory says nothing about colour, so the interpretation is set by hand.
  impl->image->Type = VIPS_INTERPRETATION_sRGB;
  return std::make_shared<Image>(impl);
}

int Image::width() const { return vips_image_get_width(fImpl->image); }
int Image::height() const { return vips_image_get_height(fImpl->image); }

bool Image::colorSpaceIsSRGB() const {
  VipsImage* image = fImpl->image;
  // Grey images have too few bands and CMYK fails the interpretation test; a fourth band for alpha
  // is accepted.
  if (vips_image_get_bands(image) < 3 || vips_image_guess_interpretation(image) != VIPS_INTERPRETATION_sRGB) {
    return false;
  }
  const void* icc = nullptr;
  size_t length = 0;
  if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0 ||
      vips_image_get_blob(image, VIPS_META_ICC_NAME, &icc, &length) != 0 || !icc || length == 0) {
    return true;  // untagged RGB is taken as sRGB
  }
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(length));
  // A profile that cannot be parsed leaves the colours unknown, so the answer is false.
  if (!profile) return false;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The colorants are compared only for an RGB profile. Tone curves play no part in the answer.
  bool same = cmsGetColorSpace(profile) == cmsSigRgbData;
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    if (!same) break;
    // The tag pointers belong to the profiles, so both profiles stay open until the comparison is
    // done.
    same = sameXYZ(static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag)),
                   static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tag)));
  }
  cmsCloseProfile(srgb);
  cmsCloseProfile(profile);
  return same;
}

// Pulls the pixels through the lazy pipeline, so this is also where decode errors show up. `out`
// is left untouched on failure.
bool encodeJPEG(const Image& image, int quality, std::string* out) {
  void* buffer = nullptr;
  size_t length = 0;
  // Baseline, standard tables, 4:2:0 at every quality (libvips would drop subsampling at 90+).
  if (vips_jpegsave_buffer(image.impl()->image, &buffer, &length, "Q", quality, "strip", TRUE, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_ON, "interlace", FALSE, "optimize_coding", FALSE, "trellis_quant",
                           FALSE, "overshoot_deringing", FALSE, "optimize_scans", FALSE, "quant_table", 0,
                           nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  out->assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return true;
}

// Null properties and missing keys leave the fields of a default Metadata or empty blobs. Only the
// top-level kOrientation counts, not the one inside kTIFFDictionary.
drawvane::Metadata metadataFromProperties(TsDictionaryRef properties) {
  drawvane::Metadata m;
  if (!properties) return m;
  if (auto o = numberFor(properties, kOrientation)) m.orientation = static_cast<int>(*o);
  m.exif = blobFor(properties, kEXIFData);
  m.xmp = blobFor(properties, kXMPData);
  m.icc = blobFor(properties, kICCProfile);
  return m;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<ImageDestination> ImageDestination::createJPEG(std::string hostPath) {
  if (hostPath.empty()) return nullptr;
  return std::unique_ptr<ImageDestination>(new ImageDestination(std::move(hostPath)));
}

ImageDestination::~ImageDestination() = default;

// The last image added wins: this call and addImageFromSource() each clear what the other one set.
void ImageDestination::addImage(std::shared_ptr<Image> image, TsDictionaryRef properties) {
  fImage = std::move(image);
  fSource.reset();
  fProperties = TsSharedRef<TsDictionaryRef>(properties);
}

// Nothing is decoded yet; the source is kept and asked for its image in finalize().
void ImageDestination::addImageFromSource(std::shared_ptr<ImageSource> source, size_t index, TsDictionaryRef properties) {
  fSource = std::move(source);
  fIndex = index;
  fImage.reset();
  fProperties = TsSharedRef<TsDictionaryRef>(properties);
}

bool ImageDestination::finalize() {
  if (fFinalized) return false;
  // Set before any work, so a failed attempt also uses up the destination.
  fFinalized = true;
  TsDictionaryRef props = fProperties.get();
  std::shared_ptr<Image> image = fImage;
  if (!image && fSource) {
    const auto max = numberFor(props, kMaxPixelSize);
    // applyOrientation stays false because the orientation tag is written with the metadata;
    // rotating the pixels as well would turn the picture twice. A kMaxPixelSize below 1 yields no
    // thumbnail and fails the call.
    image = max ? fSource->createThumbnailAtIndex(fIndex, ThumbnailOptions{static_cast<int>(*max), false, 0})
                : fSource->createImageAtIndex(fIndex);
  }
  if (!image) return false;

  drawvane::Metadata metadata = metadataFromProperties(props);
  auto optimize = hvu::ts::cast<TsBooleanRef>(TsDictionaryGetValueForKey(props, kOptimizeColorForSharing));
  if (optimize && TsBooleanGetValue(optimize.get())) {
    VipsImage* converted = nullptr;
    if (vips_icc_transform(image->impl()->image, &converted, "srgb", "input_profile", "srgb", "embedded", TRUE,
                           "intent", VIPS_INTENT_RELATIVE, nullptr) != 0) {
      vips_error_clear();
      return false;
    }
    // The converted image still reads lazily from the original's bytes, so it has to share them.
    image = wrap(converted, image->impl()->bytes);
    const void* icc = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(converted, VIPS_META_ICC_NAME) != 0 &&
        vips_image_get_blob(converted, VIPS_META_ICC_NAME, &icc, &length) == 0 && icc) {
      // Replaces the profile copied from the properties, which describes the colours before
      // conversion. It travels in the metadata because encodeJPEG() strips what the image embeds.
      metadata.icc.assign(static_cast<const char*>(icc), length);
    }
  }

  int quality = kDefaultJPEGQuality;
  auto q = hvu::ts::cast<TsNumberRef>(TsDictionaryGetValueForKey(props, kLossyCompressionQuality));
  double value = 0;
  // A value outside 0 to 1 is ignored rather than clamped: 1.5 gives the default 75, not 100.
  if (q && TsNumberGetDouble(q.get(), &value) && value >= 0 && value <= 1) {
    // Rounding matters: 0.29 * 100 is just under 29 in floating point and would truncate to 28.
    // Zero is raised to 1, the lowest quality encodeJPEG() takes.
    quality = std::max(1, static_cast<int>(std::lround(value * 100)));
  }
  std::string jpeg;
  if (!encodeJPEG(*image, quality, &jpeg)) return false;
  // Only a failed write sets fWriteError; after any earlier failure writeError() still returns 0.
  fWriteError = drawvane::writeJPEGData(fPath, jpeg, metadata);
  return fWriteError == 0;
}

}  // namespace pictrel
