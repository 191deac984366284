// The phone-book requests in-process: a fake phone book under mask bit 0x400, and this build's
// answers without one.

#include "Source/Handlers/PhoneBookHandlers.h"

#include <gtest/gtest.h>

#include "Platform/Vemo/VemoJson.h"
#include "Source/ModelMask.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "ZIV/Source/PhoneBookModel.h"

namespace {

class FakePhoneBook final : public PhoneBookModel {
 public:
  std::vector<std::string> calls;
  std::map<int32_t, PhoneBookEntry> entries;
  void select(int32_t storage, const char* password) override {
    calls.push_back("select " + std::to_string(storage) + " '" + password + "'");
  }
  void saveContact(int32_t index, const ZIVPhoneNumber& number, const char* name) override {
    calls.push_back("saveContact " + std::to_string(index) + " " + number.getDialString() + " " + name);
  }
  void fetch() override { calls.push_back("fetch"); }
  int32_t getEntryCount() override { return static_cast<int32_t>(entries.size()); }
  bool getEntry(int32_t index, PhoneBookEntry& entry) override {
    auto it = entries.find(index);
    if (it == entries.end()) return false;
    entry = it->second;
    return true;
  }
};

class BookRadio final : public wdtest::FakeRadioModule {
 public:
  FakePhoneBook* book = nullptr;
  PhoneBookModel* getPhoneBookModel() override { return book; }
};

vemo::dict json(const char* text) { return vemo::dict(vemo::fromJson(text)); }

class PhoneBookRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    installPhoneBookHandlers(fRegistry);
    fRadio.book = &fBook;
    setModelMask(0x400);
  }
  void TearDown() override {
    setModelMask(0);
    fRadio.book = nullptr;
  }
  std::string call(const char* name, const char* request) { return vemo::toJson(fRegistry.call(name, json(request))); }

  wdtest::FakeRequestHandlerRegistry fRegistry;
  BookRadio& fRadio = wdtest::FakeRadioModule::installedRadio<BookRadio>();
  FakePhoneBook fBook;
};

TEST_F(PhoneBookRequests, FiveRequestsAllSpi) {
  EXPECT_EQ(fRegistry.expectInOrder({{"kPhoneBookGetProperty", true, kPermissionSpi},
                                     {"kPhoneBookSelect", false, kPermissionSpi},
                                     {"kPhoneBookSaveContact", false, kPermissionSpi},
                                     {"kPhoneBookFetch", false, kPermissionSpi},
                                     {"kPhoneBookGetEntry", true, kPermissionSpi}}),
            3u);
}

TEST_F(PhoneBookRequests, CountSelectSaveAndFetch) {
  fBook.entries[1] = PhoneBookEntry{};
  fBook.entries[2] = PhoneBookEntry{};
  EXPECT_EQ(call("kPhoneBookGetProperty", R"({"kPhoneBookEntryCount":true})"), R"({"kPhoneBookEntryCount":2})");
  EXPECT_EQ(call("kPhoneBookGetProperty", "{}"), "{}");
  for (const char* r : {R"({"kPhoneBookName":4,"kPhoneBookPassword":"pw"})", R"({"kPhoneBookName":3})",
                        R"({"kPhoneBookName":"2"})"}) {
    fRegistry.send("kPhoneBookSelect", json(r));
  }
  fRegistry.send("kPhoneBookSaveContact",
                 json(R"({"kPhoneBookEntryIndex":7,"kPhoneBookContactNumber":"+1 (555) 010-9999","kPhoneBookContactName":"Ann"})"));
  fRegistry.send("kPhoneBookFetch", json("{}"));
  EXPECT_EQ(fBook.calls, (std::vector<std::string>{"select 0 'pw'", "select 3 ''", "select 0 ''",
                                                   "saveContact 7 " + ZIVPhoneNumber("+1 (555) 010-9999").getDialString() + " Ann",
                                                   "fetch"}));
}

TEST_F(PhoneBookRequests, EntriesGiveTheirNonEmptyFields) {
  PhoneBookEntry full;
  full.fSlot = 4;
  full.fName = "Ann";
  full.fNumber = ZIVPhoneNumber("+1 555 0100");
  full.fEmail = "ann@example.org";
  fBook.entries[1] = full;
  PhoneBookEntry hidden;
  hidden.fSlot = 9;
  hidden.fHidden = true;
  fBook.entries[2] = hidden;
  fBook.entries[3] = PhoneBookEntry{};  // slot -1 stays -1
  EXPECT_EQ(call("kPhoneBookGetEntry", R"({"kPhoneBookEntryIndex":1})"),
            R"({"kHvPhoneBookSlotKey":4,"kHvPhoneBookNameKey":"Ann","kHvPhoneBookNumberKey":")" +
                ZIVPhoneNumber("+1 555 0100").getDialString() + R"(","kHvPhoneBookEmailKey":"ann@example.org"})");
  EXPECT_EQ(call("kPhoneBookGetEntry", R"({"kPhoneBookEntryIndex":2})"),
            R"({"kHvPhoneBookSlotKey":9,"kHvPhoneBookHiddenKey":true})");
  EXPECT_EQ(call("kPhoneBookGetEntry", R"({"kPhoneBookEntryIndex":3})"), R"({"kHvPhoneBookSlotKey":-1})");
  EXPECT_EQ(call("kPhoneBookGetEntry", R"({"kPhoneBookEntryIndex":5})"), "{}");
}

TEST_F(PhoneBookRequests, ThisBuildHasNoPhoneBook) {
  setModelMask(0);
  fBook.entries[1] = PhoneBookEntry{};
  EXPECT_EQ(call("kPhoneBookGetProperty", R"({"kPhoneBookEntryCount":true})"), R"({"kPhoneBookEntryCount":0})");
  EXPECT_EQ(call("kPhoneBookGetEntry", R"({"kPhoneBookEntryIndex":1})"), "{}");
  fRegistry.send("kPhoneBookFetch", json("{}"));
  EXPECT_TRUE(fBook.calls.empty());
}

}  // namespace
