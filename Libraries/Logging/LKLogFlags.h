// Flags, levels, contexts and message options of the logging framework.
// A message carries one flag bit; a logger takes it when its level mask ANDed with the flag is not 0.
#pragma once

#include <memory>
#include <string>

class Object;

inline constexpr int LogFlagError = 1;
inline constexpr int LogFlagWarning = 2;
inline constexpr int LogFlagInfo = 4;
inline constexpr int LogFlagDebug = 8;
inline constexpr int LogFlagVerbose = 16;

// Level masks: what the entry point installs (errors and warnings) and what addLogger installs.
inline constexpr int LogLevelErrorsAndWarnings = LogFlagError | LogFlagWarning;
inline constexpr int LogLevelAll = 31;

// Reserved by the console logger's colour rules: a rule for any context.
inline constexpr int LogContextAny = 0x7FFFFFFF;

// A message holds its own copy of the file / function text only when asked to.
inline constexpr int LogMessageOptionCopyFile = 1 << 0;
inline constexpr int LogMessageOptionCopyFunction = 1 << 1;

// The text of a message and of a formatter's result. Formatters may hand back the message's own
// text object; loggers tell "formatted" from "unformatted" by that identity, so text travels as a
// shared pointer. A null pointer is "no text": the logger writes nothing.
using LKLogText = std::shared_ptr<const std::string>;
inline LKLogText LKMakeLogText(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// A caller's key (any object, may be null); the console logger picks colours by it.
using LKLogTag = std::shared_ptr<Object>;
