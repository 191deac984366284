#pragma once
// RSA key pairs made at test time with the openssl program, and signatures made with them, so
// no private key is ever in the repository.
//
//   wdtest::TestKeyPair key = wdtest::makeTestKeyPair(dir, "k", 1024);
//   std::string signature = wdtest::signSha1Digest(key, digest);   // PKCS#1 v1.5, SHA-1
//   std::string der = wdtest::readFile(key.publicPkcs1Der);

#include <cstdlib>
#include <string>

#include "Tests/Support/Files.h"

namespace wdtest {

struct TestKeyPair {
  std::string privatePem;      // host paths
  std::string publicPkcs1Der;  // RSAPublicKey in DER
  bool made = false;
};

inline bool runShell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// Makes "<dir>/<name>.pem" and "<dir>/<name>.der".
inline TestKeyPair makeTestKeyPair(const std::string& dir, const std::string& name, int bits = 1024) {
  TestKeyPair k{dir + "/" + name + ".pem", dir + "/" + name + ".der"};
  k.made = runShell("openssl genrsa -out '" + k.privatePem + "' " + std::to_string(bits)) &&
           runShell("openssl rsa -in '" + k.privatePem + "' -RSAPublicKey_out -outform DER -out '" +
                    k.publicPkcs1Der + "'");
  return k;
}

// The key's signature of a 20-byte SHA-1 digest (openssl pkeyutl -sign -pkeyopt digest:sha1);
// empty when openssl failed.
inline std::string signSha1Digest(const TestKeyPair& key, const std::string& digest) {
  const std::string in = key.privatePem + ".digest", out = key.privatePem + ".sig";
  writeFile(in, digest);
  if (!runShell("openssl pkeyutl -sign -inkey '" + key.privatePem + "' -pkeyopt digest:sha1 -in '" + in +
                "' -out '" + out + "'")) {
    return "";
  }
  return readFile(out);
}

// The SHA-1 digest of a file, by the openssl program (20 raw bytes; empty on failure).
inline std::string sha1OfFile(const std::string& path) {
  const std::string out = path + ".sha1";
  if (!runShell("openssl dgst -sha1 -binary -out '" + out + "' '" + path + "'")) return "";
  return readFile(out);
}

}  // namespace wdtest
