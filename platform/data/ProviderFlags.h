// The flags that tell a provider how a field takes part in the statements it
// builds from a delta.
#pragma once

#include <cstdint>
#include <initializer_list>

enum TProviderFlag : std::uint8_t {
  pfInUpdate = 0,  // written by updates and inserts
  pfInWhere = 1,   // compared in the where clause of the update modes that use all fields
  pfInKey = 2,     // identifies the record
  pfHidden = 3,    // carried for the provider's own use, not shown
};

class TProviderFlags {
 public:
  constexpr TProviderFlags() = default;
  constexpr TProviderFlags(std::initializer_list<TProviderFlag> flags) {
    for (TProviderFlag f : flags) bits_ |= Bit(f);
  }
  static constexpr TProviderFlags FromBits(std::uint32_t bits) {
    TProviderFlags f;
    f.bits_ = static_cast<std::uint8_t>(bits & kAllBits);
    return f;
  }
  // The field attribute "PROVFLAGS" carries these bits: pfInUpdate 1,
  // pfInWhere 2, pfInKey 4, pfHidden 8.
  constexpr std::uint32_t Bits() const { return bits_; }
  constexpr bool Contains(TProviderFlag f) const { return (bits_ & Bit(f)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TProviderFlags& Include(TProviderFlag f) {
    bits_ |= Bit(f);
    return *this;
  }
  constexpr TProviderFlags& Exclude(TProviderFlag f) {
    bits_ &= static_cast<std::uint8_t>(~Bit(f));
    return *this;
  }
  friend constexpr bool operator==(TProviderFlags, TProviderFlags) = default;

 private:
  static constexpr std::uint8_t kAllBits = 0x0F;
  static constexpr std::uint8_t Bit(TProviderFlag f) { return static_cast<std::uint8_t>(1u << f); }
  std::uint8_t bits_ = 0;
};

// What a field has unless told otherwise; only other sets travel in packets.
constexpr TProviderFlags kDefaultProviderFlags{pfInUpdate, pfInWhere};
