#pragma once
// The message spool: every SMS and MMS the message center model answers for, kept as one file
// per message and state so that sends in flight, unfetched notifications and unacknowledged
// messages survive a restart. Called only on the message center model's queue; no lock.
//
//   FSMessageStore store(std::string(_GetWirelessUserDirectory()) + "/spool");
//   store.enable();
//   store.storePending(operation);      // <root>/MobileOriginated/p.sms.12
//   store.markSent(12);                 // ... p.sms.12 becomes s.sms.12

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MessageOperation;
class MmsOperation;

// One outgoing message as listMobileOriginated reports it; clients get the list as raw bytes.
struct OutgoingMessageStatus {
  uint32_t messageId;
  uint32_t messageType;  // 1 SMS, 2 MMS
  uint32_t sendStatus;   // 0 sent, 2 failed, 3 pending
};
static_assert(sizeof(OutgoingMessageStatus) == 12, "three 32-bit words, no padding");
static_assert(std::endian::native == std::endian::little, "the words go to clients little-endian");

class MessageStore {
 public:
  virtual ~MessageStore() = default;
  virtual bool isEnabled() = 0;
  virtual bool enable() = 0;
  virtual void disable() = 0;
  virtual bool storePending(const MessageOperation& operation) = 0;
  virtual bool removePending(uint32_t id) = 0;
  virtual bool markSent(uint32_t id) = 0;
  virtual bool markFailed(uint32_t id) = 0;
  virtual bool markAcknowledged(uint32_t id) = 0;
  virtual bool removeSent(uint32_t id) = 0;
  virtual bool storeNotification(const MessageOperation& operation) = 0;
  virtual bool removeNotification(uint32_t id) = 0;
  // With `removeNotification`, an MMS's notification file goes once the message is stored.
  virtual bool storeReceived(const MessageOperation& operation, bool removeNotification) = 0;
  virtual bool removeReceived(uint32_t id) = 0;
  // Hands every spooled message back to the operation classes; `nextReceivedId` ends above every
  // received message's id.
  virtual bool loadMessages(uint32_t& nextReceivedId) = 0;
  virtual bool removeAll() = 0;
  virtual bool listMobileOriginated(std::vector<OutgoingMessageStatus>& out) = 0;
  virtual std::shared_ptr<MmsOperation> readMessage(uint32_t id, char state) = 0;
};

// The spool on files under `fRootPath` (a device path): "MobileOriginated/" and
// "MobileTerminated/", files named "<state>.<sms|mms>.<id>" holding the operation's record.
class FSMessageStore : public MessageStore {
 public:
  // At most this many files; the next store fails.
  static constexpr int32_t kMaxFiles = 101;

  explicit FSMessageStore(std::string rootPath) : fRootPath(std::move(rootPath)) {}

  bool isEnabled() override { return fEnabled; }
  bool enable() override;
  void disable() override { fEnabled = false; }
  bool storePending(const MessageOperation& operation) override { return store(operation, 'p'); }
  bool removePending(uint32_t id) override { return remove(id, 'p'); }
  bool markSent(uint32_t id) override { return move(id, 'p', 's'); }
  bool markFailed(uint32_t id) override { return move(id, 'p', 'f'); }
  bool markAcknowledged(uint32_t id) override;
  bool removeSent(uint32_t id) override { return remove(id, 's') || remove(id, 'f'); }
  bool storeNotification(const MessageOperation& operation) override { return store(operation, 'n'); }
  bool removeNotification(uint32_t id) override { return remove(id, 'n'); }
  bool storeReceived(const MessageOperation& operation, bool removeNotification) override;
  bool removeReceived(uint32_t id) override;
  bool loadMessages(uint32_t& nextReceivedId) override;
  bool removeAll() override;
  bool listMobileOriginated(std::vector<OutgoingMessageStatus>& out) override;
  std::shared_ptr<MmsOperation> readMessage(uint32_t id, char state) override;

  std::string fRootPath;
  bool fEnabled = false;
  int32_t fFileCount = 0;  // the files this store has made and not removed (kept ones excluded)
  bool fFullReported = false;

 private:
  bool store(const MessageOperation& operation, char state);
  bool remove(uint32_t id, char state);
  bool move(uint32_t id, char from, char to);
  // The file of a message in a state, SMS before MMS; false when there is none.
  bool findFile(uint32_t id, char state, std::string& path) const;
  bool buildPath(char state, bool sms, uint32_t id, std::string& path) const;
  void scan(const char* folder, uint32_t* idCounter);
  void restore(const std::string& path, bool sms, uint32_t id, char state);
};

// Keeps nothing and reports success; it never needs a load.
class NullMessageStore : public MessageStore {
 public:
  bool isEnabled() override { return true; }
  bool enable() override { return true; }
  void disable() override {}
  bool storePending(const MessageOperation&) override { return true; }
  bool removePending(uint32_t) override { return true; }
  bool markSent(uint32_t) override { return true; }
  bool markFailed(uint32_t) override { return true; }
  bool markAcknowledged(uint32_t) override { return true; }
  bool removeSent(uint32_t) override { return true; }
  bool storeNotification(const MessageOperation&) override { return true; }
  bool removeNotification(uint32_t) override { return true; }
  bool storeReceived(const MessageOperation&, bool) override { return true; }
  bool removeReceived(uint32_t) override { return true; }
  bool loadMessages(uint32_t&) override { return true; }
  bool removeAll() override { return true; }
  bool listMobileOriginated(std::vector<OutgoingMessageStatus>&) override { return false; }
  std::shared_ptr<MmsOperation> readMessage(uint32_t, char) override { return nullptr; }
};
