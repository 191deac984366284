#pragma once
// The daemon's store of emergency numbers: eight lists, one per source, each entry a parsed
// phone number with an emergency category. Every operation runs on the store's queue.
//
// Lists are consulted in type order; a dialled number matches an entry of equal dial string and
// type of number that the carrier's "EmergencyNumberExceptions" does not except.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

enum class EmergencyNumbersListType : int32_t {
  kCarrier = 0,
  kSIM = 1,
  kNetwork = 2,
  kBasebandNV = 3,
  kBasebandHardcoded = 4,
  kDefault = 5,
  kNimbrel = 6,
  kTest = 7,
  kMaxNumberListType = 8,
};

// "EmergencyNumbersListType::kCarrier" ...; "??" for any other value.
const char* asString(EmergencyNumbersListType type);

// The built-in test number.
inline constexpr const char* kEmergencyTestNumber = "822";

class EmergencyNumbers : public hvu::SharedLoggable<EmergencyNumbers> {
 public:
  using Lists = std::map<EmergencyNumbersListType, std::vector<std::string>>;

  // The process-wide store, made by `create` on first use.
  static std::shared_ptr<EmergencyNumbers> instance();
  // A started store with the defaults "911", "112", "*911", "#911": the one that also takes the
  // cloud-supplied list on the secondary device of a pair, else a plain one.
  static std::shared_ptr<EmergencyNumbers> create();
  // A plain store with these default entries, shared so that it is destroyed on its queue.
  static std::shared_ptr<EmergencyNumbers> createWithDefaults(std::vector<std::string> defaults);

  ~EmergencyNumbers() override;

  // On the queue: installs the defaults, and on internal and carrier builds the test number.
  virtual void initialize();
  // Replaces the list of `type` by the parsed entries ("911", "112,0", "\"999\",255"); on the
  // store's queue. Fires "emergencyNumbersAvailable" when `notify` is set.
  virtual void setEmergencyNumbers(EmergencyNumbersListType type,
                                   const std::vector<std::string>& entries, bool notify);

  // Posts setEmergencyNumbers with notify set.
  void updateEmergencyNumbers(EmergencyNumbersListType type, std::vector<std::string> entries);
  // Posts the emptying of one list; fires no event.
  void clearEmergencyNumbers(EmergencyNumbersListType type);
  // Every non-empty list as "<dial string of the entry's text>,<category>" (synchronous).
  Lists getAllEmergencyNumbers();
  // True when `number` (type of number and digits) matches an entry; the entry's category and
  // type are then written into `number` (synchronous).
  bool isEmergencyNumber(ZIVPhoneNumber& number);
  // The number to dial for "kLocalEmergencyNumber": the first entry of category ALL (255), else
  // the first of category NONE (0), else the first entry at all; in test mode the last "822".
  // Empty when every list is empty (synchronous).
  ZIVPhoneNumber getLocalEmergencyNumber(bool test);
  // One line per list: "<name>: [<dial string>,<category>],...\n" (synchronous).
  std::string dump();

  const std::vector<std::string>& getDefaultNumbers() const { return fDefaultNumbers; }

 protected:
  explicit EmergencyNumbers(std::vector<std::string> defaultNumbers);
  // Steps shared by every store: parse the entries into the list, then notify.
  void replaceList_sync(EmergencyNumbersListType type, const std::vector<std::string>& entries,
                        bool notify);
  static std::string joinEntries(const std::vector<std::string>& entries);
  // The carrier's exception list lets this entry through (logging the comparison).
  bool isNotExcepted_sync(const ZIVPhoneNumber& entry);

  std::vector<std::string> fDefaultNumbers;
  std::array<std::vector<ZIVPhoneNumber>, 8> fLists;
};
