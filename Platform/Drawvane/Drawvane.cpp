/*
 * Replaces the metadata of a JPEG and copies its compressed image data unchanged.
 * readHeaderSegments splits the header into marker segments up to the start of the scan;
 * spliceMetadata then writes the start marker, a leading APP0 segment, the new EXIF, XMP and ICC
 * segments, the other old segments in their order, and everything from the scan on. Old EXIF, XMP
 * and ICC segments after that leading one are dropped even when the new metadata has none, so a
 * caller that wants them kept must pass them in. writeJPEGData puts the result in place of a file.
 */
#include "Platform/Drawvane/Drawvane.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Files/Files.h"

namespace drawvane {
namespace {

constexpr char kExifName[] = "Exif\0\0";  // 6 bytes
constexpr size_t kExifNameLength = 6;
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL: 29 bytes
// sizeof counts the closing NUL, which belongs to the signature. For kExifName it would give 7,
// hence the explicit 6 there.
constexpr size_t kXmpNameLength = sizeof(kXmpName);
constexpr char kIccName[] = "ICC_PROFILE";  // and its NUL: 12 bytes
constexpr size_t kIccNameLength = sizeof(kIccName);
constexpr size_t kMaxSegmentPayload = 65533;  // a segment's length field counts itself

struct Segment {
  uint8_t marker;
  size_t start;   // of the 0xFF
  size_t end;     // one past the payload
  size_t payload; // first payload byte
};

// The marker segments before the scan data (SOS excluded), or false for data that is not JPEG.
bool readHeaderSegments(std::string_view jpeg, std::vector<Segment>* segments, size_t* scanStart) {
  const auto* p = reinterpret_cast<const uint8_t*>(jpeg.data());
  const size_t n = jpeg.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t at = 2;
  // Four bytes, the marker and its length, must be readable on each pass.
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return false;
    const uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker: 00 10 means 16, so 14
    // payload bytes and 18 bytes for the whole segment.
    const size_t length = (size_t{p[at + 2]} << 8) | p[at + 3];
    if (length < 2 || at + 2 + length > n) return false;
    if (marker == 0xDA) {
      *scanStart = at;
      return true;
    }
    segments->push_back(Segment{marker, at, at + 2 + length, at + 4});
    at += 2 + length;
  }
  // The data ended before a scan began, so there is no position to splice at.
  return false;
}

bool startsWith(std::string_view data, size_t at, size_t end, const char* name, size_t length) {
  // The size test comes first, so the comparison stays within the segment.
  return end - at >= length && std::memcmp(data.data() + at, name, length) == 0;
}

// Matches the signature as well as the marker, so APP1 and APP2 segments of other kinds are kept.
bool isReplacedSegment(std::string_view jpeg, const Segment& s) {
  if (s.marker == 0xE1) {
    return startsWith(jpeg, s.payload, s.end, kExifName, kExifNameLength) ||
           startsWith(jpeg, s.payload, s.end, kXmpName, kXmpNameLength);
  }
  return s.marker == 0xE2 && startsWith(jpeg, s.payload, s.end, kIccName, kIccNameLength);
}

// The payload must not exceed kMaxSegmentPayload: 65533 bytes give the length FF FF, and anything
// longer would not fit the two bytes.
void appendSegment(std::string& out, uint8_t marker, std::string_view payload) {
  const size_t length = payload.size() + 2;
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(marker));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(payload);
}

// Updates a tag that is already there, in its own format and byte order; it adds none.
void setDimension(ExifData* ed, ExifTag tag, int value) {
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], tag);
  if (!e || !e->data || e->components != 1) return;
  const ExifByteOrder order = exif_data_get_byte_order(ed);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && value <= 0xFFFF) {
    exif_set_short(e->data, order, static_cast<ExifShort>(value));
  } else if (e->format == EXIF_FORMAT_LONG && e->size >= 4) {
    exif_set_long(e->data, order, static_cast<ExifLong>(value));
  }
}

// The rebuilt EXIF APP1 payload ("Exif\0\0" + TIFF), or empty when there is nothing to write.
std::string buildExif(const Metadata& m, int width, int height) {
  if (m.exif.empty() && !m.orientation) return {};
  ExifData* ed = exif_data_new();
  if (!ed) return {};
  // Keep the tags as they are: no mandatory tags added, none dropped for being unusual.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(ed, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  if (!m.exif.empty()) {
    exif_data_load_data(ed, reinterpret_cast<const unsigned char*>(m.exif.data()),
                        static_cast<unsigned int>(m.exif.size()));
  } else {
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_MOTOROLA);
  }
  ExifContent* ifd0 = ed->ifd[EXIF_IFD_0];
  ExifEntry* orientation = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION);
  if (m.orientation) {
    if (!orientation && ifd0) {
      ExifEntry* added = exif_entry_new();
      if (added) {
        // The content refuses an entry whose tag it holds already (a block may carry anything):
        // the new one is used only once it is in, since the unref below frees it otherwise.
        added->tag = EXIF_TAG_ORIENTATION;
        exif_content_add_entry(ifd0, added);
        const bool in = added->parent == ifd0;
        // Done only after the entry has joined the content, because libexif takes the byte order
        // from the data block the entry belongs to.
        if (in) exif_entry_initialize(added, EXIF_TAG_ORIENTATION);
        // Gives up this function's reference; the content holds its own, so `added` stays valid if
        // it went in.
        exif_entry_unref(added);
        orientation = in ? added : nullptr;
      }
    }
    if (orientation && orientation->data && orientation->size >= 2) {
      exif_set_short(orientation->data, exif_data_get_byte_order(ed), static_cast<ExifShort>(*m.orientation));
    }
  } else if (orientation) {
    // Without an orientation in the metadata, one carried by the EXIF block is removed too.
    exif_content_remove_entry(ifd0, orientation);
  }
  if (width > 0 && height > 0) {
    setDimension(ed, EXIF_TAG_PIXEL_X_DIMENSION, width);
    setDimension(ed, EXIF_TAG_PIXEL_Y_DIMENSION, height);
  }
  std::string out;
  // The first pass saves the block whole; if that yields nothing usable and there is a thumbnail,
  // the second saves it without one. If neither fits a segment, the result is empty and no EXIF is
  // written.
  for (int attempt = 0; attempt < 2 && out.empty(); ++attempt) {
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &data, &size);
    if (data && size > 0 && size <= kMaxSegmentPayload) out.assign(reinterpret_cast<char*>(data), size);
    std::free(data);
    if (out.empty() && ed->data) {  // too large: without the embedded thumbnail
      std::free(ed->data);
      ed->data = nullptr;
      ed->size = 0;
    }
  }
  exif_data_unref(ed);
  if (out.size() < kExifNameLength || std::memcmp(out.data(), kExifName, kExifNameLength) != 0) return {};
  return out;
}

}  // namespace

bool jpegDimensions(std::string_view jpeg, int* width, int* height) {
  std::vector<Segment> segments;
  size_t scan = 0;
  if (!readHeaderSegments(jpeg, &segments, &scan)) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(jpeg.data());
  for (const Segment& s : segments) {
    // Start-of-frame markers lie in C0 to CF, but C4, C8 and CC in that range do not start a
    // frame.
    const bool frame = s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC;
    // Five bytes are read past: precision, then height and width. 08 02 D0 05 00 gives height 720
    // and width 1280.
    if (!frame || s.end - s.payload < 5) continue;
    *height = (p[s.payload + 1] << 8) | p[s.payload + 2];
    *width = (p[s.payload + 3] << 8) | p[s.payload + 4];
    return true;
  }
  return false;
}

int spliceMetadata(std::string_view jpeg, const Metadata& metadata, std::string* out) {
  std::vector<Segment> segments;
  size_t scan = 0;
  if (!readHeaderSegments(jpeg, &segments, &scan)) return EINVAL;
  int width = 0, height = 0;
  // Failure is no error here: the sizes stay 0 and buildExif leaves the dimension tags alone.
  jpegDimensions(jpeg, &width, &height);

  std::string result;
  result.reserve(jpeg.size() + metadata.exif.size() + metadata.xmp.size() + metadata.icc.size() + 64);
  result.append(jpeg.substr(0, 2));
  // A JFIF header stays first, where JPEG readers look for it; the metadata follows it.
  size_t next = 0;
  if (!segments.empty() && segments[0].marker == 0xE0) {
    result.append(jpeg.substr(segments[0].start, segments[0].end - segments[0].start));
    next = 1;
  }
  const std::string exif = buildExif(metadata, width, height);
  if (!exif.empty()) appendSegment(result, 0xE1, exif);
  if (!metadata.xmp.empty()) {
    std::string xmp = metadata.xmp;
    // The signature is added only if absent, so the caller may pass the packet with or without it.
    // With it, the packet may hold up to 65504 further bytes; a larger one is left out.
    if (xmp.compare(0, kXmpNameLength, std::string(kXmpName, kXmpNameLength)) != 0) {
      xmp.insert(0, std::string(kXmpName, kXmpNameLength));
    }
    if (xmp.size() <= kMaxSegmentPayload) appendSegment(result, 0xE1, xmp);
  }
  if (!metadata.icc.empty()) {
    // Each chunk has room for 65519 profile bytes after the name and two counters. A profile of
    // 100000 bytes gives a count of 2, with chunks of 65519 and 34481 bytes.
    constexpr size_t kChunk = kMaxSegmentPayload - kIccNameLength - 2;
    const size_t count = (metadata.icc.size() + kChunk - 1) / kChunk;
    // The chunk number, which starts at 1, and the count take one byte each, so a profile needing
    // more than 255 chunks is left out.
    if (count <= 255) {
      for (size_t i = 0; i < count; ++i) {
        std::string payload(kIccName, kIccNameLength);
        payload.push_back(static_cast<char>(i + 1));
        payload.push_back(static_cast<char>(count));
        payload.append(metadata.icc, i * kChunk, kChunk);
        appendSegment(result, 0xE2, payload);
      }
    }
  }
  for (size_t i = next; i < segments.size(); ++i) {
    if (isReplacedSegment(jpeg, segments[i])) continue;
    result.append(jpeg.substr(segments[i].start, segments[i].end - segments[i].start));
  }
  result.append(jpeg.substr(scan));
  *out = std::move(result);
  return 0;
}

int writeJPEGData(const std::string& hostPath, std::string_view jpeg, const Metadata& metadata) {
  std::string bytes;
  // On unusable input this returns before replaceFile, so the existing file stays as it was.
  if (int err = spliceMetadata(jpeg, metadata, &bytes); err != 0) return err;
  return plat::files::replaceFile(plat::files::At::host(hostPath), bytes);
}

}  // namespace drawvane
