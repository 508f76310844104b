// The classes of the broker's test server library.
#pragma once

#include "platform/com/Guid.h"

// Registered with "Sockets" = "1", ProgID "BrokerTest.Echo".
inline constexpr CLSID CLSID_EchoObject = {
    0x3D9A5C10, 0x7B21, 0x4E55, {0x91, 0x0A, 0x6C, 0x2F, 0x44, 0x18, 0xB7, 0x01}};
// The same object, registered without the value: refused over sockets.
inline constexpr CLSID CLSID_EchoNotForSockets = {
    0x3D9A5C10, 0x7B21, 0x4E55, {0x91, 0x0A, 0x6C, 0x2F, 0x44, 0x18, 0xB7, 0x02}};
