#pragma once
// The SIM phone book as the phone-book requests reach it: the radio module's model under mask
// bit 0x400 (ZIVRadioModule::getPhoneBookModel, a pointer the caller does not own). The
// no-baseband module has none, so this interface exists for a module with a phone book.

#include <cstdint>
#include <string>

#include "ZIV/Source/Common/ZIVPhoneNumber.h"

struct PhoneBookEntry {
  int32_t fSlot = -1;
  std::string fName;
  ZIVPhoneNumber fNumber{std::string()};
  ZIVPhoneNumber fAltNumber{std::string()};
  std::string fGroup;
  std::string fAltText;
  std::string fEmail;
  bool fHidden = false;
};

class PhoneBookModel {
 public:
  virtual ~PhoneBookModel() = default;
  // Storage 1, 2 or 3 (0 for any other request value); the password may be empty.
  virtual void select(int32_t storage, const char* password) = 0;
  virtual void saveContact(int32_t index, const ZIVPhoneNumber& number, const char* name) = 0;
  virtual void fetch() = 0;
  virtual int32_t getEntryCount() = 0;
  // False when there is no entry at `index`.
  virtual bool getEntry(int32_t index, PhoneBookEntry& entry) = 0;
};
