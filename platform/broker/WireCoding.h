// Little-endian integers and a bounded reader over a payload, shared by
// every encoder and decoder of the broker.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/broker/BrokerError.h"

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) {
  return uint64_t(GetLE32(p)) | (uint64_t(GetLE32(p + 4)) << 32);
}

std::string Hex32(uint32_t v);

// Appends to a payload.
class WireWriter {
 public:
  explicit WireWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { PutLE16(Grow(2), v); }
  void U32(uint32_t v) { PutLE32(Grow(4), v); }
  void U64(uint64_t v) { PutLE64(Grow(8), v); }
  void Bytes(const void* p, size_t n) {
    if (n) std::memcpy(Grow(n), p, n);
  }
  // LE32 byte count, then the UTF-8 bytes.
  void Utf8(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  // LE32 count of UTF-16 units, then the units as LE16.
  void Utf16(std::u16string_view s);
  uint8_t* Grow(size_t n) {
    size_t at = out_.size();
    out_.resize(at + n);
    return out_.data() + at;
  }
  std::vector<uint8_t>& Out() { return out_; }

 private:
  std::vector<uint8_t>& out_;
};

// Reads from a payload; every read checks the bytes left and throws
// EBrokerProtocol naming what was cut short.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }
  const uint8_t* Take(size_t n, const char* what) {
    if (Left() < n) throw EBrokerProtocol(std::string("truncated block: ") + what);
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  uint8_t U8(const char* what) { return *Take(1, what); }
  uint16_t U16(const char* what) { return GetLE16(Take(2, what)); }
  uint32_t U32(const char* what) { return GetLE32(Take(4, what)); }
  uint64_t U64(const char* what) { return GetLE64(Take(8, what)); }
  std::string Utf8(const char* what) {
    uint32_t n = U32(what);
    const uint8_t* p = Take(n, what);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  std::u16string Utf16(const char* what);
  // The payload must be used up: trailing bytes are as wrong as missing ones.
  void ExpectEnd(const char* what) {
    if (!AtEnd()) throw EBrokerProtocol(std::string("over-long block: ") + what);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};
