#include "platform/data/OptionalParams.h"

#include <algorithm>

#include "platform/text/TextRules.h"

void TOptionalParams::Set(std::string_view name, OleVariant value, TParamDelta delta) {
  for (auto& p : items_) {
    if (SameTextAscii(p.name, name)) {
      p.value = std::move(value);
      p.delta = delta;
      return;
    }
  }
  items_.push_back({std::string(name), std::move(value), delta});
}

const TOptionalParam* TOptionalParams::Find(std::string_view name) const {
  for (const auto& p : items_)
    if (SameTextAscii(p.name, name)) return &p;
  return nullptr;
}

OleVariant TOptionalParams::Get(std::string_view name) const {
  const TOptionalParam* p = Find(name);
  return p ? p->value : OleVariant();
}

bool TOptionalParams::Remove(std::string_view name) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const TOptionalParam& p) { return SameTextAscii(p.name, name); });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}
