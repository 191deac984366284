#pragma once
// The user's and the EU local-breakout APN storages as callers below the packet-data platform
// reach them: the device-management requests, the packet-data requests and the network reset.
//
//   getUIAPNStorage()->setAPNs(dict);                 // stored for the current SIM
//   auto stored = getUIAPNStorage()->getAPNs();
//   getEULBOAPNStorage()->setEnabled(true);
//
// The packet-data platform binds its storages at static initialisation; a program without it
// gets the stand-ins: the user APNs as one dictionary in memory, EU local breakout empty, off
// and not allowed. Each accessor makes its storage once, under a mutex of its own, and every
// operation may be called from any thread (each storage serialises on its own mutex).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "ZIV/Modules/Data/Includes/APNInfo.h"

class UI_APN_Storage {
 public:
  virtual ~UI_APN_Storage() = default;
  // Makes `iccid` current when it is not empty and new (true), then reloads and reapplies.
  virtual bool refresh(const std::string& iccid) = 0;
  // Saves and applies the user APN dictionary; null removes the current SIM's. Always true.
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

std::shared_ptr<UI_APN_Storage> getUIAPNStorage();
std::shared_ptr<EULBO_APN_Storage> getEULBOAPNStorage();

// Bound by the packet-data platform at static initialisation; the first accessor call makes the
// storage with the maker bound then.
using UIAPNStorageMaker = std::shared_ptr<UI_APN_Storage> (*)();
using EULBOAPNStorageMaker = std::shared_ptr<EULBO_APN_Storage> (*)();
void bindUIAPNStorageMaker(UIAPNStorageMaker maker);
void bindEULBOAPNStorageMaker(EULBOAPNStorageMaker maker);
