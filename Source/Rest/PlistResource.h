#pragma once
// "/wd/prefs-nb": a value-keeping node mirrored into a preferences domain (current user, any
// host). It starts with every pair stored there; a set stores the new value under the key named
// by the rest of the path and synchronises the domain (the null object removes it) before the
// node takes it, tells its observers and acknowledges: a set the domain file could not take is
// answered false and leaves the node as it was.

#include <memory>
#include <string>

#include "Platform/libhvutil/Rest/RestResource.h"

// The context of the node's own reads and writes: keeps the value it is answered, nothing else.
class SimpleSetterRestContext : public hvu::DictRestResourceContext {
 public:
  explicit SimpleSetterRestContext(vemo::dict message);
  bool reply(const vemo::object& value) override;
  vemo::object makeAutoReplyValue() override;
  bool sendNotify(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
                  const vemo::object& value) override;
  bool sendGet(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
               const vemo::object& value, const hvu::RestAnswerSlot& answer) override;
  bool forward(const std::string& path) override;
  hvu::RestConnectionRef getAuthorRecord() override;
  ~SimpleSetterRestContext() override;

  const vemo::object& getReplyValue() const { return fReply; }

 private:
  vemo::object fReply;
};

class PlistResource : public hvu::RestResource {
 public:
  explicit PlistResource(std::string domain);
  ~PlistResource() override;
  bool handleMessage(hvu::DictRestResourceContext& context, const std::string& path) override;
  void connectionClosed(const hvu::RestConnectionRef& record) override;

 protected:
  bool handleSet(hvu::DictRestResourceContext& context, const std::string& path) override;

 private:
  std::string fDomain;
  std::shared_ptr<hvu::PropertyRestResource> fInner;
};
