// Wake-on-WLAN through nl80211 (generic netlink, libnl-genl-3): the switch of one wiphy and
// whether a wiphy reports triggers at all.
#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cerrno>
#include <fstream>

#include "Platform/Root/PlatformRoot.h"
#include "Platform/Skeinwave/Skeinwave.h"
#include "Platform/Tessaline/TsLog.h"

namespace {

// A generic-netlink socket connected to nl80211; closed by its destructor.
class Nl80211 {
 public:
  Nl80211() : fSocket(nl_socket_alloc()) {
    if (!fSocket) return;
    if (genl_connect(fSocket) != 0) return;
    fFamily = genl_ctrl_resolve(fSocket, "nl80211");
  }
  ~Nl80211() {
    if (fSocket) nl_socket_free(fSocket);
  }
  Nl80211(const Nl80211&) = delete;
  Nl80211& operator=(const Nl80211&) = delete;
  bool usable() const { return fSocket && fFamily >= 0; }
  nl_sock* socket() const { return fSocket; }
  int family() const { return fFamily; }

 private:
  nl_sock* fSocket;
  int fFamily = -1;
};

int markFound(nl_msg* message, void* argument) {
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(message)));
  if (nla_parse(attributes, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr) == 0 &&
      attributes[NL80211_ATTR_WOWLAN_TRIGGERS_SUPPORTED]) {
    *static_cast<bool*>(argument) = true;
  }
  return NL_SKIP;
}

}  // namespace

namespace skeinwave {

std::optional<uint32_t> wiphyIndexOf(const std::string& interfaceName) {
  if (interfaceName.empty() || interfaceName.find('/') != std::string::npos) return std::nullopt;
  std::ifstream in(plat::path("/sys/class/net/" + interfaceName + "/phy80211/index"));
  long index = -1;
  if (!(in >> index) || index < 0 || index > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(index);
}

bool setWowlan(uint32_t wiphy, bool enabled) {
  Nl80211 nl;
  if (!nl.usable()) {
    ts::logf(ts::kLogNotice, "Wake-on-WLAN of phy%u: no nl80211 here", wiphy);
    return false;
  }
  nl_msg* message = nlmsg_alloc();
  if (!message) return false;
  bool built = genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, nl.family(), 0, 0, NL80211_CMD_SET_WOWLAN, 0) &&
               nla_put_u32(message, NL80211_ATTR_WIPHY, wiphy) == 0;
  if (built && enabled) {
    nlattr* triggers = nla_nest_start(message, NL80211_ATTR_WOWLAN_TRIGGERS);
    built = triggers && nla_put_flag(message, NL80211_WOWLAN_TRIG_ANY) == 0;
    if (built) nla_nest_end(message, triggers);
  }
  int error = built ? nl_send_auto(nl.socket(), message) : -NLE_NOMEM;
  nlmsg_free(message);
  if (error >= 0) error = nl_wait_for_ack(nl.socket());
  if (error < 0) {
    ts::logf(ts::kLogNotice, "Wake-on-WLAN %s of phy%u failed: %s", enabled ? "on" : "off", wiphy, nl_geterror(error));
    return false;
  }
  return true;
}

bool wiphyHasWowlanTriggers(uint32_t wiphy) {
  Nl80211 nl;
  if (!nl.usable()) return false;
  nl_msg* message = nlmsg_alloc();
  if (!message) return false;
  bool found = false;
  const bool built =
      genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, nl.family(), 0, NLM_F_DUMP, NL80211_CMD_GET_WIPHY, 0) &&
      nla_put_u32(message, NL80211_ATTR_WIPHY, wiphy) == 0 && nla_put_flag(message, NL80211_ATTR_SPLIT_WIPHY_DUMP) == 0;
  int error = built ? nl_send_auto(nl.socket(), message) : -NLE_NOMEM;
  nlmsg_free(message);
  if (error < 0) return false;
  nl_socket_modify_cb(nl.socket(), NL_CB_VALID, NL_CB_CUSTOM, &markFound, &found);
  error = nl_recvmsgs_default(nl.socket());
  return error >= 0 && found;
}

}  // namespace skeinwave
