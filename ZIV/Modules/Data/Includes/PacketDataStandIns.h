#pragma once
// The one record of the packet-data stand-ins' calls (the platform integration's, the APN reset
// and those device management makes), in order, for tests.
//
//   recordPacketDataStandInCall("OstrelPDPConfig::refresh(0)");
//   EXPECT_THAT(packet_data_standins::testing::calls(), ElementsAre(...));

#include <functional>
#include <string>
#include <vector>

void recordPacketDataStandInCall(const std::string& call);

namespace packet_data_standins::testing {
std::vector<std::string> calls();
void clear();
// Also hands every call to `observer` (any thread); an empty function stops.
void setObserver(std::function<void(const std::string&)> observer);
}  // namespace packet_data_standins::testing
