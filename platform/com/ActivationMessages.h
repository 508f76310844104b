// The runtime's texts for activation failures. Each names the library or
// class it is about; %s marks where.
#pragma once

namespace activation_messages {
inline constexpr const char* ClassNotRegistered = "Class %s is not registered as an in-process server";
inline constexpr const char* RegistryUnreadable = "Cannot read the registry: %s";
inline constexpr const char* LibraryMissing = "Cannot find the library %s: %s";
inline constexpr const char* LibraryNotLoadable = "Cannot load the library %s: %s";
inline constexpr const char* ExportMissing = "The library %s does not export %s: %s";
inline constexpr const char* Source = "quarvcom";
}  // namespace activation_messages
