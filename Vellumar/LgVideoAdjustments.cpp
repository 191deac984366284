/*
 * Checks a property list of edits entry by entry and turns it into one libavfilter chain and a
 * mute flag, then hands both to an export session. Parsing is all or nothing: one bad entry
 * discards the whole list. The builder holds the parsed result and applies it on a global queue
 * before its handler sees the session.
 */
#include "Vellumar/LgVideoAdjustments.h"

#include <cstdio>
#include <set>

namespace vellumar {
namespace {

std::optional<double> numberAt(const vemo::dict& d, const char* key) {
  const vemo::object v = d.get_value(key);
  if (v.isInt64()) return static_cast<double>(v.int64Value());
  if (v.isUInt64()) return static_cast<double>(v.uint64Value());
  if (v.isDouble()) return v.doubleValue();
  return std::nullopt;
}

// Compares whole key sets, so an extra key fails just as a missing one does.
bool hasExactly(const vemo::dict& d, std::set<std::string> keys) {
  const std::vector<std::string> present = d.keys();
  return std::set<std::string>(present.begin(), present.end()) == keys;
}

// Writes no exponent: 0.00001 becomes 0.000010. The values that reach this lie between -2 and 2,
// so 32 bytes are enough.
std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", v);
  return text;
}

}  // namespace

std::optional<LgVideoAdjustments> LgVideoAdjustments::fromPropertyList(const vemo::object& plist) {
  const vemo::dict d(plist);
  if (!d || !hasExactly(d, {"formatVersion", "adjustments"})) return std::nullopt;
  const vemo::object version = d.get_value("formatVersion");
  if (!(version.isInt64() && version.int64Value() == 1) && !(version.isUInt64() && version.uint64Value() == 1)) {
    return std::nullopt;
  }
  const vemo::object list = d.get_value("adjustments");
  if (!list.isArray()) return std::nullopt;
  const vemo::array entries(list);
  LgVideoAdjustments out;
  std::string filter;
  auto append = [&filter](const std::string& f) { filter += (filter.empty() ? "" : ",") + f; };
  for (size_t i = 0; i < entries.size(); ++i) {
    const vemo::dict entry(entries.at(i));
    if (!entry) return std::nullopt;
    const vemo::object identifier = entry.get_value("identifier");
    if (!identifier.isString()) return std::nullopt;
    const std::string id = identifier.stringValue();
    if (id == "rotate") {
      if (!hasExactly(entry, {"identifier", "degrees"})) return std::nullopt;
      const auto degrees = numberAt(entry, "degrees");
      // A missing or non-numeric value leaves the optional empty, which equals none of the three
      // angles and is refused.
      if (degrees == 90.0) {
        append("transpose=clock");
      } else if (degrees == 180.0) {
        append("hflip,vflip");
      } else if (degrees == 270.0) {
        append("transpose=cclock");
      } else {
        return std::nullopt;
      }
    } else if (id == "crop") {
      if (!hasExactly(entry, {"identifier", "x", "y", "width", "height"})) return std::nullopt;
      const auto x = numberAt(entry, "x"), y = numberAt(entry, "y");
      const auto w = numberAt(entry, "width"), h = numberAt(entry, "height");
      if (!x || !y || !w || !h) return std::nullopt;
      // Written as a negated test so that a NaN, which fails each comparison, is refused too. With
      // x at 0.25 a width of 0.75 just fits; 0.8 does not.
      if (!(*x >= 0 && *y >= 0 && *w > 0 && *h > 0 && *x + *w <= 1 && *y + *h <= 1)) return std::nullopt;
      // iw and ih are the crop filter's input size, so a crop after a quarter turn works on the
      // turned frame. With width 0.5, a 1921-pixel frame gives trunc(960.5) = 960.
      append("crop=w='trunc(iw*" + fixed(*w) + ")':h='trunc(ih*" + fixed(*h) + ")':x='trunc(iw*" + fixed(*x) +
             ")':y='trunc(ih*" + fixed(*y) + ")'");
    } else if (id == "exposure") {
      if (!hasExactly(entry, {"identifier", "ev"})) return std::nullopt;
      const auto ev = numberAt(entry, "ev");
      if (!ev || !(*ev >= -2 && *ev <= 2)) return std::nullopt;
      append("exposure=exposure=" + fixed(*ev));
    } else if (id == "mute") {
      if (!hasExactly(entry, {"identifier"})) return std::nullopt;
      // Adds nothing to the chain, so a list with only this entry has an empty filter and a set
      // flag.
      out.fMute = true;
    } else {
      return std::nullopt;
    }
  }
  out.fFilter = filter;
  return out;
}

void LgVideoMaObjectBuilder::requestExportSessionWithExportPreset(const std::string& presetName,
                                                                  SessionHandler handler) const {
  // Asset and adjustments are captured by value, so the builder may be gone before the block runs.
  dispatch::globalQueue()->async([asset = fAsset, adjustments = fAdjustments, presetName,
                                  handler = std::move(handler)] {
    auto session = mediara::ExportSession::create(asset, presetName);
    if (!session) {
      latrix::Error error;
      error.domain = "ffmpeg";
      error.code = -1;
      error.description = "unknown export preset " + presetName;
      handler(nullptr, error);
      return;
    }
    if (adjustments) {
      session->setVideoFilter(adjustments->videoFilter());
      session->setDropAudio(adjustments->mutesAudio());
    }
    handler(std::move(session), std::nullopt);
  });
}

}  // namespace vellumar
