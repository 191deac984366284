#pragma once
// The lab ePDG of Tests/Helper/Daemon/epdg-netns-setup.sh as the probes that use it load it: the
// rig starts the responder's engine bare, and each probe loads the same connection on its control
// socket.

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Platform/Nethrel/NethrelViciClient.h"

namespace wdtest::epdg {

inline std::string fileText(const std::string& hostPath) {
  std::ifstream in(hostPath);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The responder's credentials, pools and connection, loaded on its engine's control socket
// (devicePath): id "epdg.example" with its certificate, EAP-MSCHAPv2 of "ue@example" with
// "lab-secret", 10.99.0.0/24 and fd99::/112, DNS 10.99.1.53 and 10.99.1.54, P-CSCF 10.99.1.60 /
// fd99:1::60 (attributes 20 and 21), MOBIKE. False with the step that failed in `why`.
inline bool loadResponder(const std::string& devicePath, const std::string& work, std::string* why) {
  using nethrel::vici::Section;
  std::unique_ptr<nethrel::ViciConnection> c;
  // The socket file exists a moment before the engine listens on it.
  for (int attempt = 0; nethrel::ViciConnection::connect(devicePath, &c) != 0; ++attempt) {
    if (attempt == 200) {
      *why = "no connection to " + devicePath;
      return false;
    }
    ::usleep(50 * 1000);
  }
  auto command = [&](const char* name, const Section& body) {
    Section answer;
    const auto result = c->command(name, body, &answer, 10000);
    const std::string* success = answer.value("success");
    if (result == nethrel::ViciConnection::kOk && success && *success == "yes") return true;
    const std::string* error = answer.value("errmsg");
    *why = std::string(name) + " failed: " + (error ? *error : "result " + std::to_string(result));
    return false;
  };
  const std::string certificate = fileText(work + "/epdg.pem");
  Section key;
  key.add("type", "any").add("data", fileText(work + "/epdg.key"));
  Section secret;
  secret.add("id", "eap-ue").add("type", "EAP").add("data", "lab-secret").addList("owners", {"ue@example"});
  Section pools;
  pools.addSection("v4").add("addrs", "10.99.0.0/24").addList("dns", {"10.99.1.53", "10.99.1.54"}).addList("20", {"10.99.1.60"});
  pools.addSection("v6").add("addrs", "fd99::/112").addList("21", {"fd99:1::60"});
  Section connection;
  Section& epdg = connection.addSection("epdg");
  epdg.add("version", "2").add("mobike", "yes").addList("pools", {"v4", "v6"});
  epdg.addList("proposals", {"aes128-sha256-modp2048", "aes256-sha256-modp2048", "default"});
  epdg.addSection("local").add("auth", "pubkey").addList("certs", {certificate}).add("id", "epdg.example");
  epdg.addSection("remote").add("auth", "eap-mschapv2").add("eap_id", "%any");
  epdg.addSection("children")
      .addSection("ims")
      .addList("local_ts", {"0.0.0.0/0", "::/0"})
      .addList("esp_proposals", {"aes128gcm16", "aes128-sha256", "aes256-sha256"});
  return command("load-key", key) && command("load-shared", secret) && command("load-pool", pools) &&
         command("load-conn", connection);
}

}  // namespace wdtest::epdg
