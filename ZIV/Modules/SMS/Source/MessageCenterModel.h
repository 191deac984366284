#pragma once
// The process-wide message center model. Only what the daemon core calls exists so far: the
// singleton, the two send outcomes and the WAP push entry of the test utility plug-in.

#include <cstdint>
#include <memory>
#include <string>

class MessageCenterModel {
 public:
  virtual ~MessageCenterModel() = default;

  // Creates the singleton (system init does, when the capabilities ask for a message center).
  static void create();
  // The model, or null when it was never created.
  static std::shared_ptr<MessageCenterModel> getInstance();

  // A successful mobile-originated send.
  virtual void smsSent(uint32_t messageId);
  // A failed mobile-originated send with the send error and the modem's error code.
  virtual void smsSendFailed(uint32_t messageId, uint32_t error, uint32_t modemError);
  // A received WAP push (raw bytes) with a value passed through. Nothing decodes pushes yet: the
  // push is logged as undecodable and dropped.
  virtual void handleWapPush(const std::string& push, uint32_t value);

 protected:
  MessageCenterModel() = default;
  // Installs `model` as the singleton (replacing any), or clears it with null.
  static void setInstance(std::shared_ptr<MessageCenterModel> model);
};
