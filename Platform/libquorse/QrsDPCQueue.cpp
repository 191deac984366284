#include "Platform/libquorse/QrsDPCQueue.h"

QrsDPCQueue::QrsDPCQueue(const std::string& name) : fQueue(dispatch::createSerialQueue(name)) {}

QrsDPCQueue::~QrsDPCQueue() = default;

void QrsDPCQueue::enqueue(Callback* callback) {
  if (callback == nullptr) return;
  std::shared_ptr<Callback> owned(callback);
  fQueue->async([owned] { owned->run(); });
}

void QrsDPCQueue::enqueue(std::function<void()> call) {
  if (call) fQueue->async(std::move(call));
}

void QrsDPCQueue::drain() {
  fQueue->sync([] {});
}
