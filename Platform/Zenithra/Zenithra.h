#pragma once
// The JPEG coder: a decode session that turns JPEG bytes into a pixel buffer held in a shared
// surface (Plaquen.h), and an encoder that turns such a buffer into JPEG bytes in a new surface.
// Statuses are 0 on success and a kStatus value otherwise. Runs on libvips (started by the
// program); the device's coder limits are kMaximumOutputWidth x kMaximumOutputHeight.
//
//   std::unique_ptr<zenithra::DecodeSession> session;
//   zenithra::DecodeSession::create(true, &session);
//   std::shared_ptr<zenithra::PixelBuffer> pixels;
//   session->decode(bytes, {.applyOrientation = true, .maxPixelSize = 1000}, &pixels);
//   std::shared_ptr<plaquen::Surface> jpeg; size_t length = 0;
//   zenithra::encodeJPEG(*pixels, true, &jpeg, &length);

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Plaquen/Plaquen.h"

namespace zenithra {

inline constexpr int kMaximumOutputWidth = 8192;
inline constexpr int kMaximumOutputHeight = 8192;
// The quality of the platform-quality switch.
inline constexpr int kPlatformQuality = 90;

inline constexpr int kStatusDecodeFailed = -1;
inline constexpr int kStatusNoMemory = -2;
inline constexpr int kStatusEncodeFailed = -3;
inline constexpr int kStatusBadParameter = -4;

struct DecodeOptions {
  bool applyOrientation = false;
  bool highSpeed = false;
  int maxPixelSize = 0;  // the longer side at most; never scaled up
  bool colorSpaceAware = false;
};

// 8-bit sRGB pixels, `bands` interleaved samples per pixel, rows packed.
struct PixelBuffer {
  std::shared_ptr<plaquen::Surface> surface;
  int width = 0;
  int height = 0;
  int bands = 3;
};

void maximumOutputDimensions(int* width, int* height);

class DecodeSession {
 public:
  static int create(bool asynchronous, std::unique_ptr<DecodeSession>* out);
  int decode(const std::string& bytes, const DecodeOptions& options, std::shared_ptr<PixelBuffer>* out);
  // Drops the buffers the session keeps for reuse.
  void discardCachedBuffers();

 private:
  DecodeSession() = default;
  std::shared_ptr<PixelBuffer> fCached;
};

int encodeJPEG(const PixelBuffer& pixels, bool platformQuality, std::shared_ptr<plaquen::Surface>* out,
               size_t* length);

}  // namespace zenithra
