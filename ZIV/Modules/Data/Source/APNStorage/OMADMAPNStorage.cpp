#include "ZIV/Modules/Data/Source/APNStorage/OMADMAPNStorage.h"

#include <boost/tokenizer.hpp>
#include <cstdlib>
#include <vector>

#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DeviceManagement/DMManager.h"
#include "ZIV/Modules/Data/Source/APNStorage/APNTethering.h"
#include "ZIV/Modules/Data/Source/APNStorage/CBAPNStorage.h"

using namespace apn_storage;
using hvu::ts::TsSharedRef;

namespace {

constexpr const char* kLog = "DATA:oma-apn";
constexpr const char* kKey = "apns";
constexpr size_t kFieldCount = 9;
constexpr uint32_t kLteTechnology = 32;

TsStringRef domain() { return TsStringGetConstant(kOMADMAPNsDomain); }

std::vector<std::string> fieldsOf(const std::string& text) {
  // The tokenizer drops empty fields: two commas in a row shift every later field.
  boost::tokenizer<boost::char_separator<char>> tokens(text, boost::char_separator<char>(","));
  std::vector<std::string> fields;
  for (const std::string& t : tokens) {
    if (fields.size() == kFieldCount) break;
    fields.push_back(t);
  }
  return fields;
}

uint32_t typeMaskOf(const std::string& type) {
  if (type == "ota") return 4096;
  if (type == "internet") return 1;
  if (type == "pam") return kWirelessModemTypeMask;
  return 0;
}

uint32_t protocolMaskOf(const std::string& ipType) {
  if (ipType == "IPv4") return 1;
  if (ipType == "IPv6") return 2;
  if (ipType == "IPv4v6") return 3;
  return 0;
}

std::string orEmpty(const std::string& value) { return value == "null" ? std::string() : value; }

}  // namespace

OMA_APNInfo parseOMAAPNText(const std::string& text, int32_t id) {
  OMA_APNInfo apn;
  apn.fSource = kAPNInfoSourceOMA;
  apn.fId = id;
  const std::vector<std::string> f = fieldsOf(text);
  if (f.empty() || f[0] != "1") return apn;
  apn.fValid = true;
  if (f.size() > 1) apn.fTypeMask = typeMaskOf(f[1]);
  if (f.size() > 2) apn.fApn = orEmpty(f[2]);
  if (f.size() > 3) apn.fAllowedProtocolMask = protocolMaskOf(f[3]);
  if (f.size() > 4) apn.fInactivity = static_cast<uint32_t>(std::strtoul(f[4].c_str(), nullptr, 0));
  if (f.size() > 5) apn.fTechMask = f[5].find("LTE") != std::string::npos ? 40 : 8;
  if (f.size() > 6) apn.fAuthType = f[6] == "null" ? std::string("PAP") : f[6];
  if (f.size() > 7) apn.fUsername = orEmpty(f[7]);
  if (f.size() > 8) apn.fPassword = orEmpty(f[8]);
  return apn;
}

std::string redactOMAAPNText(const std::string& text) {
  // Walk the fields as the tokenizer counts them (empty ones do not count). A password with a
  // comma in it spans several fields, so everything from the ninth on goes.
  size_t field = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',') {
      ++i;
      continue;
    }
    if (++field == kFieldCount) return text.substr(0, i) + "<redacted>";
    while (i < text.size() && text[i] != ',') ++i;
  }
  return text;
}

OMADM_APN_StorageImpl::OMADM_APN_StorageImpl() {
  TsPreferencesRegisterPrivateDomain(kOMADMAPNsDomain);
  refresh();
}

void OMADM_APN_StorageImpl::refresh() {
  std::lock_guard<std::mutex> held(fLock);
  auto stored = hvu::ts::adoptCast<TsArrayRef>(
      TsPreferencesCopyValue(TsStringGetConstant(kKey), domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost));
  fStored = stored;
  apply_locked(stored.get());
}

bool OMADM_APN_StorageImpl::setAPNs(TsArrayRef apns) {
  HVU_LOG(logger(kLog, "setAPNs"), 40, "OMA APN(s) update");
  std::lock_guard<std::mutex> held(fLock);
  TsPreferencesSetValue(TsStringGetConstant(kKey), apns, domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost);
  if (!TsPreferencesSynchronize(domain(), kTsPreferencesCurrentUser, kTsPreferencesCurrentHost)) {
    // The preferences layer dropped the change: the stored texts stay in use and the caller
    // hears of it.
    HVU_LOG(logger(kLog, "save"), 40, "sync FAILED, not a problem");
    return false;
  }
  fStored = TsSharedRef<TsArrayRef>(apns);
  apply_locked(apns);
  return true;
}

void OMADM_APN_StorageImpl::apply_locked(TsArrayRef apns) {
  fList.clear();
  if (!useAPNValuesFromOMADM()) return;
  hvu::StaticLogger log = logger(kLog, "apply");
  for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
    TsStringRef element = hvu::ts::as<TsStringRef>(TsArrayGetValueAtIndex(apns, i));
    if (!element) continue;  // a dictionary (an attach APN) or another value: no record
    const std::string text(TsStringGetView(element));
    if (text.empty()) break;  // ends the whole array
    HVU_LOG(log, 40, "oma-apn: Input = %s", redactOMAAPNText(text).c_str());
    OMA_APNInfo parsed = parseOMAAPNText(text, static_cast<int32_t>(30 + fList.size()));
    if (!parsed.fValid) continue;
    HVU_LOG(log, 40, "oma-apn: APNInfo= %s", parsed.toString().c_str());
    restrictWirelessModemTypes(parsed);
    fList.push_back(std::make_shared<OMA_APNInfo>(std::move(parsed)));
  }
  HVU_LOG(log, 40, "%zu APN(s)", fList.size());
  logRecords(log, fList);
}

std::shared_ptr<APNInfo> OMADM_APN_StorageImpl::getAPN(uint32_t typeMask, uint32_t techMask,
                                                       const std::shared_ptr<APNInfo>& reference) {
  if (!reference || !(typeMask & reference->fTypeMask)) return nullptr;
  std::lock_guard<std::mutex> held(fLock);
  for (const auto& apn : fList) {
    if (!(apn->fTechMask & techMask) || !(apn->fTypeMask & reference->fTypeMask)) continue;
    auto copy = std::make_shared<APNInfo>(*apn);
    copy->fTypeMask = reference->fTypeMask;
    copy->fAllowedProtocolMaskInRoaming = reference->fAllowedProtocolMaskInRoaming;
    copy->fDefaultProtocolMask = reference->fDefaultProtocolMask;
    copy->fAllowedProtocolMask &= reference->fAllowedProtocolMask;
    return copy;
  }
  return nullptr;
}

TsSharedRef<TsDictionaryRef> OMADM_APN_StorageImpl::copyCurrentAPNSettings() {
  // The carrier-bundle storage is asked before this one's mutex is taken.
  auto cb = getCBAPNStorage()->getAPN(1, kLteTechnology, false);
  if (!cb) return {};
  auto apn = getAPN(1, kLteTechnology, cb);
  if (!apn) return {};
  return TsSharedRef<TsDictionaryRef>(apn->toDictionary().get());
}

size_t OMADM_APN_StorageImpl::getAPNCount() {
  std::lock_guard<std::mutex> held(fLock);
  return fList.size();
}

bool OMADM_APN_StorageImpl::allowsWirelessModem() {
  std::lock_guard<std::mutex> held(fLock);
  if (fList.empty()) return true;
  for (const auto& apn : fList) {
    if (apn->fTypeMask & 0x10) return true;
  }
  return false;
}

void OMADM_APN_StorageImpl::dump() {
  std::lock_guard<std::mutex> held(fLock);
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  HVU_LOG(log, 40, "OMADM_APN_Storage:");
  HVU_LOG(log, 40, "\t%lu APN(s) found", static_cast<unsigned long>(fList.size()));
  dumpRecords(fList);
}

TsSharedRef<TsDictionaryRef> OMADM_APN_StorageImpl::copyAttachAPN() {
  std::lock_guard<std::mutex> held(fLock);
  return firstAttachAPN(fStored.get());
}
