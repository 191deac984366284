#include "Vellumar/VellumarProtocol.h"

#include "Vellumar/Vellumar.h"

namespace vellumar {
namespace {

using latrix::ArgumentKind;

Vellumar& target(latrix::ExportedObject& object) { return static_cast<Vellumar&>(object); }

int32_t int32At(const vemo::array& a, size_t i) {
  const vemo::object v = a.at(i);
  return static_cast<int32_t>(v.isInt64() ? v.int64Value() : static_cast<int64_t>(v.uint64Value()));
}

}  // namespace

std::shared_ptr<const latrix::Interface> vellumarProtocol() {
  static const auto table = std::make_shared<const latrix::Interface>(latrix::Interface{
      {"remoteStatusWithReply:",
       {},
       [](latrix::ExportedObject& o, const vemo::array&, latrix::Reply reply) {
         target(o).remoteStatusWithReply(std::move(reply));
       }},
      {"remoteTerminateWithReply:",
       {},
       [](latrix::ExportedObject& o, const vemo::array&, latrix::Reply reply) {
         target(o).remoteTerminateWithReply(std::move(reply));
       }},
      {"remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:reply:",
       {ArgumentKind::kURL, ArgumentKind::kURL, ArgumentKind::kInt32, ArgumentKind::kBool},
       [](latrix::ExportedObject& o, const vemo::array& a, latrix::Reply reply) {
         target(o).remoteResizeImage(a.at(0).stringValue(), a.at(1).stringValue(), int32At(a, 2), a.at(3).boolValue(),
                                     false, std::move(reply));
       }},
      {"remoteResizeImageAtURL:destinationURL:maximumPixelCount:bakeInOrientation:convertToSRGB:reply:",
       {ArgumentKind::kURL, ArgumentKind::kURL, ArgumentKind::kInt32, ArgumentKind::kBool, ArgumentKind::kBool},
       [](latrix::ExportedObject& o, const vemo::array& a, latrix::Reply reply) {
         target(o).remoteResizeImage(a.at(0).stringValue(), a.at(1).stringValue(), int32At(a, 2), a.at(3).boolValue(),
                                     a.at(4).boolValue(), std::move(reply));
       }},
      {"remoteGeneratePosterFrameForVideoAtURL:maximumPixelCount:destinationURL:reply:",
       {ArgumentKind::kURL, ArgumentKind::kInt32, ArgumentKind::kURL},
       [](latrix::ExportedObject& o, const vemo::array& a, latrix::Reply reply) {
         target(o).remoteGeneratePosterFrame(a.at(0).stringValue(), int32At(a, 1), a.at(2).stringValue(),
                                             std::move(reply));
       }},
      {"remoteTranscodeVideoAtURL:withAdjustmentsPropertyList:destinationURL:presetName:outputFileType:reply:",
       {ArgumentKind::kURL, ArgumentKind::kDictionary, ArgumentKind::kURL, ArgumentKind::kString,
        ArgumentKind::kString},
       [](latrix::ExportedObject& o, const vemo::array& a, latrix::Reply reply) {
         target(o).remoteTranscodeVideo(a.at(0).stringValue(), a.at(1), a.at(2).stringValue(), a.at(3).stringValue(),
                                        a.at(4).stringValue(), std::move(reply));
       }},
  });
  return table;
}

}  // namespace vellumar
