// What the logging family asks of the operating system: thread numbers and names, the current
// queue's label, the processor count, and the console line it writes about its own troubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

uint32_t LKCurrentThreadNumber();
// The name the program gave the calling thread (NSThread); empty for unnamed threads.
std::string LKCurrentThreadName();
bool LKIsMainThread();
// The label of the dispatch queue the caller runs on; empty when it runs on none.
std::string LKCurrentQueueLabel();
// The number of processors, at least 1.
unsigned LKProcessorCount();

// Writes all of `length` bytes, retrying on EINTR and short writes. False on any other error.
bool LKWriteFully(int fd, const void* bytes, size_t length);
// Gathered form of LKWriteFully: the pieces leave in as few writev calls as the kernel allows.
struct iovec;
bool LKWritevFully(int fd, struct iovec* pieces, int count);

// The descriptor that stands for the process's console output. Normally 2; while the network log
// client captures standard error it is the saved original, so that our own lines are not captured
// and logged again.
int LKConsoleDescriptor();
void LKSetConsoleDescriptor(int fd);

// One line about the logging family's own trouble on the console, printf-style, newline added.
void LKConsoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

class NSFileManager;
// The platform's default file manager, held for good from the first call on: loggers still write
// while exit destroys the process's static objects, the default manager's own reference among
// them. The file logger and the file manager call it when made, before any exit can begin.
NSFileManager& LKFileManager();
