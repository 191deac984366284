#pragma once
// The object exported to each client connection, and the service's class operations: the
// target-size rule and the resize paths.
//
// The resize request picks one of four ways: a hard link when nothing needs to change (JPEG only),
// the whole-image path for very large JPEGs, the hardware JPEG coder where the device has one,
// and the software path, which serves every input the others refuse and is their fallback.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "Platform/Latrix/LatrixListener.h"
#include "Platform/Pictrel/Pictrel.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Vellumar/DerivativeUtilities.h"
#include "Vellumar/PlaquenData.h"

namespace vellumar {

inline constexpr const char* kServiceName = "com.vorlane.Vellumar";
// The entitlement that lets a client of another user connect.
inline constexpr const char* kClientEntitlement = "com.vorlane.Vellumar.client";

// Inputs of at least this many pixels go through the whole-image path.
inline constexpr float kWholeImageThreshold = 13107200.0f;
inline constexpr double kWholeImageQuality = 0.94;
inline constexpr double kPDFRasterizationDPI = 72;
inline constexpr const char* kTemporaryExtension = "JPG";
inline constexpr const char* kHardwareEncodeProperty = "hw-encode-snapshots";
inline constexpr double kPosterFrameQuality = 0.9;

using ImageSourceMaker = std::function<std::shared_ptr<pictrel::ImageSource>(const FileLocation&)>;

struct TranscodeRequest;

class Vellumar : public latrix::ExportedObject {
 public:
  Vellumar();  // logs "Started Vellumar"
  // The client is gone: its running transcodes are cancelled.
  ~Vellumar() override;

  void remoteStatusWithReply(latrix::Reply reply);
  // Replies, waits for the reply to be read, then aborts the process.
  [[noreturn]] void remoteTerminateWithReply(latrix::Reply reply);
  void remoteResizeImage(const std::string& sourceURL, const std::string& destinationURL, int32_t maximumPixelCount,
                         bool bakeInOrientation, bool convertToSRGB, latrix::Reply reply);

  // The request itself; the error it ends with (none on success). `makeSource` stands in for
  // newImageSourceFromImageAtURL: (tests hand in sources of their own).
  static std::optional<latrix::Error> resizeImage(const FileLocation& source, const FileLocation& destination,
                                                  int32_t maximumPixelCount, bool bakeInOrientation,
                                                  bool convertToSRGB, const ImageSourceMaker& makeSource = {});

  void remoteGeneratePosterFrame(const std::string& videoURL, int32_t maximumPixelCount,
                                 const std::string& destinationURL, latrix::Reply reply);
  // The poster frame request; on success the error is none.
  static std::optional<latrix::Error> generatePosterFrame(const FileLocation& video, int32_t maximumPixelCount,
                                                          const FileLocation& destination);

  // Replies once, after the export (or an early failure); the work goes on on worker queues.
  void remoteTranscodeVideo(const std::string& videoURL, const vemo::object& adjustments,
                            const std::string& destinationURL, const std::string& presetName,
                            const std::string& outputFileType, latrix::Reply reply);
  // SIGTERM: every running transcode is cancelled, and `exitProcess` runs once the last of them
  // has replied (at once when none runs).
  static void terminateTranscodes(std::function<void()> exitProcess);

  static Size targetSizeFromInputSize(Size input, int32_t maximumPixelCount);

  // The paths; each writes `error` only on failure and only when given.
  static bool resizeImageUsingVorlaneJPEG(const std::shared_ptr<pictrel::ImageSource>& source,
                                          const FileLocation& destination, Size targetSize, bool convertToSRGB,
                                          std::optional<latrix::Error>* error);
  static bool resizeImageUsingHW(const FileLocation& source, const FileLocation& destination,
                                 int32_t maximumPixelCount, std::optional<latrix::Error>* error);
  static bool generateThumbnailsFromJPEGData(const std::string& bytes, Size inputSize, Size outputSize,
                                             std::unique_ptr<PlaquenData>* outputJPEGData);
  static bool resizeImageUsingSW(const std::shared_ptr<pictrel::ImageSource>& source, const FileLocation& destination,
                                 Size targetSize, bool bakeInOrientation, bool convertToSRGB,
                                 std::optional<latrix::Error>* error);
  static hvu::ts::TsSharedRef<TsMutableDictionaryRef> metadataWithoutOrientation(TsDictionaryRef properties);
  static bool canAccelerateJPEGDecodeForImageSize(Size inputSize);

  // The temporary folder (host path): $TMPDIR when set, else /tmp under the platform root.
  static std::string temporaryFolder();

 private:
  std::mutex fMutex;
  std::vector<std::weak_ptr<TranscodeRequest>> fTranscodes;
};

}  // namespace vellumar
