#pragma once
// Message layouts of the helper-process protocol, shared by the client and the helper programs.
// Every message is a fixed header, for complex messages a descriptor count and descriptors, the
// NDR record, then the arguments; all words little-endian. A reply's identifier is the
// request's + 100. Strings are fixed-size arrays that must hold their terminating NUL.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wdhelper {

// Header bits: the remote port's disposition in the low byte, the reply port's in the next.
inline constexpr uint32_t kDispositionMoveSend = 17;
inline constexpr uint32_t kDispositionMoveSendOnce = 18;
inline constexpr uint32_t kDispositionCopySend = 19;
inline constexpr uint32_t kDispositionMakeSendOnce = 21;
inline constexpr uint32_t kBitsRequest = kDispositionCopySend | kDispositionMakeSendOnce << 8;  // 0x1513
inline constexpr uint32_t kBitsReply = kDispositionMoveSendOnce;
inline constexpr uint32_t kBitsComplex = 0x80000000u;

inline constexpr uint32_t kDescriptorTypePort = 0;
inline constexpr uint32_t kDescriptorTypeOutOfLine = 1;
// Out-of-line data: virtual copy, out-of-line type, no deallocation.
inline constexpr uint32_t kOutOfLineFlags = 0x01000100u;

inline constexpr int32_t kReplyIdOffset = 100;

// Interface-generator results.
inline constexpr int32_t kMigTypeError = -300;     // a reply of the wrong shape or size
inline constexpr int32_t kMigReplyMismatch = -301; // a reply to another request
inline constexpr int32_t kMigBadId = -303;         // the server has no routine of that id
inline constexpr int32_t kMigBadArguments = -304;  // the request's size or fields are wrong
inline constexpr int32_t kMigServerDied = -308;    // the server went away before replying

// Return codes the helper programs answer beside 0 (success).
inline constexpr int32_t kHelperRefused = 2;        // a path or name outside what the operation may touch
inline constexpr int32_t kHelperInvalidArgument = 4;
inline constexpr int32_t kHelperFailed = 5;         // the operation was tried and failed
inline constexpr int32_t kHelperNotFound = 56;      // nothing stored under that name
inline constexpr int32_t kHelperNotSupported = 46;  // the operation has no meaning on this system

// Field sizes.
inline constexpr size_t kNameFieldSize = 256;
inline constexpr size_t kPathFieldSize = 1024;
inline constexpr size_t kConsoleDataSize = 1024;
inline constexpr size_t kCountryCodeSize = 64;

// Message identifiers.
inline constexpr int32_t kHelperInitId = 4792174;

inline constexpr int32_t kRootConfigureInterfaceId = 0x583841;
inline constexpr int32_t kRootWriteConsoleId = 0x583842;
inline constexpr int32_t kRootStartId = 0x583844;
inline constexpr int32_t kRootSyslogCaptureId = 0x583848;
inline constexpr int32_t kRootExecuteCommandId = 0x58384B;
inline constexpr int32_t kRootStartEngineId = 0x58384C;
inline constexpr int32_t kRootStopEngineId = 0x58384D;
inline constexpr int32_t kRootEngineLinkMtuId = 0x58384E;
inline constexpr int32_t kRootEngineLinkAddressId = 0x58384F;
inline constexpr int32_t kRootTunnelSteeringId = 0x583850;
inline constexpr int32_t kRootTunnelPoliciesId = 0x583851;

inline constexpr int32_t kMobileClearVoicemailTokenId = 0x84801D;
inline constexpr int32_t kMobileSetVoicemailTokenId = 0x84801E;
inline constexpr int32_t kMobileClearAllVoicemailTokensId = 0x84801F;
inline constexpr int32_t kMobileCopyVoicemailTokenId = 0x848021;
inline constexpr int32_t kMobileCopyDefaultVoicemailTokenId = 0x848022;
inline constexpr int32_t kMobileSetPreferenceId = 0x848023;
inline constexpr int32_t kMobileCopyPreferenceId = 0x848024;
inline constexpr int32_t kMobileCopyPreference2Id = 0x848025;
inline constexpr int32_t kMobileEstablishBundleLinkId = 0x848026;
inline constexpr int32_t kMobileRemoveBundleId = 0x848027;
inline constexpr int32_t kMobileSendHeartbeatStateId = 0x848029;
inline constexpr int32_t kMobileInstallFileId = 0x84802B;
inline constexpr int32_t kMobileSendPathRequestId = 0x84802C;
inline constexpr int32_t kMobileRequestCivicInfoId = 0x84802D;
inline constexpr int32_t kMobileCopyCountryCodeId = 0x84802E;
inline constexpr int32_t kMobileSetTelephonyLoggingId = 0x84802F;

inline constexpr int32_t kDMSetAccountDetailsId = 0x839C93;
inline constexpr int32_t kDMStartSessionId = 0x839C94;
inline constexpr int32_t kDMStartNetworkInitiatedSessionId = 0x839C95;
inline constexpr int32_t kDMCopyAPNListId = 0x839C96;

#pragma pack(push, 4)

struct MsgHeader {
  uint32_t bits;
  uint32_t size;
  uint32_t remotePort;
  uint32_t localPort;
  uint32_t voucherPort;
  int32_t id;
};

struct NdrRecord {
  uint8_t bytes[8];
};
// Little-endian integers, ASCII characters, IEEE floating point.
inline constexpr NdrRecord kNdrRecord = {{0, 0, 0, 0, 1, 0, 0, 0}};

struct OutOfLineDescriptor {
  uint32_t address;  // filled in by the receiver's transport; the block travels beside the message
  uint32_t flags;
  uint32_t size;
};

struct PortDescriptor {
  uint32_t name;
  uint32_t pad1;
  uint32_t flags;  // disposition in the third byte, type in the fourth
};

inline PortDescriptor makePortDescriptor(uint32_t name, uint32_t disposition) {
  return PortDescriptor{name, 0, (disposition & 0xFF) << 16 | kDescriptorTypePort << 24};
}
inline uint32_t descriptorDisposition(const PortDescriptor& d) { return (d.flags >> 16) & 0xFF; }
inline uint32_t descriptorType(uint32_t flags) { return flags >> 24; }

// Connect.
struct InitRequest {
  MsgHeader head;
  uint32_t descriptorCount;
  PortDescriptor clientPort;
};
struct InitReply {
  MsgHeader head;
  uint32_t descriptorCount;
  PortDescriptor serverPort;
};

// Requests without arguments are a header alone.
struct EmptyRequest {
  MsgHeader head;
};
// The reply of a routine without out arguments, and the error reply of every routine.
struct ReturnCodeReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
};

// Root helper.
// The `up` word of an interface change: bit 0 up (1) or down (0); kConfigureFamilyIPv6 marks a
// change of the IPv6 family, whose address fields are 0 (only the link itself: made, MTU, up).
inline constexpr uint32_t kConfigureUp = 1;
inline constexpr uint32_t kConfigureFamilyIPv6 = 0x100;
// The alias the root helper gives each "pdp_ip<unit>" link it makes.
inline constexpr const char* kRootPdpLinkAlias = "com.vorlane.wendmire.root-helper";
struct ConfigureInterfaceRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
  uint32_t address;
  uint32_t destination;
  uint32_t mtu;
  uint32_t up;
};
struct WriteConsoleRequest {
  MsgHeader head;
  NdrRecord ndr;
  char data[kConsoleDataSize];
  uint32_t count;
};
struct CountReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
  uint32_t count;
};
struct LongPathRequest {
  MsgHeader head;
  NdrRecord ndr;
  char path[kPathFieldSize];
};
struct ExecuteCommandRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t command;  // 8-bit value in a 32-bit slot
  int32_t argument;
};

// The tunnel's IKE engine, one per unit 0 to kMaxEngineUnit, and the unit's own link (the
// engine's TUN device), tables and rules. Addresses are network-order bytes of family 4 or 6.
inline constexpr uint32_t kMaxEngineUnit = 15;
inline constexpr size_t kLinkNameSize = 16;  // IFNAMSIZ
inline constexpr size_t kMaxTunnelPolicies = 32;
inline constexpr uint32_t kTunnelFamilyIPv4 = 4;
inline constexpr uint32_t kTunnelFamilyIPv6 = 6;
struct EngineUnitRequest {  // start, stop
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
};
struct EngineStartReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
  char linkName[kLinkNameSize];  // the engine's TUN device
};
struct EngineLinkMtuRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
  uint32_t mtu;
};
struct TunnelAddress {
  uint32_t family;  // kTunnelFamilyIPv4 or kTunnelFamilyIPv6
  uint8_t bytes[16];
  uint32_t prefixLength;
};
// `removeAll` 0: add the address; 1: remove every global address (the address is then zero).
struct EngineLinkAddressRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
  TunnelAddress address;
  uint32_t removeAll;
};
// `set` 1: the ePDG's host route via `interfaceName` and its rule; 0: both removed (the other
// fields zero).
struct TunnelSteeringRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
  TunnelAddress remote;  // the ePDG, a host address
  char interfaceName[kLinkNameSize];
  uint32_t set;
};
// A policy is a rule at the unit's priority 1000+200*unit+order that sends what matches
// (leaving the unit's link, from an address, to an address) through the tunnel's table or past
// it (the main table).
inline constexpr uint32_t kTunnelPolicyOutputInterface = 1;
inline constexpr uint32_t kTunnelPolicyFrom = 2;
inline constexpr uint32_t kTunnelPolicyTo = 3;
inline constexpr uint32_t kTunnelPolicyTableTunnel = 1;
inline constexpr uint32_t kTunnelPolicyTableMain = 2;
inline constexpr uint32_t kMaxTunnelPolicyOrder = 199;
struct TunnelPolicy {
  uint32_t match;
  uint32_t order;
  uint32_t table;
  TunnelAddress address;              // from, to
  char interfaceName[kLinkNameSize];  // output interface: the unit's link
};
// The unit's whole set of policies, replacing the one applied before. With `tunnelInterface`
// (the unit's link) the tunnel's table holds the IPv4 and IPv6 default routes through it; empty,
// the table is emptied. No policies and no interface remove everything.
struct TunnelPoliciesRequest {
  MsgHeader head;
  NdrRecord ndr;
  uint32_t unit;
  char tunnelInterface[kLinkNameSize];
  uint32_t count;
  TunnelPolicy policies[kMaxTunnelPolicies];
};

// Where a unit's engine keeps its files (a device path), its control socket and resolve file.
inline constexpr const char* kEngineFolderPrefix = "/var/run/wendmire/ike/";  // + unit
inline constexpr const char* kEngineSocketName = "charon.vici";
inline constexpr const char* kEngineResolveFileName = "resolv.conf";

// Mobile helper.
struct NameRequest {  // a voicemail key, a short path, or a DM value name
  MsgHeader head;
  NdrRecord ndr;
  char name[kNameFieldSize];
};
struct SetVoicemailTokenRequest {
  MsgHeader head;
  NdrRecord ndr;
  char key[kNameFieldSize];
  char token[kNameFieldSize];
};
struct TokenReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
  char token[kNameFieldSize];
};
struct SetPreferenceRequest {
  MsgHeader head;
  uint32_t descriptorCount;
  OutOfLineDescriptor data;
  NdrRecord ndr;
  char domain[kNameFieldSize];
  char key[kNameFieldSize];
  uint32_t dataLength;
};
struct CopyPreferenceRequest {
  MsgHeader head;
  NdrRecord ndr;
  char domain[kNameFieldSize];
  char key[kNameFieldSize];
};
// A reply or request carrying one data block.
struct DataMessage {
  MsgHeader head;
  uint32_t descriptorCount;
  OutOfLineDescriptor data;
  NdrRecord ndr;
  uint32_t dataLength;
};
struct EstablishBundleLinkRequest {
  MsgHeader head;
  NdrRecord ndr;
  char target[kPathFieldSize];
  char link[kPathFieldSize];
  char domain[kPathFieldSize];
};
struct RemoveBundleRequest {
  MsgHeader head;
  NdrRecord ndr;
  char path[kPathFieldSize];
  char domain[kPathFieldSize];
};
struct ValueRequest {  // one 32-bit value (heartbeat state, telephony logging)
  MsgHeader head;
  NdrRecord ndr;
  int32_t value;
};
struct InstallFileRequest {
  MsgHeader head;
  NdrRecord ndr;
  char sourceFolder[kNameFieldSize];
  char destinationFolder[kNameFieldSize];
  char fileName[kNameFieldSize];
};
struct FlagReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
  uint32_t flag;  // 8-bit value in a 32-bit slot
};
struct CivicInfoRequest {
  MsgHeader head;
  NdrRecord ndr;
  double latitude;
  double longitude;
};
struct CountryCodeReply {
  MsgHeader head;
  NdrRecord ndr;
  int32_t retCode;
  char countryCode[kCountryCodeSize];
};

// Device-management helper.
struct StartSessionRequest {
  MsgHeader head;
  NdrRecord ndr;
  int32_t a;
  int32_t b;
};

#pragma pack(pop)

static_assert(sizeof(MsgHeader) == 24);
static_assert(sizeof(OutOfLineDescriptor) == 12 && sizeof(PortDescriptor) == 12);
static_assert(sizeof(InitRequest) == 40 && sizeof(InitReply) == 40);
static_assert(sizeof(EmptyRequest) == 24 && sizeof(ReturnCodeReply) == 36);
static_assert(sizeof(ConfigureInterfaceRequest) == 52);
static_assert(sizeof(WriteConsoleRequest) == 1060 && sizeof(CountReply) == 40);
static_assert(sizeof(LongPathRequest) == 1056 && sizeof(ExecuteCommandRequest) == 40);
static_assert(sizeof(NameRequest) == 288 && sizeof(SetVoicemailTokenRequest) == 544);
static_assert(sizeof(TokenReply) == 292);
static_assert(sizeof(SetPreferenceRequest) == 564 && sizeof(CopyPreferenceRequest) == 544);
static_assert(sizeof(DataMessage) == 52);
static_assert(sizeof(EstablishBundleLinkRequest) == 3104 && sizeof(RemoveBundleRequest) == 2080);
static_assert(sizeof(ValueRequest) == 36 && sizeof(InstallFileRequest) == 800);
static_assert(sizeof(FlagReply) == 40 && sizeof(CivicInfoRequest) == 48);
static_assert(sizeof(EngineUnitRequest) == 36 && sizeof(EngineStartReply) == 52);
static_assert(sizeof(EngineLinkMtuRequest) == 40 && sizeof(TunnelAddress) == 24);
static_assert(sizeof(EngineLinkAddressRequest) == 64 && sizeof(TunnelSteeringRequest) == 80);
static_assert(sizeof(TunnelPolicy) == 52 && sizeof(TunnelPoliciesRequest) == 56 + 52 * kMaxTunnelPolicies);
static_assert(sizeof(CountryCodeReply) == 100 && sizeof(StartSessionRequest) == 40);

// A simple (not complex) message's header.
inline MsgHeader makeHeader(uint32_t bits, uint32_t size, uint32_t remote, int32_t id) {
  return MsgHeader{bits, size, remote, 0, 0, id};
}

// The message as bytes, and back. `fromBytes` needs exactly sizeof(T) bytes.
template <typename T>
std::vector<uint8_t> toBytes(const T& message) {
  const auto* p = reinterpret_cast<const uint8_t*>(&message);
  return std::vector<uint8_t>(p, p + sizeof(T));
}
template <typename T>
bool fromBytes(const std::vector<uint8_t>& bytes, T* message) {
  if (bytes.size() != sizeof(T)) return false;
  std::memcpy(message, bytes.data(), sizeof(T));
  return true;
}
// The header of any message of at least 24 bytes.
inline bool headerOf(const std::vector<uint8_t>& bytes, MsgHeader* head) {
  if (bytes.size() < sizeof(MsgHeader)) return false;
  std::memcpy(head, bytes.data(), sizeof(MsgHeader));
  return true;
}

// True when the fixed field holds a terminating NUL.
template <size_t N>
bool isTerminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

}  // namespace wdhelper
