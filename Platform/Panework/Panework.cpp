#include "Platform/Panework/Panework.h"

namespace pw {

std::optional<std::string> Class::instanceVariableType(const std::string& name) const {
  for (const Class* c = this; c; c = c->fSuperclass) {
    auto it = c->fIvars.find(name);
    if (it != c->fIvars.end()) return it->second;
  }
  return std::nullopt;
}

const Method* Class::instanceMethod(const std::string& name) const {
  for (const Class* c = this; c; c = c->fSuperclass) {
    if (const Method* m = c->ownMethod(name)) return m;
  }
  return nullptr;
}

const Method* Class::ownMethod(const std::string& name) const {
  auto it = fMethods.find(name);
  return it == fMethods.end() ? nullptr : &it->second;
}

bool Class::isKindOf(const std::string& className) const {
  for (const Class* c = this; c; c = c->fSuperclass) {
    if (c->fName == className) return true;
  }
  return false;
}

Id Object::call(const std::string& method, const Args& args) {
  const Method* m = fIsa->instanceMethod(method);
  if (!m || !m->implementation) return nullptr;
  // The method table may change while it runs (a category installed): call a copy.
  const Implementation implementation = m->implementation;
  return implementation(*this, args);
}

Id Object::callOriginal(const std::string& method, const Args& args) {
  for (const Class* c = fIsa; c; c = c->superclass()) {
    auto it = c->fOriginals.find(method);
    if (it != c->fOriginals.end()) {
      const Implementation implementation = it->second.implementation;
      return implementation ? implementation(*this, args) : nullptr;
    }
  }
  return nullptr;
}

Id Object::field(const std::string& name) const {
  if (!fIsa->instanceVariableType(name)) return nullptr;
  auto it = fFields.find(name);
  return it == fFields.end() ? nullptr : it->second;
}

void Object::setAssociated(const void* key, Id value) {
  if (value) {
    fAssociated[key] = std::move(value);
  } else {
    fAssociated.erase(key);
  }
}

Id Object::associated(const void* key) const {
  auto it = fAssociated.find(key);
  return it == fAssociated.end() ? nullptr : it->second;
}

PwLabel::PwLabel() : Object(Runtime::shared().classNamed("PwLabel")) {}
LtxArray::LtxArray() : Object(Runtime::shared().classNamed("LtxArray")) {}
PaneAssistAggregateElement::PaneAssistAggregateElement(const Id& c)
    : Object(Runtime::shared().classNamed("PaneAssistAggregateElement")), container(c) {}

Runtime::Runtime() {
  fClasses["PwObject"] = std::make_unique<Class>("PwObject", nullptr);
  Class* root = fClasses["PwObject"].get();
  for (const char* name : {"PwLabel", "LtxArray", kSafeCategoryBaseClass, "PaneAssistAggregateElement"}) {
    fClasses[name] = std::make_unique<Class>(name, root);
  }
  fClasses["PwLabel"]->addInstanceVariable("_text", "LtxString");
}

Runtime& Runtime::shared() {
  static Runtime* runtime = new Runtime();  // lives as long as the process
  return *runtime;
}

Class& Runtime::defineClass(const std::string& name, const std::string& superclassName) {
  std::lock_guard<std::mutex> lock(fMutex);
  auto it = fClasses.find(name);
  if (it != fClasses.end()) return *it->second;
  Class* super = nullptr;
  if (!superclassName.empty()) {
    auto s = fClasses.find(superclassName);
    super = s == fClasses.end() ? fClasses["PwObject"].get() : s->second.get();
  }
  auto& slot = fClasses[name];
  slot = std::make_unique<Class>(name, super);
  return *slot;
}

Class* Runtime::classNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(fMutex);
  auto it = fClasses.find(name);
  return it == fClasses.end() ? nullptr : it->second.get();
}

void Runtime::removeClass(const std::string& name) {
  std::lock_guard<std::mutex> lock(fMutex);
  fClasses.erase(name);
}

Id Runtime::create(const std::string& className) const {
  Class* c = classNamed(className);
  return c ? std::make_shared<Object>(c) : nullptr;
}

bool Runtime::installCategory(const std::string& targetClassName, const std::map<std::string, Method>& methods) {
  Class* target = classNamed(targetClassName);
  if (!target) return false;
  std::lock_guard<std::mutex> lock(fMutex);
  for (const auto& [name, method] : methods) {
    if (!target->fOriginals.count(name)) {
      // What the class answered before: its own method, else its superclass's.
      const Method* before = target->instanceMethod(name);
      target->fOriginals[name] = before ? *before : Method{method.signature, nullptr};
    }
    target->fMethods[name] = method;
  }
  return true;
}

Id safeValueForKey(const Id& object, const std::string& key) { return object ? object->field(key) : nullptr; }

void safeAddObject(LtxArray& array, const Id& value) {
  if (value) array.items.push_back(value);
}

}  // namespace pw
