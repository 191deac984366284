#pragma once
// The context of a message that came from a peer: replies, NOTIFYs, GETs and forwards go
// through the server that received it. `Server` provides (on its queue):
//
//   bool sendReply(const vemo::dict& message, const vemo::object& value);
//   bool sendErrorReply(const vemo::dict& message, const std::string& text);
//   bool sendNotify(const RestConnectionRef&, const std::string& author, const std::string& path,
//                   const vemo::object& value);
//   bool sendGet(const RestConnectionRef&, const std::string& author, const std::string& path,
//                const vemo::object& value, const RestAnswerSlot& answer);
//   bool forwardMessage(DictRestResourceContext& context, const std::string& path);
//   RestConnectionRef connectionRecordFor(const vemo::connection& connection, const std::string& author);

#include <string>
#include <utility>

#include "Platform/libhvutil/Rest/RestMessage.h"
#include "Platform/libhvutil/Rest/RestResource.h"

namespace hvu {

template <typename Server>
class RestResourceContextDelegater : public DictRestResourceContext {
 public:
  // A message may be forwarded `forwardBudget` times; later forwards answer false.
  RestResourceContextDelegater(Server& server, vemo::dict message, int forwardBudget)
      : DictRestResourceContext(std::move(message)), fServer(server), fForwardBudget(forwardBudget) {}

  bool reply(const vemo::object& value) override { return fServer.sendReply(getMessage(), value); }
  bool replyError(const std::string& text) override { return fServer.sendErrorReply(getMessage(), text); }
  vemo::object makeAutoReplyValue() override { return rest::createAutoReplyValue(getMessage()); }
  bool sendNotify(const RestConnectionRef& record, const std::string& author, const std::string& path,
                  const vemo::object& value) override {
    return fServer.sendNotify(record, author, path, value);
  }
  bool sendGet(const RestConnectionRef& record, const std::string& author, const std::string& path,
               const vemo::object& value, const RestAnswerSlot& answer) override {
    return fServer.sendGet(record, author, path, value, answer);
  }
  bool forward(const std::string& path) override {
    if (fForwards >= fForwardBudget) return false;
    ++fForwards;
    return fServer.forwardMessage(*this, path);
  }
  RestConnectionRef getAuthorRecord() override {
    return fServer.connectionRecordFor(getRawAuthorConnection(), getAuthor());
  }

  int forwardsUsed() const { return fForwards; }

 private:
  Server& fServer;
  int fForwardBudget;
  int fForwards = 0;
};

}  // namespace hvu
