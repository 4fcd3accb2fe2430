/*
 * Records the raw return addresses of the stack when an exception is made and turns them into
 * readable lines only on request. The constructor and NSThreadCallStackSymbols each pass their own
 * return address to captureFrames, so the frames kept start at the calling code.
 * NSCallStackSymbolsForAddresses then looks each address up with dladdr and needs no state beyond
 * the addresses.
 */
#include "Platform/Foundation/NSException.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxFrames = 128;

// The stack from the frame that returns to `firstReturn` outwards (from the caller's caller when
// that address is not on the stack).
[[gnu::noinline]] std::vector<void*> captureFrames(const void* firstReturn)
{
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // Frame 0 is this function and frame 1 its caller, which holds because the function is never
    // inlined; the fallback skips both.
    int first = std::min(count, 2);
    for (int i = 0; i < count; ++i)
        if (frames[i] == firstReturn) {
            first = i;
            break;
        }
    return std::vector<void*>(frames + first, frames + count);
}

std::string demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Names that are not mangled C++ ones, such as main, give a non-zero status and are kept as
    // they stand.
    std::string out = status == 0 && readable ? readable : name;
    std::free(readable);
    return out;
}

std::string moduleName(const char* path)
{
    if (!path || !*path)
        return "???";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

NSException::NSException(std::string name, std::string reason, Value userInfo)
    : _name(std::move(name))
    , _reason(std::move(reason))
    , _userInfo(std::move(userInfo))
    , _what(_name + ": " + _reason)
{
    // From the code that made the exception, whatever frames the constructor itself has.
    _frames = captureFrames(__builtin_return_address(0));
}

std::vector<std::string> NSException::callStackSymbols() const { return NSCallStackSymbolsForAddresses(_frames); }

std::vector<std::string> NSCallStackSymbolsForAddresses(const std::vector<void*>& addresses)
{
    std::vector<std::string> lines;
    lines.reserve(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        Dl_info info {};
        bool found = ::dladdr(addresses[i], &info) != 0;
        char address[32];
        std::snprintf(address, sizeof address, "0x%016zx", reinterpret_cast<size_t>(addresses[i]));
        std::string line = std::to_string(i);
        // The index fills four columns, and at least one blank follows it, so "7" gets three
        // blanks and "1000" gets one.
        line.resize(std::max<size_t>(line.size() + 1, 4), ' ');
        std::string module = moduleName(found ? info.dli_fname : nullptr);
        line += module;
        line.resize(std::max<size_t>(line.size() + 1, 4 + 24), ' ');
        line += address;
        if (found && info.dli_sname) {
            auto offset = reinterpret_cast<const char*>(addresses[i]) - reinterpret_cast<const char*>(info.dli_saddr);
            line += " " + demangled(info.dli_sname) + " + " + std::to_string(offset);
        } else if (found && info.dli_fbase) {
            // No exported symbol covers the address, so the offset counts from the module's load
            // base instead.
            auto offset = reinterpret_cast<const char*>(addresses[i]) - reinterpret_cast<const char*>(info.dli_fbase);
            line += " " + module + " + " + std::to_string(offset);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> NSThreadCallStackSymbols() { return NSCallStackSymbolsForAddresses(captureFrames(__builtin_return_address(0))); }
