// The tunnel's disconnect reason from the IKE engine's log lines, one table.
#include "Platform/Nethrel/NethrelIkeReasons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code depends on the two flags as well as on the text. The same "giving up after 4
// retransmits" line gives 2000 while established is false and 2001 once it is true, and the same
// DELETE line gives 1001 or, with terminated set, 1000. Lines that name no cause, and no lines at
// all, give 0.
TEST(IkeLogReasons, EachLineGivesItsCodeAndTheFirstCauseWins) {
  struct Case {
    std::vector<std::string> lines;
    bool established;
    bool terminated;
    int32_t code;
  };
  const Case cases[] = {
      {{"received AUTHENTICATION_FAILED notify error"}, false, false, 2014},
      {{"received NO_PROPOSAL_CHOSEN notify error"}, false, false, 2011},
      {{"received TS_UNACCEPTABLE notify, no CHILD_SA built"}, true, false, 2013},
      {{"sending retransmit 4 of request message ID 0, seq 1", "giving up after 4 retransmits"}, false, false, 2000},
      {{"giving up after 4 retransmits"}, true, false, 2001},
      {{"received DELETE for IKE_SA tech0[3]"}, true, false, 1001},
      {{"received DELETE for IKE_SA tech0[3]"}, true, true, 1000},
      {{"IKE_SA tech0[1] established between 10.0.0.2[x]...192.0.2.1[y]"}, true, false, 0},
      {{"received AUTHENTICATION_FAILED notify error", "giving up after 4 retransmits"}, false, false, 2014},
      {{}, false, false, 0},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, because addLine accumulates: a cause left from the previous
    // row would win over this row's.
    nethrel::IkeLogReasons reasons;
    for (const auto& l : c.lines) reasons.addLine(l);
    EXPECT_EQ(reasons.reasonCode(c.established, c.terminated), c.code) << (c.lines.empty() ? "" : c.lines.back());
  }
}

TEST(IkeLogReasons, MobikeIsRememberedUntilReset) {
  nethrel::IkeLogReasons reasons;
  EXPECT_FALSE(reasons.peerSupportsMobike());
  // Gives reset() a reason to clear: with the flags used at the end, the table above expects 1001
  // for this line, so the final 0 shows that the reason went along with the MOBIKE mark.
  reasons.addLine("received DELETE for IKE_SA tech0[3]");
  reasons.addLine("peer supports MOBIKE");
  EXPECT_TRUE(reasons.peerSupportsMobike());
  reasons.reset();
  EXPECT_FALSE(reasons.peerSupportsMobike());
  EXPECT_EQ(reasons.reasonCode(true, false), 0);
}

}  // namespace
