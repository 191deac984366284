// The reflective runtime: categories over a class's own and inherited methods, and the safe reads.

#include "Platform/Panework/Panework.h"

#include <gtest/gtest.h>

namespace {

using pw::Id;

// A method that records its name in the label it is given.
pw::Implementation recording(const std::string& name) {
  return [name](pw::Object&, const pw::Args& args) {
    if (auto l = pw::as<pw::PwLabel>(args.empty() ? nullptr : args[0])) l->text = l->text.value_or("") + name + ";";
    return Id();
  };
}

TEST(PaneworkCategories, TheOriginalIsTheClassesOwnOrElseItsSuperclasss) {
  pw::Runtime& rt = pw::Runtime::shared();
  pw::Class& base = rt.defineClass("PwTestBase");
  base.addMethod("layout", "v", recording("base"));
  pw::Class& own = rt.defineClass("PwTestOwn", "PwTestBase");
  own.addMethod("layout", "v", recording("own"));
  rt.defineClass("PwTestInherits", "PwTestBase");

  const struct {
    const char* className;
    const char* expected;
  } kCases[] = {{"PwTestOwn", "category;own;"}, {"PwTestInherits", "category;base;"}};
  for (const auto& c : kCases) {
    std::map<std::string, pw::Method> methods;
    methods["layout"] = {"v", [](pw::Object& self, const pw::Args& args) {
                           recording("category")(self, args);
                           return self.callOriginal("layout", args);
                         }};
    ASSERT_TRUE(rt.installCategory(c.className, methods));
    // Installing again keeps the first original, not the category itself.
    ASSERT_TRUE(rt.installCategory(c.className, methods));
    auto trace = std::make_shared<pw::PwLabel>();
    rt.create(c.className)->call("layout", {trace});
    EXPECT_EQ(trace->text.value_or(""), c.expected) << c.className;
  }
  // The base class itself is untouched.
  auto trace = std::make_shared<pw::PwLabel>();
  rt.create("PwTestBase")->call("layout", {trace});
  EXPECT_EQ(trace->text.value_or(""), "base;");
  EXPECT_FALSE(rt.installCategory("PwTestNoSuchClass", {}));
}

TEST(PaneworkSafeReads, AMissingFieldReadsAsNoneAndNoneIsNotAdded) {
  pw::Runtime& rt = pw::Runtime::shared();
  pw::Class& c = rt.defineClass("PwTestFields");
  c.addInstanceVariable("_declared", "PwLabel");
  Id object = rt.create("PwTestFields");
  auto label = std::make_shared<pw::PwLabel>();
  object->setField("_declared", label);
  object->setField("_undeclared", label);
  EXPECT_EQ(pw::safeValueForKey(object, "_declared"), label);
  EXPECT_EQ(pw::safeValueForKey(object, "_undeclared"), nullptr);
  EXPECT_EQ(pw::safeValueForKey(nullptr, "_declared"), nullptr);

  pw::LtxArray array;
  pw::safeAddObject(array, nullptr);
  pw::safeAddObject(array, label);
  ASSERT_EQ(array.items.size(), 1u);
  EXPECT_EQ(array.items[0], label);

  // Associated values are retained by the object and replaced by key.
  static const char kKey = 0;
  std::weak_ptr<pw::Object> weak;
  {
    auto value = std::make_shared<pw::LtxArray>();
    weak = value;
    object->setAssociated(&kKey, value);
  }
  EXPECT_FALSE(weak.expired());
  object->setAssociated(&kKey, nullptr);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
