/*
 * Serves the remote requests: image resize, poster frame, video transcode, status and terminate. A
 * resize checks its input, computes a target size and picks a path by type, size and orientation,
 * with the software path as the last resort. A transcode is asynchronous: its request object is
 * passed from handler to handler and ends in finishTranscode, which replies and takes it off a
 * process-wide list. That list lets a shutdown cancel what is running and exit after the last
 * reply. Each object also keeps weak references to its own transcodes and cancels them when
 * destroyed.
 */
#include "Vellumar/Vellumar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "Platform/Drawvane/Drawvane.h"
#include "Platform/Files/Files.h"
#include "Platform/Mediara/MediaraExport.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsUUID.h"
#include "Platform/Zenithra/Zenithra.h"
#include "Vellumar/DerivativeError.h"
#include "Vellumar/LgVideoAdjustments.h"
#include "Vellumar/OrlithLog.h"

namespace vellumar {
namespace {

using hvu::ts::TsSharedRef;

constexpr const char* kInit = "init";
constexpr const char* kStatus = "remoteStatusWithReply:";
constexpr const char* kTerminate = "remoteTerminateWithReply:";
constexpr const char* kResize = "remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:convertToSRGB:reply:";
constexpr const char* kWholeImage = "_resizeImageUsingVorlaneJPEGForInputImageSource:destinationURL:targetSize:convertToSRGB:error:";
constexpr const char* kHardware = "_resizeImageUsingHWForInputURL:destinationURL:maximumPixelCount:error:";
constexpr const char* kThumbnails = "_generateThumbnailsFromJPEGData:inputSize:outputSize:outputJPEGData:";
constexpr const char* kSoftware = "_resizeImageUsingSWForInputImageSource:destinationURL:targetSize:bakeInOrientation:convertToSRGB:error:";

constexpr const char* kPosterFrame = "remoteGeneratePosterFrameForVideoAtURL:maximumPixelCount:destinationURL:reply:";

constexpr const char* kTranscode =
    "remoteTranscodeVideoAtURL:withAdjustmentsPropertyList:destinationURL:presetName:outputFileType:reply:";
constexpr const char* kExportSessionHandler = "transcodeExportSessionHandler";
constexpr const char* kCompatibilityHandler = "transcodeCompatibilityHandler";
constexpr const char* kCompletionHandler = "transcodeCompletionHandler";

// The largest file the hardware path reads into memory.
constexpr size_t kMaxHardwareInputBytes = 256u << 20;

std::string errorText(const std::optional<latrix::Error>& error) { return error ? error->text() : "(null)"; }

std::string sourceText(const std::shared_ptr<pictrel::ImageSource>& source) {
  return source ? source->description() : "(null)";
}

// Callers may pass no error slot; the error is then dropped and only the boolean result tells of
// the failure.
void fail(std::optional<latrix::Error>* out, latrix::Error error) {
  if (out) *out = std::move(error);
}

int maxPixelSizeOf(Size target) { return static_cast<int>(std::max(target.width, target.height)); }

bool fileExists(const std::string& hostPath) {
  struct stat st {};
  return !hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0;
}

// Gives an empty path when no UUID can be made, so the caller tests for that before it removes the
// file.
std::string newTemporaryPath() {
  auto uuid = TsSharedRef<TsUUIDRef>::adopt(TsUUIDCreate());
  auto text = TsSharedRef<TsStringRef>::adopt(uuid ? TsUUIDCreateString(uuid.get()) : nullptr);
  if (!text) return {};
  return Vellumar::temporaryFolder() + "/" + std::string(TsStringGetView(text.get())) + "." + kTemporaryExtension;
}

}  // namespace

// What a transcode holds until it has replied.
struct TranscodeRequest {
  latrix::Reply reply;
  std::string outputFileType;
  std::string destinationURL;
  FileLocation destination;
  std::string presetName;
  std::shared_ptr<mediara::Asset> asset;
  // Guards session and cancelled between cancel() and adopt(), which may run on different threads.
  std::mutex mutex;
  std::shared_ptr<mediara::ExportSession> session;
  bool cancelled = false;

  // May come before there is a session, for example while the builder's block is still queued. The
  // flag then remembers it for adopt().
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    if (session) session->cancelExport();
  }
  // Takes over the session and passes on a cancel that came early. Both methods hold the mutex, so
  // whichever order they run in, the session is told.
  void adopt(std::shared_ptr<mediara::ExportSession> s) {
    std::lock_guard<std::mutex> lock(mutex);
    session = std::move(s);
    if (cancelled) session->cancelExport();
  }
};

namespace {

// The transcodes still to reply, for SIGTERM.
struct RunningTranscodes {
  // Guards the list and the exit function together, so a request is either seen by the shutdown or
  // sees the shutdown itself.
  std::mutex mutex;
  std::vector<std::shared_ptr<TranscodeRequest>> requests;
  std::function<void()> exitProcess;  // set by SIGTERM
};
RunningTranscodes& running() {
  static RunningTranscodes* r = new RunningTranscodes();  // never destroyed: used until _exit
  return *r;
}

// The one way out of a transcode, on success and on failure. The reply goes first and the request
// leaves the list afterwards; the other way round, the process could exit with the answer unsent.
// withURL puts the destination in the reply, and an error may stand beside it.
void finishTranscode(const std::shared_ptr<TranscodeRequest>& request, bool withURL,
                     const std::optional<latrix::Error>& error) {
  if (request->reply.given()) {
    vemo::dict result;
    if (withURL) {
      if (vemo::object url = vemo::makeString(request->destinationURL)) result.set_value("url", url);
    }
    if (error) result.set_value("error", error->toMessage());
    request->reply.send(result);
    request->reply.flush(std::chrono::seconds(5));
  }
  std::function<void()> exitProcess;
  {
    RunningTranscodes& r = running();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase(r.requests, request);
    // Copied under the lock and called after it is released. It is filled only when this was the
    // last request and a shutdown has begun; in normal running it stays empty.
    if (r.requests.empty()) exitProcess = r.exitProcess;
  }
  if (exitProcess) exitProcess();
}

latrix::Error ffmpegError(int averror) {
  latrix::Error e;
  e.domain = "ffmpeg";
  e.code = averror;
  return e;
}

// Runs once the export has ended. Failed and cancelled become errors 6 and 7 with the session's
// own code as the underlying error; another status counts as success. The destination URL is in
// the reply either way.
void transcodeCompletionHandler(const std::shared_ptr<TranscodeRequest>& request) {
  const auto& session = request->session;
  std::optional<latrix::Error> error;
  const mediara::ExportSession::Status status = session->status();
  if (status == mediara::ExportSession::Status::kFailed || status == mediara::ExportSession::Status::kCancelled) {
    error = derivativeError(status == mediara::ExportSession::Status::kFailed ? kDerivativeErrorExportFailed
                                                                              : kDerivativeErrorExportCancelled);
    error->underlying = std::make_shared<const latrix::Error>(ffmpegError(session->error()));
    orlith::log(50, kCompletionHandler, "Export of %s to %s ended: %s", request->asset->description().c_str(),
                request->destinationURL.c_str(), mediara::errorText(session->error()).c_str());
  }
  finishTranscode(request, true, error);
}

// Two tests must pass: the preset suits the asset, and the session can write the requested file
// type. A refusal replies with no URL, since nothing has been exported.
void transcodeCompatibilityHandler(const std::shared_ptr<TranscodeRequest>& request, bool compatible) {
  const auto& session = request->session;
  const auto& types = session->supportedFileTypes();
  if (!compatible || std::find(types.begin(), types.end(), request->outputFileType) == types.end()) {
    finishTranscode(request, false, derivativeError(kDerivativeErrorIncompatibleExport));
    return;
  }
  session->setOutputFileType(request->outputFileType);
  session->setOutputHostPath(request->destination.hostPath);
  if (request->presetName == mediara::kPresetPhotoSharingSD || request->presetName == mediara::kPresetPhotoSharingHD) {
    session->setShouldOptimizeForNetworkUse(true);
    session->setMetadataFilter(mediara::MetadataFilter{true});
  }
  session->setTimeRange(0, request->asset->durationMicroseconds());
  // The lambdas hold the request, which keeps it and its session alive until the reply. The
  // completion step moves to a global queue because it may block in the reply's flush, which
  // should not hold up the session's callback.
  session->exportAsynchronously(
      [request] { dispatch::globalQueue()->async([request] { transcodeCompletionHandler(request); }); });
}

void transcodeExportSessionHandler(const std::shared_ptr<TranscodeRequest>& request,
                                   std::shared_ptr<mediara::ExportSession> session,
                                   const std::optional<latrix::Error>& error) {
  // An unknown preset ends here. The builder's own message is not passed on; the client gets the
  // plain export-failed code.
  if (error || !session) {
    finishTranscode(request, false, derivativeError(kDerivativeErrorExportFailed));
    return;
  }
  // Comes before the compatibility check so that a cancel arriving during it has a session to
  // reach.
  request->adopt(session);
  orlith::log(10, kExportSessionHandler, "Determing compatibility of preset %s for MaAsset %s",
              session->presetName().c_str(), session->asset()->description().c_str());
  mediara::determineCompatibility(session->presetName(), session->asset(), request->outputFileType,
                                  [request](bool compatible) {
                                    dispatch::globalQueue()->async(
                                        [request, compatible] { transcodeCompatibilityHandler(request, compatible); });
                                  });
}

}  // namespace

Vellumar::Vellumar() { orlith::log(10, kInit, "Started Vellumar"); }

// Weak references that no longer lock belong to finished transcodes and are skipped. Those still
// running are only told to cancel; the process-wide list keeps them alive until they reply.
Vellumar::~Vellumar() {
  std::lock_guard<std::mutex> lock(fMutex);
  for (const auto& weak : fTranscodes) {
    if (auto request = weak.lock()) request->cancel();
  }
}

// The request is registered before it is checked, so a shutdown that starts meanwhile waits for
// its reply even when it is refused. After the checks the work goes on in the handlers, and this
// method returns without waiting for the export.
void Vellumar::remoteTranscodeVideo(const std::string& videoURL, const vemo::object& adjustments,
                                    const std::string& destinationURL, const std::string& presetName,
                                    const std::string& outputFileType, latrix::Reply reply) {
  const FileLocation video = DerivativeUtilities::locationOfURL(videoURL);
  orlith::log(10, kTranscode, "Transcoding video at %s to %s with adjustment %s preset %s outputType %s",
              videoURL.c_str(), destinationURL.c_str(), adjustments ? adjustments.description().c_str() : "(null)",
              presetName.c_str(), outputFileType.c_str());
  auto request = std::make_shared<TranscodeRequest>();
  request->reply = std::move(reply);
  request->outputFileType = outputFileType;
  request->destinationURL = destinationURL;
  request->destination = DerivativeUtilities::locationOfURL(destinationURL);
  request->presetName = presetName;
  request->asset = mediara::Asset::create(video.hostPath);
  std::optional<LgVideoAdjustments> parsed = LgVideoAdjustments::fromPropertyList(adjustments);
  {
    RunningTranscodes& r = running();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.requests.push_back(request);
    // A shutdown has begun and has already copied its list, so a late request cancels itself. No
    // session exists yet; the flag takes effect in adopt(). This takes the request's mutex inside
    // the list's, so no code may lock them the other way round.
    if (r.exitProcess) request->cancel();
  }
  {
    std::lock_guard<std::mutex> lock(fMutex);
    // Drops finished transcodes, so the list does not grow for as long as the connection lasts.
    std::erase_if(fTranscodes, [](const auto& w) { return w.expired(); });
    fTranscodes.push_back(request);
  }
  if (!request->asset) {
    finishTranscode(request, false, derivativeError(kDerivativeErrorInputMissing, "Input file does not exist"));
    return;
  }
  // Tells no adjustments from bad ones. An empty dictionary counts as none and passes. One with
  // formatVersion 1 and an empty list has two keys, is parsed, and gives an empty filter.
  const bool hasEntries = vemo::dict(adjustments) && vemo::dict(adjustments).size() > 0;
  if (!parsed && hasEntries) {
    finishTranscode(request, false, derivativeError(kDerivativeErrorInvalidInput, "Invalid video adjustments"));
    return;
  }
  const LgVideoMaObjectBuilder builder(request->asset, hasEntries ? parsed : std::nullopt);
  builder.requestExportSessionWithExportPreset(
      presetName, [request](std::shared_ptr<mediara::ExportSession> session, std::optional<latrix::Error> error) {
        transcodeExportSessionHandler(request, std::move(session), error);
      });
}

// Starts the shutdown and returns without waiting; the last finishTranscode then calls
// exitProcess. With no transcodes running it is called here. A second call does nothing, as the
// first exit function is already set.
void Vellumar::terminateTranscodes(std::function<void()> exitProcess) {
  std::vector<std::shared_ptr<TranscodeRequest>> requests;
  {
    RunningTranscodes& r = running();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exitProcess) return;
    r.exitProcess = exitProcess;
    // Cancelling works on a copy outside the lock, because a cancelled request ends in
    // finishTranscode, which takes the same mutex.
    requests = r.requests;
  }
  if (requests.empty()) {
    exitProcess();
    return;
  }
  orlith::log(50, "terminateTranscodes", "Cancelling %zu transcodes", requests.size());
  for (const auto& request : requests) request->cancel();
}

void Vellumar::remoteStatusWithReply(latrix::Reply reply) {
  vemo::dict result;
  result.set_value("result", vemo::makeInt64(1));
  reply.send(result);
}

void Vellumar::remoteTerminateWithReply(latrix::Reply reply) {
  vemo::dict result;
  result.set_value("result", vemo::makeInt64(1));
  reply.send(result);
  // The answer must leave before abort, which ends the process with no destructors run and no
  // chance to send anything later.
  reply.flush(std::chrono::seconds(2));
  std::abort();
}

void Vellumar::remoteResizeImage(const std::string& sourceURL, const std::string& destinationURL,
                                 int32_t maximumPixelCount, bool bakeInOrientation, bool convertToSRGB,
                                 latrix::Reply reply) {
  // The work is done even when the client asked for no reply. With a reply, the URL is sent in
  // each case and an error is added beside it; remoteGeneratePosterFrame sends one or the other.
  const std::optional<latrix::Error> error =
      resizeImage(DerivativeUtilities::locationOfURL(sourceURL), DerivativeUtilities::locationOfURL(destinationURL),
                  maximumPixelCount, bakeInOrientation, convertToSRGB);
  if (!reply.given()) return;
  vemo::dict result;
  if (vemo::object url = vemo::makeString(destinationURL)) result.set_value("url", url);
  if (error) result.set_value("error", error->toMessage());
  reply.send(result);
}

void Vellumar::remoteGeneratePosterFrame(const std::string& videoURL, int32_t maximumPixelCount,
                                         const std::string& destinationURL, latrix::Reply reply) {
  const std::optional<latrix::Error> error =
      generatePosterFrame(DerivativeUtilities::locationOfURL(videoURL), maximumPixelCount,
                          DerivativeUtilities::locationOfURL(destinationURL));
  if (!reply.given()) return;
  vemo::dict result;
  if (error) {
    result.set_value("error", error->toMessage());
  } else if (vemo::object url = vemo::makeString(destinationURL)) {
    result.set_value("url", url);
  }
  reply.send(result);
}

// Refuses bad input step by step (file, asset, duration, then dimensions), each with its own
// message. Failures from the decoding onwards share the poster-frame code and carry no
// description; the decoder's error text goes to the log only.
std::optional<latrix::Error> Vellumar::generatePosterFrame(const FileLocation& video, int32_t maximumPixelCount,
                                                           const FileLocation& destination) {
  orlith::log(10, kPosterFrame, "Generating poster frame for video at %s to %s with maximum pixel count %ld",
              video.url.c_str(), destination.url.c_str(), static_cast<long>(maximumPixelCount));
  if (!fileExists(video.hostPath)) return derivativeError(kDerivativeErrorInputMissing, "Input file does not exist");
  auto asset = mediara::Asset::create(video.hostPath);
  if (!asset) return derivativeError(kDerivativeErrorInvalidInput, "unable to create image source from " + video.url);
  if (!asset->durationIsValid()) {
    return derivativeError(kDerivativeErrorInvalidInput, "invalid asset duration for " + asset->description());
  }
  const Size size = DerivativeUtilities::dimensionsForMaAsset(asset.get());
  if (size.width == 0 && size.height == 0) {
    return derivativeError(kDerivativeErrorInvalidInput, "invalid asset dimension for " + asset->description());
  }
  // A 1920 by 1080 video with a limit of 500000 gives about 942.8 by 530.3.
  const Size target = targetSizeFromInputSize(size, maximumPixelCount);
  mediara::RGBImage frame;
  const int err = mediara::copyFirstFrame(*asset, target.width, target.height, &frame);
  if (err != 0) {
    orlith::log(50, kPosterFrame, "No frame from %s: %s", video.url.c_str(), mediara::errorText(err).c_str());
    return derivativeError(kDerivativeErrorPosterFrameFailed);
  }
  auto image = pictrel::createImageWithRGBPixels(frame.width, frame.height, std::move(frame.pixels));
  auto dest = image ? pictrel::ImageDestination::createJPEG(destination.hostPath) : nullptr;
  if (!dest || destination.hostPath.empty()) return derivativeError(kDerivativeErrorPosterFrameFailed);
  auto properties = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto quality = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateDouble(kPosterFrameQuality));
  TsDictionarySetValueForKey(properties.get(), pictrel::kLossyCompressionQuality, quality.get());
  dest->addImage(image, properties.get());
  if (!dest->finalize()) return derivativeError(kDerivativeErrorPosterFrameFailed);
  return std::nullopt;
}

// Scales both sides by the square root of limit over area, so the proportions stay and the product
// meets the limit. For 4000 by 3000 and a limit of 3000000: 3000000 / 12000000 = 0.25, scale 0.5,
// result 2000 by 1500. The sides are not rounded. A limit above the area returns the input
// unchanged, so images are not enlarged.
Size Vellumar::targetSizeFromInputSize(Size input, int32_t maximumPixelCount) {
  const float scale = std::sqrt(static_cast<float>(maximumPixelCount) / (input.width * input.height));
  // A count that is negative gives no number here, which is not below 1: the input size stays.
  if (scale < 1.0f) return Size{input.width * scale, input.height * scale};
  return input;
}

// Checks the input, then tries the paths in order. A JPEG that needs no change is linked; a large
// JPEG goes to the whole-image coder and a smaller one, where allowed, to the hardware coder. A
// coder that fails is logged, and the software path then starts again from the source. makeSource,
// when given, replaces the usual way of opening the image.
std::optional<latrix::Error> Vellumar::resizeImage(const FileLocation& source, const FileLocation& destination,
                                                   int32_t maximumPixelCount, bool bakeInOrientation,
                                                   bool convertToSRGB, const ImageSourceMaker& makeSource) {
  orlith::log(10, kResize, "Resizing image at %s to %s with maximum pixel count %ld", source.url.c_str(),
              destination.url.c_str(), static_cast<long>(maximumPixelCount));
  if (!fileExists(source.hostPath)) {
    return derivativeError(kDerivativeErrorInputMissing, "Input file does not exist");
  }
  std::shared_ptr<pictrel::ImageSource> imageSource =
      makeSource ? makeSource(source) : DerivativeUtilities::newImageSourceFromImageAtURL(source);
  if (!imageSource) {
    return derivativeError(kDerivativeErrorInvalidInput, "unable to create image source from " + source.url);
  }
  auto properties = imageSource->copyPropertiesAtIndex(0);
  if (!properties) {
    return derivativeError(kDerivativeErrorInvalidInput,
                           "invalid image source " + imageSource->typeIdentifier() + " from image at " + source.url);
  }
  int32_t orientation = 1, width = 0, height = 0;
  DerivativeUtilities::getDimensionsFromImageProperties(properties.get(), &orientation, &width, &height);
  // Missing dimensions read as 0 and stop here, so the division in targetSizeFromInputSize does
  // not meet a zero area.
  if (width < 1 || height < 1) {
    return derivativeError(kDerivativeErrorInvalidInput, "invalid image properties " + TsDescription(properties.get()) +
                                                             " from image at " + source.url);
  }
  const Size input{static_cast<float>(width), static_cast<float>(height)};
  // Comes back as the very same values when nothing needs shrinking, which lets the test for a
  // hard link below compare floats exactly.
  const Size target = targetSizeFromInputSize(input, maximumPixelCount);
  const bool isJPEG = pictrel::typeConformsTo(imageSource->typeIdentifier(), pictrel::kTypeJPEG);

  // Only a JPEG is handed back as it is: any other type must still become the promised JPEG.
  if (isJPEG && target == input && !convertToSRGB) {
    orlith::log(50, kResize, "input size is same or smaller than requested maximumPixel, returning the input file directly");
    // A hard link makes both names share one file, so no pixels are decoded or written. If linking
    // fails, that error is the answer; no coder is tried.
    const int err = plat::files::hardLink(plat::files::At::host(source.hostPath),
                                          plat::files::At::host(destination.hostPath));
    if (err != 0) return latrix::Error::posix(err);
    return std::nullopt;
  }

  if (isJPEG) {
    std::optional<latrix::Error> error;
    // Looks at the source's area, not the target's: a huge photo goes this way even for a tiny
    // result.
    if (input.width * input.height >= kWholeImageThreshold) {
      // This coder passes the orientation tag on and does not turn the pixels, so one step is
      // enough when the image is upright already or the tag may stay.
      if (orientation == 1 || !bakeInOrientation) {
        if (resizeImageUsingVorlaneJPEG(imageSource, destination, target, convertToSRGB, &error)) return std::nullopt;
        orlith::log(100, kResize, "Failed to resize image using VorlaneJPEG from %s to %s (target size: %f.%f). Error: %s",
                    source.url.c_str(), destination.url.c_str(), target.width, target.height, errorText(error).c_str());
      } else {
        // Two steps: the whole image shrunk into a temporary file, then turned upright from there.
        const FileLocation temporary = DerivativeUtilities::locationOfHostPath(newTemporaryPath());
        // Stays false if shrinking, reopening the temporary file or turning fails; the request
        // then goes on to the software path below.
        bool done = false;
        if (!resizeImageUsingVorlaneJPEG(imageSource, temporary, target, convertToSRGB, &error)) {
          orlith::log(100, kResize,
                      "Failed to resize image using VorlaneJPEG from %s to %s (target size: %f.%f). Error: %s",
                      source.url.c_str(), temporary.url.c_str(), target.width, target.height,
                      errorText(error).c_str());
        } else if (auto shrunk = DerivativeUtilities::newImageSourceFromImageAtURL(temporary)) {
          error.reset();
          if (resizeImageUsingSW(shrunk, destination, target, true, convertToSRGB, &error)) {
            done = true;
          } else {
            orlith::log(100, kResize, "Failed to resize image using SW from %s to %s (target size: %f.%f). Error: %s",
                        source.url.c_str(), destination.url.c_str(), target.width, target.height,
                        errorText(error).c_str());
          }
        }
        // Removes the file whether or not the steps worked, before the return below. The path is
        // empty when newTemporaryPath had no UUID.
        if (!temporary.hostPath.empty()) ::unlink(temporary.hostPath.c_str());
        if (done) return std::nullopt;
      }
    } else if (!convertToSRGB && (orientation == 1 || bakeInOrientation) &&
               canAccelerateJPEGDecodeForImageSize(input)) {
      // The coder always turns the pixels upright, so it serves only requests that want that.
      if (resizeImageUsingHW(source, destination, maximumPixelCount, &error)) return std::nullopt;
      orlith::log(100, kResize, "Failed to resize image using HW from %s to %s. Error: %s", source.url.c_str(),
                  destination.url.c_str(), errorText(error).c_str());
    }
  }

  // A fresh error for the last path: what earlier paths reported was logged and is not returned.
  // If software succeeds, the request succeeds.
  std::optional<latrix::Error> error;
  if (resizeImageUsingSW(imageSource, destination, target, bakeInOrientation, convertToSRGB, &error)) {
    return std::nullopt;
  }
  orlith::log(100, kResize, "Failed to resize image using SW from %s to %s (target size: %f.%f). Error: %s",
              source.url.c_str(), destination.url.c_str(), target.width, target.height, errorText(error).c_str());
  return error;
}

// Lets the image destination shrink and encode straight from the source, with the quality and the
// size bound passed as options. Success means that the destination could be finalized.
bool Vellumar::resizeImageUsingVorlaneJPEG(const std::shared_ptr<pictrel::ImageSource>& source,
                                           const FileLocation& destination, Size targetSize, bool convertToSRGB,
                                           std::optional<latrix::Error>* error) {
  orlith::log(10, kWholeImage, "Resizing image source %s to %s with target size %lf.%lf using VorlaneJPEG",
              sourceText(source).c_str(), destination.url.c_str(), static_cast<double>(targetSize.width),
              static_cast<double>(targetSize.height));
  if (!source) return false;
  auto properties = source->copyPropertiesAtIndex(0);
  auto dest = pictrel::ImageDestination::createJPEG(destination.hostPath);
  bool ok = false;
  if (dest) {
    // Starts from the source's properties so that the metadata, orientation included, goes into
    // the new file. The entries set below are added to this copy, and the source's own dictionary
    // stays as it was.
    auto options = TsSharedRef<TsMutableDictionaryRef>::adopt(
        properties ? TsDictionaryCreateMutableCopy(properties.get()) : TsDictionaryCreateMutable());
    auto quality = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateDouble(kWholeImageQuality));
    TsDictionarySetValueForKey(options.get(), pictrel::kLossyCompressionQuality, quality.get());
    auto maxSize = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(maxPixelSizeOf(targetSize)));
    TsDictionarySetValueForKey(options.get(), pictrel::kMaxPixelSize, maxSize.get());
    if (convertToSRGB) TsDictionarySetValueForKey(options.get(), pictrel::kOptimizeColorForSharing, kTsBooleanTrue);
    dest->addImageFromSource(source, 0, options.get());
    ok = dest->finalize();
  }
  if (!ok) fail(error, derivativeError(kDerivativeErrorWriteFailed));
  return ok;
}

bool Vellumar::resizeImageUsingHW(const FileLocation& source, const FileLocation& destination,
                                  int32_t maximumPixelCount, std::optional<latrix::Error>* error) {
  orlith::log(10, kHardware, "Resizing image at %s to %s with maximum pixel count %ld using hardware",
              source.url.c_str(), destination.url.c_str(), static_cast<long>(maximumPixelCount));
  std::string bytes;
  if (source.hostPath.empty() ||
      plat::files::readFile(plat::files::At::host(source.hostPath), kMaxHardwareInputBytes, &bytes) != 0 ||
      bytes.empty()) {
    fail(error, derivativeError(kDerivativeErrorInputMissing, "Input file does not exist"));
    return false;
  }
  auto imageSource = pictrel::createImageSourceWithData(bytes, DerivativeUtilities::typeHintForPath(source.hostPath));
  if (!imageSource) {
    fail(error, derivativeError(kDerivativeErrorInvalidInput, "Unable to create imageSource from input file"));
    return false;
  }
  auto image = imageSource->createImageAtIndex(0);
  if (!image || !image->colorSpaceIsSRGB()) return false;  // declined: the request falls back

  auto properties = imageSource->copyPropertiesAtIndex(0);
  int32_t orientation = 1, width = 0, height = 0;
  DerivativeUtilities::getDimensionsFromImageProperties(properties.get(), &orientation, &width, &height);
  const Size input{static_cast<float>(width), static_cast<float>(height)};
  const Size target = targetSizeFromInputSize(input, maximumPixelCount);

  // Holds the surface lock as well as the bytes, so it must outlive the write below, which reads
  // straight from the mapped surface.
  std::unique_ptr<PlaquenData> data;
  bool ok = generateThumbnailsFromJPEGData(bytes, input, target, &data) && data && data->length() > 0;
  if (ok) {
    const void* base = data->bytes();
    // The decoder has turned the pixels upright, so a tag left in place would make viewers turn
    // them again.
    auto metadata = metadataWithoutOrientation(properties.get());
    ok = base && !destination.hostPath.empty() &&
         drawvane::writeJPEGData(destination.hostPath,
                                 std::string_view(static_cast<const char*>(base), data->length()),
                                 pictrel::metadataFromProperties(metadata.get())) == 0 &&
         fileExists(destination.hostPath);
  }
  if (!ok) fail(error, derivativeError(kDerivativeErrorWriteFailed));
  return ok;
}

// Decodes with the orientation applied and the longer side bounded, then encodes from the same
// pixel buffer. Each stage logs its own failure and the result is false; the output is set only
// after the encoder succeeds.
bool Vellumar::generateThumbnailsFromJPEGData(const std::string& bytes, Size inputSize, Size outputSize,
                                              std::unique_ptr<PlaquenData>* outputJPEGData) {
  orlith::log(10, kThumbnails, "Generating thumbnails from JPEG data using input size %lf.%lf output size %lf.%lf",
              static_cast<double>(inputSize.width), static_cast<double>(inputSize.height),
              static_cast<double>(outputSize.width), static_cast<double>(outputSize.height));
  std::unique_ptr<zenithra::DecodeSession> session;
  int status = zenithra::DecodeSession::create(true, &session);
  if (status != 0 || !session) {
    orlith::log(50, kThumbnails, "Failed to create a JPEG decode session: status %d", status);
    return false;
  }
  zenithra::DecodeOptions options;
  options.applyOrientation = true;
  options.highSpeed = true;
  options.maxPixelSize = maxPixelSizeOf(outputSize);
  options.colorSpaceAware = true;
  std::shared_ptr<zenithra::PixelBuffer> pixels;
  status = session->decode(bytes, options, &pixels);
  bool ok = false;
  if (status != 0 || !pixels) {
    orlith::log(50, kThumbnails, "Failed to decode %zu bytes of JPEG data: status %d", bytes.size(), status);
  } else if (!pixels->surface) {
    orlith::log(50, kThumbnails, "The decoded pixel buffer is not backed by a shared surface");
  } else {
    std::shared_ptr<plaquen::Surface> encoded;
    size_t length = 0;
    status = zenithra::encodeJPEG(*pixels, true, &encoded, &length);
    if (status != 0 || !encoded) {
      orlith::log(50, kThumbnails, "Failed to encode JPEG data: status %d", status);
    } else {
      *outputJPEGData = PlaquenData::initWithPlaquen(encoded, static_cast<uint32_t>(length));
      ok = *outputJPEGData && (*outputJPEGData)->length() > 0;
    }
  }
  pixels.reset();
  session->discardCachedBuffers();
  return ok;
}

// Makes a thumbnail bounded by its longer side, turned upright when asked, and writes it as a
// JPEG. It has no condition on the source's type, so it serves both the other image types and the
// JPEGs that another path could not finish.
bool Vellumar::resizeImageUsingSW(const std::shared_ptr<pictrel::ImageSource>& source, const FileLocation& destination,
                                  Size targetSize, bool bakeInOrientation, bool convertToSRGB,
                                  std::optional<latrix::Error>* error) {
  orlith::log(10, kSoftware, "Resizing image source %s to %s with target size %lf.%lf using software",
              sourceText(source).c_str(), destination.url.c_str(), static_cast<double>(targetSize.width),
              static_cast<double>(targetSize.height));
  if (!source) return false;
  pictrel::ThumbnailOptions options;
  options.maxPixelSize = maxPixelSizeOf(targetSize);
  options.applyOrientation = bakeInOrientation;
  // A PDF page has no pixels of its own, so it needs a resolution to be drawn at.
  if (source->typeIdentifier() == pictrel::kTypePDF) options.rasterizationDPI = kPDFRasterizationDPI;
  auto thumbnail = source->createThumbnailAtIndex(0, options);
  auto dest = pictrel::ImageDestination::createJPEG(destination.hostPath);
  bool ok = false;
  if (dest && thumbnail) {
    auto properties = source->copyPropertiesAtIndex(0);
    // When the pixels were turned the tag must go; when they were not it must stay, or the picture
    // would show on its side.
    auto metadata = bakeInOrientation ? metadataWithoutOrientation(properties.get())
                                      : TsSharedRef<TsMutableDictionaryRef>::adopt(
                                            properties ? TsDictionaryCreateMutableCopy(properties.get())
                                                       : TsDictionaryCreateMutable());
    if (convertToSRGB) TsDictionarySetValueForKey(metadata.get(), pictrel::kOptimizeColorForSharing, kTsBooleanTrue);
    dest->addImage(thumbnail, metadata.get());
    ok = dest->finalize();
  }
  if (!ok) fail(error, derivativeError(kDerivativeErrorWriteFailed));
  return ok;
}

// The orientation can stand in two places, and getDimensionsFromImageProperties falls back to the
// TIFF one, so both must go. Null properties give an empty dictionary.
TsSharedRef<TsMutableDictionaryRef> Vellumar::metadataWithoutOrientation(TsDictionaryRef properties) {
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(properties ? TsDictionaryCreateMutableCopy(properties)
                                                                    : TsDictionaryCreateMutable());
  TsDictionaryRemoveValue(copy.get(), TSSTR(pictrel::kOrientation));
  auto tiff = hvu::ts::cast<TsDictionaryRef>(TsDictionaryGetValueForKey(copy.get(), pictrel::kTIFFDictionary));
  if (tiff) {
    // Edits a copy of the nested dictionary and puts it back, so the one still held by the
    // caller's properties is not changed.
    auto tiffCopy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(tiff.get()));
    TsDictionaryRemoveValue(tiffCopy.get(), TSSTR(pictrel::kTIFFOrientation));
    TsDictionarySetValueForKey(copy.get(), pictrel::kTIFFDictionary, tiffCopy.get());
  }
  return copy;
}

// Reads the platform's limits once per process, without a lock. The values are plain statics,
// written before the release store of 2 and read only after an acquire load has seen 2. A thread
// that arrives during the reading gets false, and its request takes the software path instead of
// waiting.
bool Vellumar::canAccelerateJPEGDecodeForImageSize(Size inputSize) {
  // 0: not read yet; 1: being read (callers meanwhile get false); 2: read.
  static std::atomic<int> state{0};
  static int maxWidth = 0, maxHeight = 0;
  static bool property = false;
  int seen = state.load(std::memory_order_acquire);
  if (seen == 0) {
    int expected = 0;
    // On failure the exchange puts the current state in expected. That is 1 while another thread
    // reads, or 2 if it has just finished, and then the values can be used at once.
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      zenithra::maximumOutputDimensions(&maxWidth, &maxHeight);
      property = quiddle::copyBool(kHardwareEncodeProperty).value_or(false);
      state.store(2, std::memory_order_release);
      seen = 2;
    } else {
      seen = expected;
    }
  }
  if (seen != 2) return false;
  return property && inputSize.width <= static_cast<float>(maxWidth) && inputSize.height <= static_cast<float>(maxHeight);
}

// A TMPDIR that is set and not empty is used as it is; the folder is made only for the fallback
// path.
std::string Vellumar::temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  // A fresh platform root may not have its temporary folder yet.
  const std::string folder = plat::path("/tmp");
  plat::files::makeFolders(plat::files::At::host(folder));
  return folder;
}

}  // namespace vellumar
