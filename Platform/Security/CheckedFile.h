#pragma once
// Reading a small file that decides what the process trusts (a policy, a key, a credential
// store): opened without following a link or waiting (O_NOFOLLOW|O_NONBLOCK, so a FIFO is
// refused at once), and refused unless it is a regular file, owned by one of the allowed users
// and free of the forbidden mode bits, within a size cap.
//
//   std::string bytes, why;
//   int err = sec::readCheckedFile(plat::files::At::device("/etc/x.der"),
//                                  {{0, ::geteuid()}, S_IWGRP | S_IWOTH, 4096}, &bytes, &why);
//   if (err == ENOENT) ...absent...  else if (err != 0) log(why);

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Files/Files.h"

namespace sec {

struct FileRequirements {
  std::vector<uid_t> owners;  // the users who may own the file
  mode_t forbiddenMode;       // mode bits the file must not have (S_IWGRP | S_IWOTH, or 077)
  size_t limit;               // the most bytes read
};

// 0 with the file's bytes in `*out`. Otherwise an errno value, and `*why` (when given) says in
// words what was refused: ENOENT absent, ELOOP a symbolic link, EINVAL not a regular file,
// EPERM the wrong owner or mode, EFBIG larger than the limit, or the open's or read's errno.
int readCheckedFile(const plat::files::At& where, const FileRequirements& requirements, std::string* out,
                    std::string* why = nullptr);

}  // namespace sec
