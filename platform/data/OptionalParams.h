// Named values that travel with a data packet, for the packet as a whole or
// for one field ("PROVFLAGS" is a field's).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/OleVariant.h"

// Whether a packet-level parameter also travels in the delta of the set.
enum class TParamDelta {
  Exclude,
  Include,
};

struct TOptionalParam {
  std::string name;  // 8-bit text
  OleVariant value;
  TParamDelta delta = TParamDelta::Exclude;
};

// Names are compared without regard to ASCII case, as field names are. An
// index beside the list finds a name in constant time, so that reading a
// packet of n parameters costs time in line with n.
class TOptionalParams {
 public:
  // Replaces the value (and the delta mark) of a parameter of that name, or
  // adds one at the end.
  void Set(std::string_view name, OleVariant value, TParamDelta delta = TParamDelta::Exclude);
  const TOptionalParam* Find(std::string_view name) const;
  // Unassigned when there is none.
  OleVariant Get(std::string_view name) const;
  // Keeps the order of the others; costs time in line with the count.
  bool Remove(std::string_view name);
  void Clear() {
    items_.clear();
    index_.clear();
  }

  std::size_t Count() const { return items_.size(); }
  const TOptionalParam& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TOptionalParam> items_;
  // Position in items_ of each name, in upper case.
  std::unordered_map<std::string, std::size_t> index_;
};
