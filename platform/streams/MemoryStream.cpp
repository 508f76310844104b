/*
 * Keeps bytes in a growable buffer from malloc, with a size and a read/write position. Write grows
 * the size and capacity through Reserve, Read and ReadBuffer take bytes from the position, and
 * Clear frees everything back to empty.
 */
#include "platform/streams/MemoryStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";
}

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = size_ = position_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Doubling keeps a stream written in small pieces linear in its size.
  std::size_t grown = capacity_ < std::numeric_limits<std::size_t>::max() / 2 ? capacity_ * 2 : capacity;
  if (grown < capacity) grown = capacity;
  if (grown < 8192) grown = 8192;
  void* p = std::realloc(data_, grown);
  // If the doubled block cannot be had, retry with exactly the request; a failed realloc leaves
  // data_ as it was.
  if (!p && grown != capacity) p = std::realloc(data_, grown = capacity);
  if (!p) throw Exception(kOutOfMemory);
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = grown;
}

void TMemoryStream::SetSize(std::size_t size) {
  Reserve(size);
  size_ = size;
  // Shrinking pulls a position past the new end back to that end.
  if (position_ > size_) position_ = size_;
}

std::size_t TMemoryStream::Write(const void* data, std::size_t count) {
  if (count == 0) return 0;
  // position_ + count would wrap around size_t, and that is reported as out of memory.
  if (position_ > std::numeric_limits<std::size_t>::max() - count) throw Exception(kOutOfMemory);
  std::size_t end = position_ + count;
  Reserve(end);
  // A position past the end leaves a gap that is zero-filled: with size 4 and position 10, writing
  // 2 bytes zeroes bytes 4 to 9 and makes the size 12.
  if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
  std::memcpy(data_ + position_, data, count);
  position_ = end;
  if (end > size_) size_ = end;
  return count;
}

std::size_t TMemoryStream::Read(void* data, std::size_t count) {
  if (position_ >= size_) return 0;
  std::size_t n = size_ - position_ < count ? size_ - position_ : count;
  std::memcpy(data, data_ + position_, n);
  position_ += n;
  return n;
}

void TMemoryStream::ReadBuffer(void* data, std::size_t count) {
  if (Read(data, count) != count) throw Exception("Stream read error");
}
