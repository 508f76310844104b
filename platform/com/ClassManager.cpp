/*
 * Holds the module's factories in creation order behind a shared mutex: Add locks it exclusively,
 * while Find and Factories share it.
 */
#include "platform/com/ClassManager.h"

#include <mutex>

#include "platform/com/ComObjectFactory.h"

ClassManager::ClassManager() = default;
ClassManager::~ClassManager() = default;

ComObjectFactory& ClassManager::Add(std::unique_ptr<ComObjectFactory> factory) {
  std::unique_lock lock(mutex_);
  factories_.push_back(std::move(factory));
  // The reference stays valid as the vector grows, since only the owning pointers move.
  return *factories_.back();
}

ComObjectFactory* ClassManager::Find(REFCLSID clsid) const {
  std::shared_lock lock(mutex_);
  // A linear search that returns the first match, so a second factory with the same class
  // identifier is never found.
  for (const auto& factory : factories_)
    if (factory->ClassId() == clsid) return factory.get();
  return nullptr;
}

std::vector<ComObjectFactory*> ClassManager::Factories() const {
  std::shared_lock lock(mutex_);
  std::vector<ComObjectFactory*> list;
  list.reserve(factories_.size());
  for (const auto& factory : factories_) list.push_back(factory.get());
  return list;
}
