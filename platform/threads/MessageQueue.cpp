/*
 * Each thread's queue lives in a thread_local shared_ptr made on the first call; Current
 * dereferences it.
 */
#include "platform/threads/MessageQueue.h"

std::shared_ptr<ThreadMessageQueue> ThreadMessageQueue::CurrentShared() {
  thread_local std::shared_ptr<ThreadMessageQueue> queue = std::make_shared<ThreadMessageQueue>();
  return queue;
}

ThreadMessageQueue& ThreadMessageQueue::Current() { return *CurrentShared(); }
