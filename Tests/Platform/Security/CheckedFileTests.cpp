// Checked reads of files that decide trust, against real files of each refused kind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Security/CheckedFile.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

void file(const std::string& host, const std::string& bytes, mode_t mode = 0644) {
  wdtest::writeFile(host, bytes);
  ASSERT_EQ(::chmod(host.c_str(), mode), 0);
}

TEST(CheckedFile, RefusesEveryFileItCannotTrustWithAReason) {
  wdtest::TempRoot root;
  fs::create_directories(root("/etc/x"));
  struct Case {
    const char* name;
    std::function<void(const std::string& host)> make;
    int err;
    const char* why;
  };
  const Case cases[] = {
      {"absent", [](const std::string&) {}, ENOENT, "No such file or directory"},
      {"valid", [](const std::string& h) { file(h, "key"); }, 0, ""},
      {"link to a valid file",
       [&](const std::string& h) {
         file(root("/etc/x/real"), "key");
         fs::create_symlink(root("/etc/x/real"), h);
       },
       ELOOP, "is a symbolic link"},
      {"FIFO", [](const std::string& h) { ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0); }, EINVAL, "is not a regular file"},
      {"folder", [](const std::string& h) { fs::create_directory(h); }, EINVAL, "is not a regular file"},
      {"group-writable",
       [](const std::string& h) { file(h, "key", 0664); },
       EPERM, "has mode 0664, open to others"},
      {"another user's", [](const std::string& h) {
         file(h, "key");
         ASSERT_EQ(::chown(h.c_str(), 4321, 4321), 0);
       },
       EPERM, "is owned by user 4321"},
      {"the second allowed owner's", [](const std::string& h) {
         file(h, "key");
         ASSERT_EQ(::chown(h.c_str(), 777, 777), 0);
       },
       0, ""},
      {"too large", [](const std::string& h) { file(h, std::string(17, 'k')); }, EFBIG,
       "is larger than 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = root("/etc/x/file");
    fs::remove_all(host);
    fs::remove(root("/etc/x/real"));
    c.make(host);
    std::string bytes = "untouched", why;
    EXPECT_EQ(sec::readCheckedFile(plat::files::At::device("/etc/x/file"), {{::geteuid(), 777}, S_IWGRP | S_IWOTH, 16},
                                   &bytes, &why),
              c.err);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(bytes, c.err == 0 ? "key" : "untouched");
  }
}

}  // namespace
