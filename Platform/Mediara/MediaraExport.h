#pragma once
// Export sessions on FFmpeg: a video re-encoded for a named preset and output file type.
//
//   auto session = mediara::ExportSession::create(asset, "Preset1280x720");   // null: unknown
//   session->setOutputFileType(mediara::kFileTypeQuickTime);
//   session->setOutputHostPath(path);
//   session->exportAsynchronously([session] { ... session->status() ... session->error() ... });
//
// Presets encode H.264 (libx264, High, yuv420p, even sizes) and AAC (at most 2 channels, the
// source's rate); a video fits within the preset's box turned to its own orientation and is
// never scaled up. The output goes to a temporary file beside the destination, renamed over it
// on success and removed otherwise. Errors are AVERROR values; a cancelled export ends with
// AVERROR_EXIT.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mediara/Mediara.h"

namespace mediara {

inline constexpr const char* kFileTypeQuickTime = "video/quicktime";
inline constexpr const char* kFileTypeMPEG4 = "video/mp4";
inline constexpr const char* kFileTypeAppleM4A = "audio/mp4";

inline constexpr const char* kPreset640x480 = "Preset640x480";
inline constexpr const char* kPreset1280x720 = "Preset1280x720";
inline constexpr const char* kPreset1920x1080 = "Preset1920x1080";
inline constexpr const char* kPresetHighestQuality = "PresetHighestQuality";
inline constexpr const char* kPresetPhotoSharingSD = "PresetPhotoSharingSD";
inline constexpr const char* kPresetPhotoSharingHD = "PresetPhotoSharingHD";
inline constexpr const char* kPresetAudioOnly = "PresetAudioOnly";

struct ExportPreset {
  const char* name;
  int boxWidth;        // landscape box; 0: the source's size
  int boxHeight;
  int videoBitrate;    // bits per second; 0: constant quality
  int videoCRF;        // when videoBitrate is 0
  int audioBitrate;
  bool audioOnly;
  std::vector<std::string> fileTypes;
};

// Null for an unknown name.
const ExportPreset* presetNamed(std::string_view name);

// Whether `asset` has what the preset needs and `fileType` is one of its types, answered on a
// worker queue.
void determineCompatibility(std::string presetName, std::shared_ptr<Asset> asset, std::string fileType,
                            std::function<void(bool compatible)> handler);

// The sharing filter: only "creation_time" (global and per stream) and the streams' "language".
struct MetadataFilter {
  bool forSharing = false;
};

class ExportSession : public std::enable_shared_from_this<ExportSession> {
 public:
  enum class Status { kWaiting, kExporting, kCompleted, kFailed, kCancelled };

  static std::shared_ptr<ExportSession> create(std::shared_ptr<Asset> asset, std::string presetName);

  const std::string& presetName() const { return fPresetName; }
  const std::shared_ptr<Asset>& asset() const { return fAsset; }
  const std::vector<std::string>& supportedFileTypes() const { return fPreset->fileTypes; }

  void setOutputFileType(std::string type) { fFileType = std::move(type); }
  void setOutputHostPath(std::string path) { fOutput = std::move(path); }
  void setShouldOptimizeForNetworkUse(bool on) { fFastStart = on; }
  void setMetadataFilter(MetadataFilter filter) { fFilter = filter; }
  // From 0 for `durationMicroseconds`.
  void setTimeRange(int64_t startMicroseconds, int64_t durationMicroseconds) {
    fStart = startMicroseconds;
    fDuration = durationMicroseconds;
  }
  // A libavfilter chain run on the upright picture before the preset's scaling ("" for none),
  // and whether the audio is dropped.
  void setVideoFilter(std::string chain) { fVideoFilter = std::move(chain); }
  void setDropAudio(bool drop) { fDropAudio = drop; }

  // Runs on a thread of its own; `completion` is called there once, at the end.
  void exportAsynchronously(std::function<void()> completion);
  // Ends a running export soon (or the next one at once) as cancelled.
  void cancelExport() { fCancelled.store(true); }

  Status status() const;
  int error() const;  // 0 or an AVERROR value

 private:
  ExportSession() = default;
  int run();
  int encodeInto(int fd);

  std::shared_ptr<Asset> fAsset;
  const ExportPreset* fPreset = nullptr;
  std::string fPresetName;
  std::string fFileType;
  std::string fOutput;
  bool fFastStart = false;
  MetadataFilter fFilter;
  int64_t fStart = 0;
  int64_t fDuration = -1;
  std::string fVideoFilter;
  bool fDropAudio = false;
  std::atomic<bool> fCancelled{false};
  mutable std::mutex fMutex;
  Status fStatus = Status::kWaiting;
  int fError = 0;
};

}  // namespace mediara
