#pragma once
// Why the IKE engine's session went down, read from the engine's log lines (its control socket
// reports a session's end without a cause), as the tunnel's disconnect reason codes:
//   "received AUTHENTICATION_FAILED notify error"        2014
//   "... NO_PROPOSAL_CHOSEN ..."                          2011
//   "received TS_UNACCEPTABLE notify, no CHILD_SA built"  2013
//   "giving up after <n> retransmits"                    2000 while connecting, 2001 once up
//   "received DELETE for IKE_SA ..."                      1001 (the peer ended it)
//   our own terminate                                     1000
//   anything else                                         0
// The first cause seen wins; "peer supports MOBIKE" is remembered for IsMobile.
//
//   nethrel::IkeLogReasons reasons;
//   reasons.addLine(text);                       // each "log" event of the session
//   int code = reasons.reasonCode(wasUp, false);

#include <cstdint>
#include <string_view>

namespace nethrel {

inline constexpr int32_t kIkeReasonNone = 0;
inline constexpr int32_t kIkeReasonTerminated = 1000;
inline constexpr int32_t kIkeReasonPeerDeleted = 1001;
inline constexpr int32_t kIkeReasonTimeoutConnecting = 2000;
inline constexpr int32_t kIkeReasonTimeoutEstablished = 2001;
inline constexpr int32_t kIkeReasonNoProposalChosen = 2011;
inline constexpr int32_t kIkeReasonTSUnacceptable = 2013;
inline constexpr int32_t kIkeReasonAuthenticationFailed = 2014;

class IkeLogReasons {
 public:
  void addLine(std::string_view line);
  // The cause of the end: our terminate first, then what the log showed; `established` tells a
  // time-out once up from one while connecting.
  int32_t reasonCode(bool established, bool terminatedByUs) const;
  bool peerSupportsMobike() const { return fMobike; }
  void reset() { *this = IkeLogReasons(); }

 private:
  enum class Seen { kNothing, kAuthentication, kProposal, kSelectors, kRetransmits, kDeleted };
  Seen fSeen = Seen::kNothing;
  bool fMobike = false;
};

}  // namespace nethrel
