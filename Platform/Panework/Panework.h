#pragma once
// A small reflective runtime: classes by name with typed instance variables and named methods,
// objects called by method name, categories that override a class's methods, per-object
// associated values, and the safe reads the accessibility code relies on.
//
//   pw::Class& view = pw::Runtime::shared().defineClass("MyView", "PwObject");
//   view.addInstanceVariable("_titleLabel", "PwLabel");
//   view.addMethod("layoutSubviews", "v", [](pw::Object& self, const pw::Args&) { ...; return pw::Id(); });
//   pw::Id v = pw::Runtime::shared().create("MyView");
//   v->call("layoutSubviews");
//
// A category installed onto a class replaces its methods; inside, `callOriginal` reaches the
// class's own implementation (or its superclass's when the class had none). Everything runs on
// the user-interface thread.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pw {

class Object;
class Class;
using Id = std::shared_ptr<Object>;
using Args = std::vector<Id>;
using Implementation = std::function<Id(Object& self, const Args& args)>;

struct Method {
  std::string signature;  // "v": no result, no arguments
  Implementation implementation;
};

class Class {
 public:
  Class(std::string name, Class* superclass) : fName(std::move(name)), fSuperclass(superclass) {}
  const std::string& name() const { return fName; }
  Class* superclass() const { return fSuperclass; }

  void addInstanceVariable(const std::string& name, const std::string& typeName) { fIvars[name] = typeName; }
  void addMethod(const std::string& name, const std::string& signature, Implementation implementation) {
    fMethods[name] = Method{signature, std::move(implementation)};
  }
  // Declared here or in a superclass; none when absent.
  std::optional<std::string> instanceVariableType(const std::string& name) const;
  const Method* instanceMethod(const std::string& name) const;
  // Only this class's own.
  const Method* ownMethod(const std::string& name) const;
  bool isKindOf(const std::string& className) const;

 private:
  friend class Runtime;
  friend class Object;
  std::string fName;
  Class* fSuperclass;
  std::map<std::string, std::string> fIvars;
  std::map<std::string, Method> fMethods;
  // The implementations a category replaced, for `callOriginal`.
  std::map<std::string, Method> fOriginals;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  explicit Object(Class* isa) : fIsa(isa) {}
  virtual ~Object() = default;
  Class* isa() const { return fIsa; }

  // Calls `method` by name; none when the class does not respond to it.
  Id call(const std::string& method, const Args& args = {});
  // The implementation a category replaced (the class's own), for use inside the category.
  Id callOriginal(const std::string& method, const Args& args = {});
  bool respondsTo(const std::string& method) const { return fIsa->instanceMethod(method) != nullptr; }

  // Instance variable storage; reading one the class does not declare gives none.
  void setField(const std::string& name, Id value) { fFields[name] = std::move(value); }
  Id field(const std::string& name) const;

  // Associated values, retained by the object, by key identity.
  void setAssociated(const void* key, Id value);
  Id associated(const void* key) const;

 private:
  Class* fIsa;
  std::map<std::string, Id> fFields;
  std::map<const void*, Id> fAssociated;
};

// A text label of the user interface: its text may be none.
class PwLabel : public Object {
 public:
  PwLabel();
  std::optional<std::string> text;
};

// An ordered array of objects.
class LtxArray : public Object {
 public:
  LtxArray();
  std::vector<Id> items;
};

// The base class of safe categories.
inline constexpr const char* kSafeCategoryBaseClass = "PaneAssistSafeCategory";

// One accessibility element standing for several: its container (weak) and what it represents.
class PaneAssistAggregateElement : public Object {
 public:
  explicit PaneAssistAggregateElement(const Id& container);
  std::weak_ptr<Object> container;
  std::vector<Id> representedElements;
};

class Runtime {
 public:
  static Runtime& shared();

  // Defines (or gives back) the class; the superclass must exist ("" for a root class).
  Class& defineClass(const std::string& name, const std::string& superclassName = "PwObject");
  Class* classNamed(const std::string& name) const;
  // Forgets a class (a test host's variants); objects of it must be gone.
  void removeClass(const std::string& name);
  Id create(const std::string& className) const;

  // Installs `methods` onto `targetClassName`, keeping the implementations they replace for
  // `callOriginal`. False when there is no such class.
  bool installCategory(const std::string& targetClassName, const std::map<std::string, Method>& methods);

 private:
  Runtime();
  mutable std::mutex fMutex;
  std::map<std::string, std::unique_ptr<Class>> fClasses;
};

// The accessibility frameworks' safe reads: a field that is missing reads as none, and adding
// none to an array does nothing.
Id safeValueForKey(const Id& object, const std::string& key);
void safeAddObject(LtxArray& array, const Id& value);

// Downcasts that give null for another kind.
template <typename T>
std::shared_ptr<T> as(const Id& object) {
  return std::dynamic_pointer_cast<T>(object);
}

}  // namespace pw
