// The process entry's two duties, kept apart from the program so they can be tested: install the
// three standard loggers with the app's line formatter, and run the app's body inside a guard that
// logs an escaping exception with the call stack. Call both from the main thread.
#pragma once

#include <functional>

// One DVLogFormatter for the system log, the console and a rolling file logger (one file a day,
// at most 7 kept), each at level 3 (errors and warnings).
void TRInstallStandardLoggers();

// Runs `body` and returns its status. An exception that escapes it is logged as "CRASH: %@" and
// then "Stack Trace: %@", synchronously, and the status is 1: a crash must not pass for success.
// An NSException shows its reason and the stack of where it was made; another exception its
// what() and the guard's stack.
int TRRunGuarded(const std::function<int()>& body);
