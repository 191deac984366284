#pragma once
// A deferred-call queue: callbacks handed to it run later, one at a time, in the order given.
//
//   struct Done : QrsDPCQueue::Callback { void run() override { ... } };
//   fCompletions.enqueue(new Done);            // the queue owns it and deletes it after run()
//   fCompletions.enqueue([] { ... });

#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

class QrsDPCQueue {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void run() = 0;
  };

  explicit QrsDPCQueue(const std::string& name = "QrsDPCQueue");
  ~QrsDPCQueue();
  QrsDPCQueue(const QrsDPCQueue&) = delete;
  QrsDPCQueue& operator=(const QrsDPCQueue&) = delete;

  void enqueue(Callback* callback);
  void enqueue(std::function<void()> call);
  // Blocks until every callback queued so far has run. Not from a callback.
  void drain();

  const dispatch::QueueRef& getQueue() const { return fQueue; }

 private:
  dispatch::QueueRef fQueue;
};
