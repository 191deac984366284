#pragma once
// The device-management file types, as the OMA-DM manager names them in its log.

#include <cstdint>

enum class FileType : int32_t {
  FILETYPE_PRI = 0,
  FILETYPE_PRI_2 = 1,
  FILETYPE_DM = 2,
  FILETYPE_PRL = 3,
  FILETYPE_CSIM_PROVOBJ = 4,
  FILETYPE_CSIM_COVERAGEOBJ = 5,
  FILETYPE_EFS = 6,
  FILETYPE_GRI = 7,
  FILETYPE_DMU = 8,
  FILETYPE_ATTACH_APN = 9,
  FILETYPE_ATTACH_APN_2 = 10,
  FILETYPE_IMSI_SWITCH = 11,
  FILETYPE_MULTI_PDN = 12,
  FILETYPE_UNKNOWN = 13,
};

// "FileType::FILETYPE_PRI" ... "FileType::FILETYPE_UNKNOWN"; "Unknown file type" for any other
// value (negative values included).
const char* fileTypeName(int32_t type);
inline const char* fileTypeName(FileType type) { return fileTypeName(static_cast<int32_t>(type)); }
