#pragma once
// Media assets on FFmpeg: a file's duration and tracks, and an image of its first video frame.
//
//   auto asset = mediara::Asset::create(hostPath);        // null when FFmpeg cannot read it
//   if (asset && asset->durationIsValid()) { ... asset->firstVideoTrack() ... }
//   mediara::RGBImage image;
//   int err = mediara::copyFirstFrame(*asset, 1280, 720, &image);   // 0 or an AVERROR
//
// A track's preferred transform is its display matrix (a, b, c, d, tx, ty), mapping a point
// (x, y) of the decoded picture to (x·a + y·c + tx, x·b + y·d + ty), y downwards; identity when
// the stream has none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mediara {

struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Transform&) const = default;
};

struct VideoTrack {
  // The decoded picture's size with its sample aspect ratio applied to the width.
  double naturalWidth = 0;
  double naturalHeight = 0;
  Transform preferredTransform;
};

class Asset {
 public:
  // Null when the file cannot be opened or its streams cannot be read.
  static std::shared_ptr<Asset> create(const std::string& hostPath);

  const std::string& hostPath() const { return fHostPath; }
  // Valid when the container gives a duration.
  bool durationIsValid() const { return fDurationValid; }
  // In microseconds; 0 when not valid.
  int64_t durationMicroseconds() const { return fDuration; }
  const std::optional<VideoTrack>& firstVideoTrack() const { return fVideo; }
  bool hasAudioTrack() const { return fHasAudio; }
  // For log lines.
  std::string description() const;

 private:
  Asset() = default;
  std::string fHostPath;
  bool fDurationValid = false;
  int64_t fDuration = 0;
  std::optional<VideoTrack> fVideo;
  bool fHasAudio = false;
};

struct RGBImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // rows of width × 3 bytes, top to bottom
};

// Decodes the first frame of the first video stream at time 0, turns it by the track's
// transform (multiples of 90° and flips; any other matrix counts as identity) and scales it to
// fit within maxWidth × maxHeight (display orientation), never up; a side of 0 sets no limit.
// 0, or an AVERROR value.
int copyFirstFrame(const Asset& asset, double maxWidth, double maxHeight, RGBImage* out);

// FFmpeg's text for an AVERROR value.
std::string errorText(int averror);

}  // namespace mediara
