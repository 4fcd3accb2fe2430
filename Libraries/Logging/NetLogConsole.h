// The plain-text console form of a network log message, used when no viewer is wanted or reachable:
// "HH:MM:SS.mmmm <thread padded to 16> | <text>" with the time of day in UTC. Client-information
// messages are never shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class NetLogMessage;

// The line for a message (without its newline), or nullopt when it is not shown or undecodable.
std::optional<std::string> NetLogConsoleLine(const uint8_t* bytes, size_t length);
// Writes the line (or "NetLogLogToConsole: data is NULL") to the console.
void NetLogLogToConsole(const NetLogMessage* message);
// "Raw data, N bytes:" and lines of 16 bytes in hex and as characters.
std::string NetLogHexDump(const std::string& bytes);
