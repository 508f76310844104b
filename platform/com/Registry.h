// The registry view of COM (what Windows keeps under HKEY_CLASSES_ROOT): a
// hierarchy of keys holding string values, kept in one text file whose
// format docs/registry.md describes.
//
// Key paths are relative to HKEY_CLASSES_ROOT and backslash-separated
// ("CLSID\\{...}\\InprocServer32"); each name between backslashes must be
// non-empty and free of control characters, else the call raises
// RegistryError. The empty path is the root: it exists and has the top-level
// keys as subkeys, but takes no values and cannot be created or deleted. Key
// and value names match with ASCII letter case ignored and keep the case they
// were first given. Value data is a string (UTF-8, any bytes kept as given);
// the value name "" is the key's default value. Subkeys and values are listed
// in the order they were made.
//
// Every call reads the file afresh: a mutation is one read-modify-write under
// an exclusive lock, replacing the file atomically; a read takes a shared
// lock. So any number of Registry objects, threads and processes may use one
// file at once. A missing file is an empty registry. A damaged file raises
// RegistryError naming it on every call and is never rewritten; so does any
// failure to read or write it (then the file stays as it was).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Exception.h"

class RegistryError : public Exception {
 public:
  using Exception::Exception;
};

class Registry {
 public:
  // $QUARV_REGISTRY when set and not empty, else /var/lib/quarv/registry.reg;
  // read at each call.
  static std::string DefaultPath();

  explicit Registry(std::string path = DefaultPath());
  const std::string& Path() const { return path_; }

  // Creates the key and its missing parents (and the file's folder).
  void CreateKey(std::string_view key);
  bool KeyExists(std::string_view key) const;
  // Creates the key when missing; an existing value keeps its name's case.
  void SetValue(std::string_view key, std::string_view name, std::string_view data);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name) const;
  // False when the key or the value is missing.
  bool DeleteValue(std::string_view key, std::string_view name);

  enum class DeleteKeyResult { Deleted, NotFound, HasSubkeys };
  // Refuses a key that has subkeys, as Windows does; its values go with it.
  DeleteKeyResult DeleteKey(std::string_view key);

  // Direct children's names, in stored case; empty for a missing key.
  std::vector<std::string> SubKeys(std::string_view key) const;
  // (name, data) of each value; empty for a missing key.
  std::vector<std::pair<std::string, std::string>> Values(std::string_view key) const;

 private:
  std::string path_;
};
