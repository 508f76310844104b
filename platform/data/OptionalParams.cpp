/*
 * Keeps parameters in insertion order in items_ and maps each upper-cased name to its position in
 * index_, keeping both in step.
 */
#include "platform/data/OptionalParams.h"

#include "platform/text/TextRules.h"

void TOptionalParams::Set(std::string_view name, OleVariant value, TParamDelta delta) {
  // The new entry points at items_.size(), the slot push_back fills below.
  auto [it, added] = index_.try_emplace(UpperCaseAscii(name), items_.size());
  if (!added) {
    TOptionalParam& p = items_[it->second];
    p.value = std::move(value);
    p.delta = delta;
    return;
  }
  try {
    items_.push_back({std::string(name), std::move(value), delta});
  } catch (...) {
    // Otherwise a failed push_back leaves a name pointing past the list.
    index_.erase(it);
    throw;
  }
}

const TOptionalParam* TOptionalParams::Find(std::string_view name) const {
  auto it = index_.find(UpperCaseAscii(name));
  return it == index_.end() ? nullptr : &items_[it->second];
}

OleVariant TOptionalParams::Get(std::string_view name) const {
  const TOptionalParam* p = Find(name);
  return p ? p->value : OleVariant();
}

bool TOptionalParams::Remove(std::string_view name) {
  auto it = index_.find(UpperCaseAscii(name));
  if (it == index_.end()) return false;
  std::size_t at = it->second;
  index_.erase(it);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
  // Removing position 1 of 3 moves item 2 down, so its entry becomes 1.
  for (auto& entry : index_)
    if (entry.second > at) --entry.second;
  return true;
}
