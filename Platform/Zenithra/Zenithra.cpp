#include "Platform/Zenithra/Zenithra.h"

#include <vips/vips.h>

namespace zenithra {
namespace {

struct Unref {
  VipsImage* p = nullptr;
  ~Unref() {
    if (p) g_object_unref(p);
  }
};

}  // namespace

void maximumOutputDimensions(int* width, int* height) {
  if (width) *width = kMaximumOutputWidth;
  if (height) *height = kMaximumOutputHeight;
}

int DecodeSession::create(bool, std::unique_ptr<DecodeSession>* out) {
  out->reset(new DecodeSession());
  return 0;
}

void DecodeSession::discardCachedBuffers() { fCached.reset(); }

int DecodeSession::decode(const std::string& bytes, const DecodeOptions& options, std::shared_ptr<PixelBuffer>* out) {
  if (bytes.empty() || options.maxPixelSize < 1) return kStatusBadParameter;
  Unref thumb, srgb, flat, cast;
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &thumb.p, options.maxPixelSize, "height",
                            options.maxPixelSize, "size", VIPS_SIZE_DOWN, "no_rotate",
                            options.applyOrientation ? FALSE : TRUE, nullptr) != 0 ||
      vips_colourspace(thumb.p, &srgb.p, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    vips_error_clear();
    return kStatusDecodeFailed;
  }
  VipsImage* rgb = srgb.p;
  if (vips_image_hasalpha(rgb)) {
    if (vips_flatten(rgb, &flat.p, nullptr) != 0) {
      vips_error_clear();
      return kStatusDecodeFailed;
    }
    rgb = flat.p;
  }
  if (vips_cast(rgb, &cast.p, VIPS_FORMAT_UCHAR, nullptr) != 0) {
    vips_error_clear();
    return kStatusDecodeFailed;
  }
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(cast.p, &size);
  if (!pixels) {
    vips_error_clear();
    return kStatusDecodeFailed;
  }
  auto buffer = std::make_shared<PixelBuffer>();
  buffer->width = vips_image_get_width(cast.p);
  buffer->height = vips_image_get_height(cast.p);
  buffer->bands = vips_image_get_bands(cast.p);
  buffer->surface = plaquen::Surface::create(size);
  const int status = buffer->surface ? buffer->surface->write(0, pixels, size) : ENOMEM;
  g_free(pixels);
  if (status != 0) return kStatusNoMemory;
  fCached = buffer;
  *out = buffer;
  return 0;
}

int encodeJPEG(const PixelBuffer& pixels, bool platformQuality, std::shared_ptr<plaquen::Surface>* out,
               size_t* length) {
  if (!pixels.surface || pixels.width < 1 || pixels.height < 1) return kStatusBadParameter;
  const size_t need = static_cast<size_t>(pixels.width) * pixels.height * pixels.bands;
  if (pixels.surface->allocationSize() < need) return kStatusBadParameter;
  const void* base = nullptr;
  if (pixels.surface->lockReadOnly(&base) != 0) return kStatusNoMemory;
  Unref image;
  image.p = vips_image_new_from_memory(base, need, pixels.width, pixels.height, pixels.bands, VIPS_FORMAT_UCHAR);
  void* jpeg = nullptr;
  size_t size = 0;
  int status = 0;
  if (!image.p || vips_jpegsave_buffer(image.p, &jpeg, &size, "Q", platformQuality ? kPlatformQuality : 75, "strip",
                                       TRUE, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, "interlace", FALSE,
                                       "optimize_coding", FALSE, nullptr) != 0) {
    vips_error_clear();
    status = kStatusEncodeFailed;
  }
  if (image.p) {
    g_object_unref(image.p);
    image.p = nullptr;
  }
  pixels.surface->unlockReadOnly();
  if (status != 0) return status;
  auto surface = plaquen::Surface::create(size);
  if (!surface || surface->write(0, jpeg, size) != 0) {
    g_free(jpeg);
    return kStatusNoMemory;
  }
  g_free(jpeg);
  *out = surface;
  *length = size;
  return 0;
}

}  // namespace zenithra
