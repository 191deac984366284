#pragma once
// The photo formats framework of the service: video adjustments from a property-list
// dictionary, and the builder that makes an export session for an asset with them.
//
//   {"formatVersion": 1, "adjustments": [<entries, run in order>]}
//   {"identifier": "rotate", "degrees": 90 | 180 | 270}
//   {"identifier": "crop", "x": .., "y": .., "width": .., "height": ..}   fractions of the frame
//   {"identifier": "exposure", "ev": -2 .. 2}
//   {"identifier": "mute"}                                                 drops the audio
//
// Anything else (a missing field, another key, identifier or kind, a value out of range) gives no
// object.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Latrix/LatrixListener.h"
#include "Platform/Mediara/MediaraExport.h"
#include "Platform/Vemo/VemoObject.h"

namespace vellumar {

class LgVideoAdjustments {
 public:
  // None for anything but a valid dictionary.
  static std::optional<LgVideoAdjustments> fromPropertyList(const vemo::object& plist);

  // The libavfilter chain of the entries, in order ("" when there are none).
  const std::string& videoFilter() const { return fFilter; }
  bool mutesAudio() const { return fMute; }

 private:
  std::string fFilter;
  bool fMute = false;
};

class LgVideoMaObjectBuilder {
 public:
  LgVideoMaObjectBuilder(std::shared_ptr<mediara::Asset> asset, std::optional<LgVideoAdjustments> adjustments)
      : fAsset(std::move(asset)), fAdjustments(std::move(adjustments)) {}

  // Makes the session on a worker queue; an unknown preset gives an error instead.
  using SessionHandler =
      std::function<void(std::shared_ptr<mediara::ExportSession> session, std::optional<latrix::Error> error)>;
  void requestExportSessionWithExportPreset(const std::string& presetName, SessionHandler handler) const;

 private:
  std::shared_ptr<mediara::Asset> fAsset;
  std::optional<LgVideoAdjustments> fAdjustments;
};

}  // namespace vellumar
