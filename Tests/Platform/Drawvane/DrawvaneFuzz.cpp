// Fuzz target of the EXIF JPEG writer: every input as the JPEG data to splice into, and as the
// EXIF block (it comes from the source file, so from outside) spliced into a fixed JPEG header.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Drawvane/Drawvane.h"

namespace {

// SOI, a frame header of 8 x 8, a scan header and EOI: all the writer reads.
const std::string& fixedJPEG() {
  static const std::string jpeg = [] {
    std::string j("\xFF\xD8", 2);
    j += std::string("\xFF\xC0\x00\x11\x08\x00\x08\x00\x08\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    j += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    j += std::string("\x00\x00\xFF\xD9", 4);
    return j;
  }();
  return jpeg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string out;
  int width = 0, height = 0;
  drawvane::jpegDimensions(input, &width, &height);
  drawvane::Metadata asJPEG;
  asJPEG.orientation = 6;
  asJPEG.icc = std::string(70000, 'i');
  asJPEG.xmp = "<x/>";
  drawvane::spliceMetadata(input, asJPEG, &out);
  for (bool orientation : {false, true}) {
    drawvane::Metadata asExif;
    asExif.exif = input;
    if (orientation) asExif.orientation = 3;
    drawvane::spliceMetadata(fixedJPEG(), asExif, &out);
  }
  return 0;
}
