/*
 * Reduces the engine's log text to one remembered cause and a MOBIKE flag, and maps the cause to a
 * number on request. Lines must be added in log order, because a stored cause stays until reset().
 */
#include "Platform/Nethrel/NethrelIkeReasons.h"

namespace nethrel {

void IkeLogReasons::addLine(std::string_view line) {
  const auto has = [&](std::string_view text) { return line.find(text) != std::string_view::npos; };
  // Tested before the early return, so this line still counts after a cause has been stored.
  if (has("peer supports MOBIKE")) fMobike = true;
  if (fSeen != Seen::kNothing) return;
  if (has("received AUTHENTICATION_FAILED notify error")) {
    fSeen = Seen::kAuthentication;
  } else if (has("NO_PROPOSAL_CHOSEN")) {
    fSeen = Seen::kProposal;
  } else if (has("received TS_UNACCEPTABLE notify, no CHILD_SA built")) {
    fSeen = Seen::kSelectors;
  } else if (has("giving up after ") && has(" retransmits")) {
    fSeen = Seen::kRetransmits;
  } else if (has("received DELETE for IKE_SA")) {
    fSeen = Seen::kDeleted;
  }
}

int32_t IkeLogReasons::reasonCode(bool established, bool terminatedByUs) const {
  if (terminatedByUs) return kIkeReasonTerminated;
  switch (fSeen) {
    case Seen::kAuthentication:
      return kIkeReasonAuthenticationFailed;
    case Seen::kProposal:
      return kIkeReasonNoProposalChosen;
    case Seen::kSelectors:
      return kIkeReasonTSUnacceptable;
    case Seen::kRetransmits:
      // The log line is the same in both phases, so the caller's flag has to separate 2000 from
      // 2001.
      return established ? kIkeReasonTimeoutEstablished : kIkeReasonTimeoutConnecting;
    case Seen::kDeleted:
      return kIkeReasonPeerDeleted;
    case Seen::kNothing:
      break;
  }
  return kIkeReasonNone;
}

}  // namespace nethrel
