// The class factories of one server module, searched by class identifier
// (DllGetClassObject) and walked by registration. It owns them: factories
// live from their creation until the module's ComServer goes.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/com/Guid.h"

class ComObjectFactory;

class ClassManager {
 public:
  ClassManager();
  ~ClassManager();
  ClassManager(const ClassManager&) = delete;
  ClassManager& operator=(const ClassManager&) = delete;

  // Takes the factory over; returns it.
  ComObjectFactory& Add(std::unique_ptr<ComObjectFactory> factory);
  // The factory of `clsid`, or null.
  ComObjectFactory* Find(REFCLSID clsid) const;
  // The factories in the order they were made.
  std::vector<ComObjectFactory*> Factories() const;

 private:
  // Written while the module loads, read by every thread that activates.
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<ComObjectFactory>> factories_;  // guarded by mutex_
};
