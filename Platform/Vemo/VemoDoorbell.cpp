// Doorbells: a byte on a stream socket pair after each message a server sends while a caller of
// that client waits for its reply, so the caller sleeps on the doorbell instead of the message
// socket. Sending a message then wakes nobody, and the wake-ups, which cost the sender more than
// the send itself, are rung after the I/O thread's pass over the ready sources, by another
// thread when a pass sent several. The messages themselves still leave in order on the I/O
// thread; only the wake-ups move.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Vemo/VemoInternal.h"

namespace vemo::detail {

namespace {

// The rings of the current pass of the I/O thread (null elsewhere: rings go out at once).
thread_local std::vector<std::shared_ptr<Doorbell>>* tPassRings = nullptr;

// A pass's rings are shared by both ringers from this many on.
constexpr size_t kShareRingsAt = 6;

class Ringer {
 public:
  static constexpr int kCount = 2;
  // The ringers live as long as the process, as the I/O loop does; they start when first asked for.
  static Ringer& at(int i) {
    static Ringer* r[kCount] = {new Ringer, new Ringer};
    return *r[i];
  }

  // Queues `bells` for the ringer; it is woken only when it waits (a busy one finds them next).
  void take(std::vector<std::shared_ptr<Doorbell>>& bells) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(fLock);
      if (fQueue.empty()) {
        fQueue.swap(bells);
      } else {
        for (auto& b : bells) fQueue.push_back(std::move(b));
      }
      wake = fSleeping.load(std::memory_order_relaxed);
      fHasWork.store(true, std::memory_order_release);
    }
    bells.clear();
    if (wake) fReady.notify_one();
  }

  // True while the ringer rings (it takes more without being woken).
  bool busy() const { return !fSleeping.load(std::memory_order_relaxed); }

 private:
  Ringer() {
    std::thread([this] {
      dispatch::setCurrentThreadName("vemo.doorbell");
      run();
    }).detach();
  }

  void run() {
    std::vector<std::shared_ptr<Doorbell>> batch;
    for (;;) {
      // After a batch, a short look for the next before sleeping: under load the I/O thread then
      // hands its rings over without waking this thread, which costs it more than ringing.
      dispatch::spinWhile([this] { return !fHasWork.load(std::memory_order_acquire); }, kLinger);
      {
        std::unique_lock<std::mutex> lock(fLock);
        while (fQueue.empty()) {
          fSleeping.store(true, std::memory_order_relaxed);
          fReady.wait(lock);
        }
        fSleeping.store(false, std::memory_order_relaxed);
        fHasWork.store(false, std::memory_order_relaxed);
        batch.swap(fQueue);
      }
      for (auto& b : batch) {
        b->queued.store(false);  // before the byte: a message sent after this check rings again
        ringDoorbell(b->fd);
      }
      batch.clear();
    }
  }

  std::mutex fLock;
  std::condition_variable fReady;
  std::vector<std::shared_ptr<Doorbell>> fQueue;
  static constexpr std::chrono::microseconds kLinger{50};
  std::atomic<bool> fHasWork{false};  // rings were queued since the last batch was taken
  // The ringer sleeps and must be woken: changed under fLock, where `take` reads it; `busy`
  // reads it without the lock, as a hint.
  std::atomic<bool> fSleeping{true};
};

}  // namespace

Doorbell::~Doorbell() { ::close(fd); }

void ringDoorbell(int fd) {
  char b = 1;
  // Never waits: a full doorbell already holds a ring the client has not read.
  [[maybe_unused]] ssize_t n = ::send(fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ringAfterSend(const std::shared_ptr<Doorbell>& bell) {
  if (!tPassRings) {
    ringDoorbell(bell->fd);
    return;
  }
  if (bell->queued.exchange(true)) return;  // a ring already queued goes out after this message
  if (tPassRings->empty()) {
    // A handler of this pass that blocks (a synchronous call of its own) rings first.
    dispatch::OnceWork early = [] { ringPassEnd(); };
    dispatch::deferToRoundEnd(early);
  }
  tPassRings->push_back(bell);
}

void ringPassEnd() {
  if (!tPassRings || tPassRings->empty()) return;
  std::vector<std::shared_ptr<Doorbell>>& rings = *tPassRings;
  // Waking a sleeping ringer costs this thread about what one ring does, and a ringer that is
  // ringing takes more for nothing: so rings go to a busy ringer, a lone ring is rung here,
  // and more wake one ringer; both share only a batch large enough to be worth two wake-ups.
  int busy = -1;
  for (int i = 0; i < Ringer::kCount; ++i) {
    if (Ringer::at(i).busy()) {
      busy = i;
      break;
    }
  }
  if (busy < 0 && rings.size() == 1) {
    std::shared_ptr<Doorbell> bell = std::move(rings.front());
    rings.clear();
    bell->queued.store(false);
    ringDoorbell(bell->fd);
    return;
  }
  const int first = busy < 0 ? 0 : busy;
  const int other = 1 - first;
  // Shared when both ring anyway, or when the batch is worth waking both.
  const bool share = busy >= 0 ? Ringer::at(other).busy() && rings.size() > 1 : rings.size() >= kShareRingsAt;
  if (!share) {
    Ringer::at(first).take(rings);
    return;
  }
  static thread_local std::vector<std::shared_ptr<Doorbell>> half2;
  size_t half = rings.size() / 2;
  half2.assign(std::make_move_iterator(rings.begin() + static_cast<std::ptrdiff_t>(half)),
               std::make_move_iterator(rings.end()));
  rings.resize(half);
  Ringer::at(first).take(rings);
  Ringer::at(other).take(half2);
}

void batchRingsOnThisThread() {
  static thread_local std::vector<std::shared_ptr<Doorbell>> rings;
  tPassRings = &rings;
}

bool makeDoorbell(std::shared_ptr<Doorbell>* serverEnd, int* clientEnd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return false;
  // The server only writes and the client only reads: what a client might write into its end
  // is refused rather than held, and unread rings stay few (a ring waiting is as good as many).
  ::shutdown(pair[0], SHUT_RD);
  int small = 1;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  *serverEnd = std::make_shared<Doorbell>(pair[0]);
  *clientEnd = pair[1];
  return true;
}

bool drainDoorbell(int fd) {
  char buf[64];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof buf)) continue;
    if (n > 0) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;  // the server's end is closed
  }
}

}  // namespace vemo::detail
