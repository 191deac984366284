#include "Platform/Security/CheckedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sec {

int readCheckedFile(const plat::files::At& where, const FileRequirements& requirements, std::string* out,
                    std::string* why) {
  std::string bytes;
  struct stat st {};
  st.st_mode = 0;
  int err = plat::files::readFile(where, requirements.limit, &bytes, true, &st);
  std::string reason;
  if (err == ELOOP) {
    reason = "is a symbolic link";
  } else if (err == EINVAL && st.st_mode != 0 && !S_ISREG(st.st_mode)) {
    reason = "is not a regular file";
  } else if (err == EFBIG) {
    reason = "is larger than " + std::to_string(requirements.limit) + " bytes";
  } else if (err != 0) {
    reason = std::strerror(err);
  } else if (std::find(requirements.owners.begin(), requirements.owners.end(), st.st_uid) ==
             requirements.owners.end()) {
    err = EPERM;
    reason = "is owned by user " + std::to_string(st.st_uid);
  } else if (st.st_mode & requirements.forbiddenMode) {
    err = EPERM;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    reason = std::string("has mode ") + mode + ", open to others";
  }
  if (err != 0) {
    if (why) *why = reason;
    return err;
  }
  *out = std::move(bytes);
  return 0;
}

}  // namespace sec
