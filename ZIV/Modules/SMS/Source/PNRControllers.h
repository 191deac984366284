#pragma once
// The phone-number registration controllers: the one that builds and sends the "REG-REQ"
// registration SMS to the carrier's gateway and reports its send result to clients (event 114),
// and the terminal-registration one, which only takes its own send results. Each has its own
// serial queue and is reached through its slot (PNRControllerQuillmere::getInstance,
// PNRController::getInstance); nothing in the daemon installs them yet.
//
//   sms::phonenumberregistration::installRegistrationController(0x40000000, 3, 160);
//   bool available, queued;
//   PNRControllerQuillmere::getInstance()->issuePhoneNumberRegistrationRequest(token, queued, available);
//
// No line of either prints a token or a registration text.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"

namespace sms::phonenumberregistration {

// The registration text and its message ids. Ids run from 0x40000001 to 0x4FFFFFFF and wrap.
class RegistrationMessageBuilder {
 public:
  static constexpr uint32_t kFirstId = 0x40000001;
  static constexpr uint32_t kLastId = 0x4FFFFFFF;
  static constexpr size_t kMaxPendingTokens = 16;

  RegistrationMessageBuilder(uint32_t startId, int32_t version, size_t maxLength);

  // The text for `token` at the wall second `now`; the token is recorded under the new id.
  // `dropped` is set when the oldest pending token had to go.
  std::string build(const std::string& prefix, const std::string& token, int64_t now, bool& dropped);
  std::optional<std::string> takeToken(uint32_t messageId);
  bool hasToken(uint32_t messageId) const { return fPendingTokens.count(messageId) != 0; }

  uint32_t fMessageId;
  int32_t fVersion;
  size_t fMaxLength;
  uint32_t fRetryCount = 0;
  std::string fLastNonce;
  std::map<uint32_t, std::string> fPendingTokens;
  std::map<uint64_t, uint32_t> fOrder;  // build sequence -> id, oldest first
  uint64_t fSequence = 0;
};

// The nonce of `token` at `now`: one rand_r draw seeded with the token's first four bytes
// (little-endian, zero-padded) times `now`, in unsigned 32-bit arithmetic.
std::string registrationNonce(const std::string& token, int64_t now);

class RegistrationController final : public ::PNRControllerQuillmere,
                                     public hvu::SharedLoggable<RegistrationController> {
 public:
  static std::shared_ptr<RegistrationController> create(uint32_t startId, int32_t version, size_t maxLength);

  void issuePhoneNumberRegistrationRequest(const std::string& token, bool& queued, bool& available) override;
  bool hasPendingRequest(uint32_t messageId) override;
  void handlePhoneNumberRegistrationRequest(uint32_t messageId, bool success) override;

  // The builder's state (tests).
  RegistrationMessageBuilder copyBuilderForTesting();

 private:
  RegistrationController(uint32_t startId, int32_t version, size_t maxLength);
  void handleResult_sync(uint32_t messageId, bool success);

  RegistrationMessageBuilder fBuilder;
};

class TerminalRegistrationController final : public ::PNRController,
                                             public hvu::SharedLoggable<TerminalRegistrationController> {
 public:
  static std::shared_ptr<TerminalRegistrationController> create();
  bool hasPendingTerminalRegistration(uint32_t messageId) override;
  void handleTerminalRegistrationRequest(uint32_t messageId) override;

 private:
  TerminalRegistrationController();
  std::set<uint32_t> fPendingTerminalMessages;
};

// Makes the registration controller and installs it in its slot.
std::shared_ptr<RegistrationController> installRegistrationController(uint32_t startId, int32_t version,
                                                                      size_t maxLength);

}  // namespace sms::phonenumberregistration
