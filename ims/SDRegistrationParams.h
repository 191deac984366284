#pragma once
// The registration dictionaries the IMS registration manager hands the IMS daemon, key by key:
// the IMS identities (the ISIM's, or derived from the USIM by the carrier's formats, or relayed
// from the paired phone, or on internal and carrier builds the test preferences), the device
// identities, the services and the access-network information. Built on the manager's queue from
// a copy of the manager's state; the carrier settings, the relay and the preferences are read at
// each build.
//
//   SDRegistrationInputs in = ...;   // the manager's records
//   auto params = SDCreateInitialRegParams(in);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"
#include "ims/ImsIdentityRecords.h"

// What the builders read of the manager.
struct SDRegistrationInputs {
  ims::IsimFilesState isim;
  ims::UsimIdentity usim;
  std::vector<std::string> pcoProxies;  // the IMS connection's proxies
  uint32_t applicationId = 0;
  uint64_t imsPref = 0;
  bool onIWLan = false;
  int32_t campedAccess = 2;  // 0 cellular, 1 Wi-Fi, else none
  std::string countryOfOrigination;
  std::string networkInterface;  // the current helper's; empty without one
  std::string deviceId;
  std::string deviceSvn;
  RegisteredNetworkInfo network;
  int32_t rfBandType = -1;  // 0 FDD, 1 TDD, else unknown
};

// A format's user and domain kinds: "msisdn@carrierDomain" is (MSISDN, carrier domain).
enum class SDIdentityUser { kImsi, kMsisdn };
enum class SDIdentityDomain { kNone, kCarrier, k3gpp };
struct SDIdentityFormat {
  SDIdentityUser user = SDIdentityUser::kImsi;
  SDIdentityDomain domain = SDIdentityDomain::k3gpp;
};
SDIdentityFormat SDParseIdentityFormat(const std::string& format);

// "ims.mnc" + MNC + ".mcc" + MCC + ".3gppnetwork.org", both three characters "0"-filled.
std::string SD3gppHomeDomain(const std::string& mcc, const std::string& mnc);
// The text right-aligned in three characters, "0"-filled.
std::string SDThreeDigits(const std::string& text);

// The identities registration uses: each of the three from a usable ISIM (unless "IgnoreISIM"),
// else from the USIM by the carrier's formats.
struct SDIdentities {
  std::string privateIdentity;
  std::vector<std::string> publicIdentities;
  std::string domain;
};
SDIdentities SDChooseIdentities(const SDRegistrationInputs& in);
// The limited-access identities: IMSI "@" the 3GPP home domain.
SDIdentities SDImsiBasedIdentities(const ims::UsimIdentity& usim);
// The USIM-derived public identity (the first), empty when the USIM record is not sufficient.
std::string SDUsimPublicIdentity(const SDRegistrationInputs& in);
// The USIM record is enough for identities: IMSI, MCC and MNC, and a dial string unless no
// identity format uses the MSISDN.
bool SDUsimSufficient(const ims::UsimIdentity& usim);

// The cellular access type ("3GPP-E-UTRAN-FDD") and cell information, and the Wi-Fi pair.
std::string SDCellularAccessType(const SDRegistrationInputs& in);
std::string SDCellularAccessInfo(const SDRegistrationInputs& in);
std::string SDWifiAccessType();
std::string SDWifiAccessInfo();

// Adds the access-network information; false when `info` is null or (cellular) type or
// information is empty. `context` names the caller in the log lines.
bool SDAddAccessNetworkInfo(const SDRegistrationInputs& in, TsMutableDictionaryRef info, const std::string& context);

// The three registration dictionaries, owned by the caller.
TsMutableDictionaryRef SDCreateInitialRegParams(const SDRegistrationInputs& in);
TsMutableDictionaryRef SDCreateUpdatedRegParams(const SDRegistrationInputs& in);
TsMutableDictionaryRef SDCreateLimitedAccessRegParams(const SDRegistrationInputs& in);
