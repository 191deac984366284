#include "ZIV/Source/Common/DMFileType.h"

const char* fileTypeName(int32_t type) {
  static constexpr const char* kNames[] = {
      "FileType::FILETYPE_PRI",           "FileType::FILETYPE_PRI_2",
      "FileType::FILETYPE_DM",            "FileType::FILETYPE_PRL",
      "FileType::FILETYPE_CSIM_PROVOBJ",  "FileType::FILETYPE_CSIM_COVERAGEOBJ",
      "FileType::FILETYPE_EFS",           "FileType::FILETYPE_GRI",
      "FileType::FILETYPE_DMU",           "FileType::FILETYPE_ATTACH_APN",
      "FileType::FILETYPE_ATTACH_APN_2",  "FileType::FILETYPE_IMSI_SWITCH",
      "FileType::FILETYPE_MULTI_PDN",     "FileType::FILETYPE_UNKNOWN",
  };
  // Compared as unsigned, so a negative value is out of range as well.
  auto v = static_cast<uint32_t>(type);
  return v <= 13 ? kNames[v] : "Unknown file type";
}
