// The systemd unit of a service: what INSTALL writes and UNINSTALL removes.
#pragma once

#include <string>

#include "platform/service/Service.h"

// The unit folder: QUARV_UNIT_DIR when set and not empty (tests), else the
// system's, /etc/systemd/system.
std::string ServiceUnitFolder();
// True when folder is the system's, so systemd has to be told of changes.
bool IsSystemUnitFolder(const std::string& folder);

// The unit file's name: the service's name with ".service".
std::string ServiceUnitName(const TService& service);

// The unit's text for the service and the program at programPath: a
// Type=notify service run as root, stopped by SIGTERM, its environment
// (the database password) from an optional file beside the program.
std::string ServiceUnitText(const TService& service, const std::string& programPath);

// Writes the unit (replacing an older one) and, for a service started
// automatically, links it into multi-user.target.wants. Throws
// std::runtime_error with the file and the system's message.
void InstallServiceUnit(const TService& service, const std::string& programPath,
                        const std::string& folder);
// Removes the unit and its link. Throws std::runtime_error when the unit
// is not there or cannot be removed.
void UninstallServiceUnit(const TService& service, const std::string& folder);

// ExecStart= quoting of one word: in double quotes, with backslash, quote,
// "%" (a specifier) and "$" (a variable) escaped.
std::string QuoteUnitWord(const std::string& word);
