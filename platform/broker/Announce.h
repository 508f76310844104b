// The announcement a client sends to a service host's UDP port before it
// connects: the service admits TCP connections only from announced addresses.
#pragma once

#include <cstdint>
#include <string>

// The datagram's bytes: "IIS", nothing before or after.
inline constexpr char kAnnouncement[] = "IIS";

// Sends one announcement to host:port from bindAddress (any local address
// when empty). Throws SocketError.
void SendAnnouncement(const std::string& host, uint16_t port, const std::string& bindAddress = {});
