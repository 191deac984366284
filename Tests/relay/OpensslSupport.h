// The openssl program for the relay's certificate tests: a run's status and output, files read
// back, and self-signed certificates, each with a key of its own, made in a folder.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/ChildProcess.h"

namespace relaytest {

// The openssl program's output (standard error included) and its exit status.
inline std::pair<int, std::string> openssl(std::vector<std::string> args) {
  using namespace std::chrono_literals;
  args.insert(args.begin(), "/usr/bin/openssl");
  wdtest::ChildProcess child(args, {.captureStderr = true});
  const int status = child.wait(60s);
  return {status, child.output()};
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A self-signed certificate for a new key, written as `base`.key and `base`.pem; its PEM.
inline std::string makeSelfSigned(const std::string& base, const std::string& commonName) {
  auto [status, out] = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
                                base + ".pem", "-days", "2", "-subj", "/CN=" + commonName});
  EXPECT_EQ(status, 0) << out;
  return readFile(base + ".pem");
}

}  // namespace relaytest
