// Named values that travel with a data packet, for the packet as a whole or
// for one field ("PROVFLAGS" is a field's).
#pragma once

#include <string>
#include <string_view>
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

// Names are compared without regard to ASCII case, as field names are.
class TOptionalParams {
 public:
  // Replaces the value (and the delta mark) of a parameter of that name, or
  // adds one at the end.
  void Set(std::string_view name, OleVariant value, TParamDelta delta = TParamDelta::Exclude);
  const TOptionalParam* Find(std::string_view name) const;
  // Unassigned when there is none.
  OleVariant Get(std::string_view name) const;
  bool Remove(std::string_view name);
  void Clear() { items_.clear(); }

  std::size_t Count() const { return items_.size(); }
  const TOptionalParam& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TOptionalParam> items_;
};
