// The platform's TMemoryStream: a growable byte buffer with a size and a
// position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Exception.h"

class TMemoryStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  ~TMemoryStream();

  std::size_t Size() const { return size_; }
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t p) { position_ = p; }
  // Grows (new bytes unspecified) or shrinks. Raises Exception "Out of
  // memory while expanding memory stream" when memory runs out.
  void SetSize(std::size_t size);
  // Room for `capacity` bytes without changing the size.
  void Reserve(std::size_t capacity);
  // Writes at the position, growing as needed; returns the count written.
  std::size_t Write(const void* data, std::size_t count);
  // Reads up to `count` bytes from the position; returns the count read.
  std::size_t Read(void* data, std::size_t count);
  // Reads exactly `count` bytes or raises Exception "Stream read error".
  void ReadBuffer(void* data, std::size_t count);
  void WriteBuffer(const void* data, std::size_t count) { Write(data, count); }
  const std::uint8_t* Memory() const { return data_; }
  std::uint8_t* Memory() { return data_; }
  void Clear();

 private:
  std::uint8_t* data_ = nullptr;  // malloc'ed, capacity_ bytes
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};
