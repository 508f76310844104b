// The platform's TMemoryStream: a growable byte buffer with a size and a
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/Exception.h"

class TMemoryStream {
 public:
  std::size_t Size() const { return size_; }
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t p) { position_ = p; }
  // Grows or shrinks; growth raises Exception "Out of memory while
  // expanding memory stream" when memory runs out.
  void SetSize(std::size_t size);
  // Writes at the position, growing as needed; returns the count written.
  std::size_t Write(const void* data, std::size_t count);
  // Reads up to `count` bytes from the position; returns the count read.
  std::size_t Read(void* data, std::size_t count);
  // Reads exactly `count` bytes or raises Exception "Stream read error".
  void ReadBuffer(void* data, std::size_t count);
  void WriteBuffer(const void* data, std::size_t count) { Write(data, count); }
  const std::uint8_t* Memory() const { return buffer_.data(); }
  std::uint8_t* Memory() { return buffer_.data(); }
  void Clear() {
    buffer_.clear();
    size_ = position_ = 0;
  }

 private:
  void Reserve(std::size_t capacity);
  std::vector<std::uint8_t> buffer_;  // capacity: buffer_.size(); content: first size_ bytes
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};
