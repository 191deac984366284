#pragma once
// python3-gammu as the independent reader of our PDUs: sms_gammu.py beside this file, run by
// Debian's own python3 (where the package installs). A missing module fails the test.
//
//   auto rows = wdtest::gammu({"decode", hex1, hex2});   // one row of tab-separated fields each
//   ASSERT_EQ(rows.size(), 2u);

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/libhvutil/TextConverter.h"
#include "Tests/Support/ChildProcess.h"

namespace wdtest {

using GammuRow = std::vector<std::string>;

inline std::vector<GammuRow> gammu(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", WD_SOURCE_DIR "/Tests/ZIV/Source/Common/Sms/sms_gammu.py"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child(argv, {.separateStderr = true});
  std::vector<GammuRow> rows;
  std::string line;
  while (child.readLine(line, std::chrono::seconds(60))) {
    GammuRow row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) row.push_back(field);
    rows.push_back(row);
  }
  int status = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << "python3-gammu check failed (is python3-gammu installed?): " << child.errors();
  return status == 0 ? rows : std::vector<GammuRow>{};
}

// A field of text written by the script as UTF-8 hex ("-" for none).
inline std::string gammuText(const std::string& field) {
  return field == "-" ? std::string() : hvu::TextConverter::hexToOctets(field);
}

}  // namespace wdtest
