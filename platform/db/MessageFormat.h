// printf-style formatting of the layer's message templates.
#pragma once

#include <cstdio>
#include <string>

// snprintf with a null buffer and zero size only measures: it returns the length needed, or a
// negative value on a format error, which returns the template unformatted.
template <typename... Args>
std::string FormatMessage(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format;
  } else {
    int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return format;
    // One byte more for the terminating null that snprintf writes; the resize below drops it.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(size));
    return text;
  }
}
