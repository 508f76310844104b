// The broker's messages, in one place.
#pragma once

// The class named by a create request is not registered for this transport;
// %s is the class id in braces.
inline constexpr const char* SObjectNotAvailable = "Object not available: %s";
inline constexpr const char* SConnectionClosed = "The connection to the server is closed";
inline constexpr const char* SObjectIdUnknown = "No object with id %u on this connection";
inline constexpr const char* SNoCreateOnClient = "This end creates no objects";
inline constexpr const char* SVersionMismatch = "Protocol version %u of the peer is not supported";
// A call that would pass kMaxCallNesting; %u is the limit.
inline constexpr const char* SCallsNestedTooDeep = "More than %u calls nested on this connection";
