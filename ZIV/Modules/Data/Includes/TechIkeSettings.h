#pragma once
// The IKE configuration of one tunnel activation, built from the merged tech settings
// (copyTechSettings): the IKE dictionary with its tokens replaced, the ePDG address, the
// transport and its outgoing interface, the configuration attributes and the first child SA's
// traffic selectors of the allowed families. The tech data context gives its inputs through
// TechSettingsInputs and keeps what is built. Lines go to the "data" logger at level 40.
//
//   TechIkeSettings built;                      // the context's fields
//   if (!buildTechIkeSettings(inputs, kDataProtocolFamilyIPv4V6, false, built)) { /* 507 */ }
//   use(built.fIkeData.get(), built.fFirstChildData.get());

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

// An address the collocation holds for the context, with its prefix length.
struct TechAddress {
  std::string fText;
  uint32_t fPrefixLength = 0;
};

// What the builder reads of the context, its settings and the platform. Each token value may be
// absent (the token then stays).
class TechSettingsInputs {
 public:
  virtual ~TechSettingsInputs() = default;
  virtual std::optional<std::string> copyImsi() = 0;
  virtual std::optional<std::string> copyImsiMcc() = 0;
  virtual std::optional<std::string> copyImsiMnc() = 0;
  virtual std::optional<std::string> copyImpiUser() = 0;
  virtual std::optional<std::string> copyAPNName() = 0;
  virtual std::optional<std::string> copyCollocationInterfaceName() = 0;
  // Whether the context has active data settings, whether they support switch-over, and the
  // type they force (`forced` true) or prefer.
  virtual bool hasActiveDataSettings() = 0;
  virtual bool isSwitchOverSupported() = 0;
  virtual DataContextType getContextTypePreference(bool* forced) = 0;
  virtual DataMode getDataMode() = 0;
  // The address the collocation holds for the context in `family` (kDataProtocolFamilyIPv4 or
  // kDataProtocolFamilyIPv6); none when it holds none or the zero address.
  virtual std::optional<TechAddress> getCollocationAddress(DataProtocolFamily family) = 0;
  // The Wi-Fi interface (DataWifiMonitor's) and the cellular Internet interface; "" when none.
  virtual std::string getWifiInterfaceName() = 0;
  virtual std::string getInternetInterfaceName() = 0;
};

// The context's fields that an activation's build fills.
struct TechIkeSettings {
  hvu::ts::TsSharedRef<TsDictionaryRef> fTechSettings;
  hvu::ts::TsSharedRef<TsDictionaryRef> fIkeData;
  hvu::ts::TsSharedRef<TsDictionaryRef> fFirstChildData;
  DataContextType fTransportType = kDataContextTech;
  std::vector<std::string> fPCSCFOverrides;
};

// Builds `out` for the families of `protocolMask` (bit 1 IPv4, bit 2 IPv6); `handover` asks for
// the collocation's current addresses. On failure (logged) `out.fTechSettings` is replaced but
// fIkeData and fFirstChildData stay as they were.
bool buildTechIkeSettings(TechSettingsInputs& inputs, uint32_t protocolMask, bool handover, TechIkeSettings& out);

// The interface that carries the tunnel for `transport`: the tracked Wi-Fi interface for
// kDataContextTech, the cellular Internet interface for kDataContextBB; "" when there is none.
std::string techOutgoingInterface(DataContextType transport, TechSettingsInputs& inputs);

// The textual IPv6 mask of a prefix length ("ffff:ffff:ffff:ffff::" for 64).
std::string ipv6NetmaskText(uint32_t prefixLength);
