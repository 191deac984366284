// The permission look-up and the permission of a message sender.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "ZIV/Source/Common/MessageSenderCapability.h"

namespace {

TEST(PermissionIdForName, ExactWholeNamesOnly) {
  struct Case {
    std::string name;
    bool found;
    int32_t id;
  } cases[] = {
      {"phone", true, 6},      {"bb-vemo", true, 13},   {"(none)", true, 0},
      {"(public)", true, 1},   {"spi", true, 3},        {"data-usage", true, 10},
      {"identity", true, 5},   {"cellular-plan", true, 24},
      {"Phone", false, 0},     {"phone ", false, 0},    {" phone", false, 0},
      {"", false, 0},          {std::string("phone\0", 6), false, 0}, {"ph", false, 0},
  };
  for (const Case& c : cases) {
    int32_t id = -1;
    EXPECT_EQ(permissionIdForName(c.name, &id), c.found) << "'" << c.name << "'";
    if (c.found) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

TEST(PermissionIdForName, NoNameGivesIdTwoAndEveryNamedIdRoundTrips) {
  EXPECT_STREQ(permissionName(2), "???");
  for (int32_t id = -1; id <= 30; ++id) {
    const char* name = permissionName(id);
    int32_t back = -1;
    bool found = permissionIdForName(name, &back);
    if (id < 0 || id == 2 || id > 24) {
      EXPECT_STREQ(name, "???") << id;
      EXPECT_FALSE(found) << id;
    } else {
      EXPECT_TRUE(found) << id;
      EXPECT_EQ(back, id) << name;
    }
  }
}

TEST(MessageSenderHasCapability, FalseForAnythingButAClientMessage) {
  vemo::array a;
  a.append(vemo::makeString("x"));
  vemo::dict local;  // made here, never received on a connection
  local.set_value("kRequest", vemo::makeString("kCallModelDial"));
  for (const vemo::object& value :
       {vemo::makeString("spi"), vemo::object(a), vemo::object(), vemo::object(local)}) {
    for (int32_t permission : {0, 1, 3, 16}) {
      EXPECT_FALSE(messageSenderHasCapability(value, permission)) << value.description();
    }
  }
}

}  // namespace
