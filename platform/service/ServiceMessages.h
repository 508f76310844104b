// The service framework's own texts, in one place.
#pragma once

namespace service_messages {

// A handler raised: the service's name, the request, the exception's message.
inline constexpr char kHandlerFailed[] = "Service %s failed on %s: %s";
inline constexpr char kInstalled[] = "Service installed successfully";
inline constexpr char kUninstalled[] = "Service uninstalled successfully";
// The unit file and the system's message.
inline constexpr char kInstallFailed[] = "Service could not be installed (%s): %s";
inline constexpr char kUninstallFailed[] = "Service could not be uninstalled (%s): %s";
// The unit file that is not there.
inline constexpr char kNotInstalled[] = "Service is not installed (%s)";

}  // namespace service_messages
