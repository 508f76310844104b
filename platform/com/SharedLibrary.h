// One dlopen handle, closed on destruction.
#pragma once

#include <string>
#include <utility>

class SharedLibrary {
 public:
  enum class LoadFailure { None, FileMissing, NotLoadable };
  struct LoadResult;

  // RTLD_NOW | RTLD_LOCAL: every symbol resolves at load, and two servers
  // exporting the same names do not see each other's.
  static LoadResult Load(const std::string& path);

  SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SharedLibrary& operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() { Close(); }

  // The address of an exported symbol, or null with *error set to the loader's text.
  void* Symbol(const char* name, std::string* error) const;
  template <class F>
  F Function(const char* name, std::string* error) const {
    return reinterpret_cast<F>(Symbol(name, error));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void Close() noexcept;
  void* handle_ = nullptr;
};

struct SharedLibrary::LoadResult {
  LoadFailure failure = LoadFailure::None;
  std::string error;  // the loader's or the system's text when failure is set
  SharedLibrary library{nullptr};
};
