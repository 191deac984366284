#pragma once
// The user's, the EU local-breakout and the OMA-DM APN storages and the managed cellular
// profile as callers below the packet-data platform reach them: the device-management
// requests, the packet-data requests, the NAI selector and the network reset.
//
//   getUIAPNStorage()->setAPNs(dict);                 // stored for the current SIM
//   auto stored = getUIAPNStorage()->getAPNs();
//   getEULBOAPNStorage()->setEnabled(true);
//   getOMADMAPNStorage()->setAPNs(nullptr);            // the OMA-DM texts are gone
//   getCellProfile()->addProfile(profile);
//
// The packet-data platform binds its storages at static initialisation; a program without it
// gets the stand-ins: the user APNs as one dictionary in memory, EU local breakout empty, off
// and not allowed, the OMA-DM texts and the profile kept in memory without records. Each accessor makes its storage once, under a mutex of its own, and every
// operation may be called from any thread (each storage serialises on its own mutex).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"

class UI_APN_Storage {
 public:
  virtual ~UI_APN_Storage() = default;
  // Makes `iccid` current when it is not empty and new (true), then reloads and reapplies.
  virtual bool refresh(const std::string& iccid) = 0;
  // Saves and applies the user APN dictionary; null removes the current SIM's. False when it
  // was not stored: a failed write (what is stored stays in use), or a dictionary while no SIM
  // is known (applied, not stored).
  virtual bool setAPNs(TsDictionaryRef apns) = 0;
  // The stored dictionary of the current SIM, or null.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> getAPNs() = 0;
  // A copy of the first record serving `typeMask`, its unset protocol masks and "AllowNoDNS"
  // taken from `reference` (a carrier-bundle record, may be null); `techMask` is not used.
  virtual std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask,
                                          const std::shared_ptr<APNInfo>& reference, bool useTechTypeMask) = 0;
  virtual std::shared_ptr<APNInfo> getAttachAPN() = 0;  // always null
  virtual void dump() = 0;
};

class EULBO_APN_Storage {
 public:
  virtual ~EULBO_APN_Storage() = default;
  // Whether the local-breakout configuration changed; rebuilds once initialised only when forced.
  virtual bool refresh(bool atHome, bool force) = 0;
  // The stored record serving `typeMask` while allowed, enabled and not empty, else null.
  virtual std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t ignored, bool useTechTypeMask) = 0;
  virtual void dump() = 0;
  // Sets the user switch; whether active local-breakout access points are affected.
  virtual bool setEnabled(bool enabled) = 0;
  virtual bool isEnabled() = 0;
  virtual bool isAllowed() = 0;
};

// The OMA-DM APN texts ("1,internet,internet.example,IPv4v6,...") as device management hands
// them over, and the records parsed from them.
class OMADM_APN_Storage {
 public:
  virtual ~OMADM_APN_Storage() = default;
  // Reloads the stored texts and parses them again.
  virtual void refresh() = 0;
  // Stores the texts (null removes them) and parses them. False when the write failed: what is
  // stored stays in use.
  virtual bool setAPNs(TsArrayRef apns) = 0;
  // A copy of the first record on `techMask` sharing a type with `reference` (a carrier-bundle
  // record), with the reference's types and protocol masks; null without one.
  virtual std::shared_ptr<APNInfo> getAPN(uint32_t typeMask, uint32_t techMask,
                                          const std::shared_ptr<APNInfo>& reference) = 0;
  // The record used for Internet over LTE as a dictionary, or null.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyCurrentAPNSettings() = 0;
  virtual size_t getAPNCount() = 0;  // parsed, valid records
  virtual bool allowsWirelessModem() = 0;
  virtual void dump() = 0;
  // The first dictionary of the stored array whose "AttachAPN" is true, or null.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyAttachAPN() = 0;
};

// The managed cellular profile a device-management server pushes: its APN and attach APN.
class VIRU_CellProfile {
 public:
  virtual ~VIRU_CellProfile() = default;
  // The profile's APN dictionary (not for attach: forAttach true answers null).
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyAPNDictionary(bool forAttach) = 0;
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> readAttachAPN() = 0;
  // The profile's record when it serves `typeBit`, completed for `techMask` on first use.
  virtual std::shared_ptr<APNInfo> getAPN(uint32_t typeBit, uint32_t techMask) = 0;
  virtual bool addProfile(TsDictionaryRef profile) = 0;  // true
  virtual bool delProfile() = 0;                         // true
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copyProfile() = 0;
  virtual void refresh() = 0;
  virtual void dump() = 0;
};

std::shared_ptr<UI_APN_Storage> getUIAPNStorage();
std::shared_ptr<EULBO_APN_Storage> getEULBOAPNStorage();
std::shared_ptr<OMADM_APN_Storage> getOMADMAPNStorage();
std::shared_ptr<VIRU_CellProfile> getCellProfile();

// The first dictionary of `apns` whose "AttachAPN" is the boolean true (other elements are
// skipped), or null.
hvu::ts::TsSharedRef<TsDictionaryRef> firstAttachAPN(TsArrayRef apns);

// Bound by the packet-data platform at static initialisation; the first accessor call makes the
// storage with the maker bound then.
using UIAPNStorageMaker = std::shared_ptr<UI_APN_Storage> (*)();
using EULBOAPNStorageMaker = std::shared_ptr<EULBO_APN_Storage> (*)();
void bindUIAPNStorageMaker(UIAPNStorageMaker maker);
void bindEULBOAPNStorageMaker(EULBOAPNStorageMaker maker);
using OMADMAPNStorageMaker = std::shared_ptr<OMADM_APN_Storage> (*)();
using CellProfileMaker = std::shared_ptr<VIRU_CellProfile> (*)();
void bindOMADMAPNStorageMaker(OMADMAPNStorageMaker maker);
void bindCellProfileMaker(CellProfileMaker maker);
