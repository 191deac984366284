#pragma once
// The EXIF JPEG writer: puts metadata into finished JPEG data without decoding it.
//
//   drawvane::Metadata m;
//   m.exif = sourceExifBlock;   // an APP1 EXIF payload ("Exif\0\0" + TIFF), may be empty
//   m.orientation = 6;          // IFD0 Orientation; none removes the tag
//   std::string out;
//   if (drawvane::spliceMetadata(jpeg, m, &out) == 0) ...
//   drawvane::writeJPEGData(hostPath, jpeg, m);   // through a temporary file, never a link
//
// The EXIF block is rebuilt with libexif: the source's tags are kept, IFD0 Orientation follows
// `orientation`, and the EXIF pixel dimensions, where the block has them, become the output's.
// An EXIF block that would not fit one APP1 segment loses its embedded thumbnail first, and is
// left out when it still does not fit; XMP too large for its segment is left out. The ICC
// profile is split over APP2 segments. Existing EXIF, XMP and ICC segments of `jpeg` are
// replaced. Results are 0 or an errno value (EINVAL: not JPEG data).

#include <optional>
#include <string>
#include <string_view>

namespace drawvane {

struct Metadata {
  std::string exif;
  std::optional<int> orientation;
  std::string xmp;  // the XMP packet (with or without its APP1 name)
  std::string icc;
};

int spliceMetadata(std::string_view jpeg, const Metadata& metadata, std::string* out);
int writeJPEGData(const std::string& hostPath, std::string_view jpeg, const Metadata& metadata);

// The pixel size a JPEG's frame header gives (0 when it has none).
bool jpegDimensions(std::string_view jpeg, int* width, int* height);

}  // namespace drawvane
