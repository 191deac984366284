#include "Source/Handlers/PhoneBookHandlers.h"

#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/Handlers/HandlerValues.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/PhoneBookModel.h"
#include "ZIV/Source/ZIVRadioModule.h"

using namespace handler_values;

namespace {

constexpr uint32_t kMaskPhoneBook = 0x400;

PhoneBookModel* model() {
  if (!modelMaskContains(kMaskPhoneBook)) return nullptr;
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getPhoneBookModel() : nullptr;
}

int32_t intArg32(const vemo::dict& request, const char* key) { return static_cast<int32_t>(intArg(request, key)); }

void handleGetProperty(const vemo::dict& request, vemo::dict& reply) {
  if (!request.contains("kPhoneBookEntryCount")) return;
  PhoneBookModel* book = model();
  setInt(reply, "kPhoneBookEntryCount", book ? book->getEntryCount() : 0);
}

void handleSelect(const vemo::dict& request) {
  PhoneBookModel* book = model();
  if (!book) return;
  const std::string password = stringArg(request, "kPhoneBookPassword");
  const int64_t name = intArg(request, "kPhoneBookName");
  book->select(name >= 1 && name <= 3 ? static_cast<int32_t>(name) : 0, password.c_str());
}

void handleSaveContact(const vemo::dict& request) {
  PhoneBookModel* book = model();
  if (!book) return;
  const std::string name = stringArg(request, "kPhoneBookContactName");
  book->saveContact(intArg32(request, "kPhoneBookEntryIndex"), ZIVPhoneNumber(stringArg(request, "kPhoneBookContactNumber")),
                    name.c_str());
}

void handleFetch(const vemo::dict&) {
  if (PhoneBookModel* book = model()) book->fetch();
}

void handleGetEntry(const vemo::dict& request, vemo::dict& reply) {
  PhoneBookModel* book = model();
  if (!book) return;
  PhoneBookEntry entry;
  if (!book->getEntry(intArg32(request, "kPhoneBookEntryIndex"), entry)) return;
  setInt(reply, kHvPhoneBookSlotKey, entry.fSlot);
  const std::pair<const char*, std::string> texts[] = {
      {kHvPhoneBookNameKey, entry.fName},
      {kHvPhoneBookNumberKey, entry.fNumber.getDialString()},
      {kHvPhoneBookAltNumberKey, entry.fAltNumber.getDialString()},
      {kHvPhoneBookGroupKey, entry.fGroup},
      {kHvPhoneBookAltTextKey, entry.fAltText},
      {kHvPhoneBookEmailKey, entry.fEmail},
  };
  for (const auto& [key, text] : texts) {
    if (!text.empty()) setString(reply, key, text);
  }
  if (entry.fHidden) setBool(reply, kHvPhoneBookHiddenKey, true);
}

const bool kRegistered = registerRequestHandlerInstaller(&installPhoneBookHandlers);

}  // namespace

void installPhoneBookHandlers(RequestHandlerRegistry& registry) {
  (void)kRegistered;
  registry.addReplyHandler("kPhoneBookGetProperty", &handleGetProperty, kPermissionSpi);
  registry.addHandler("kPhoneBookSelect", &handleSelect, kPermissionSpi);
  registry.addHandler("kPhoneBookSaveContact", &handleSaveContact, kPermissionSpi);
  registry.addHandler("kPhoneBookFetch", &handleFetch, kPermissionSpi);
  registry.addReplyHandler("kPhoneBookGetEntry", &handleGetEntry, kPermissionSpi);
}
