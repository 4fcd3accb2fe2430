// The coverage hooks every fuzz program links (see FuzzCoverage.h). The compare hooks are called by
// the sanitizer's interceptors on every compare, so they return at once while the driver is not
// feeding inputs (a replay, its start and its end).
#include "FuzzCoverage.h"

#include <sanitizer/common_interface_defs.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace FuzzCoverage {

uint8_t* volatile counters = nullptr;
CompareEntry* volatile compares = nullptr;

} // namespace FuzzCoverage

namespace {

// None of these functions counts itself (no_instrument_function leaves the no-op out), and the
// sanitizers stay out of the hooks.
#define TARVO_HOOK extern "C" __attribute__((no_instrument_function, no_sanitize("address", "undefined")))
#define TARVO_QUIET __attribute__((no_instrument_function, no_sanitize("address", "undefined")))

TARVO_QUIET inline uint64_t mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return value;
}

// A compare's two sides, each in a slot chosen by where the compare is and what it held, so one
// compare site looking up many keywords keeps several of them.
TARVO_QUIET void recordCompare(
    void* site, const void* first, size_t firstLength, const void* second, size_t secondLength)
{
    FuzzCoverage::CompareEntry* table = FuzzCoverage::compares;
    if (!table)
        return;
    const void* sides[] = { first, second };
    size_t lengths[] = { firstLength, secondLength };
    for (int side = 0; side < 2; ++side) {
        size_t length = lengths[side] < FuzzCoverage::compareLength ? lengths[side] : FuzzCoverage::compareLength;
        if (length == 0)
            continue;
        uint64_t head = 0;
        std::memcpy(&head, sides[side], length < 8 ? length : 8);
        auto& slot = table[mix(reinterpret_cast<uintptr_t>(site) ^ head ^ length) % FuzzCoverage::compareSlots];
        slot.length = static_cast<uint8_t>(length);
        std::memcpy(slot.bytes, sides[side], length);
    }
}

TARVO_QUIET size_t boundedLength(const char* text)
{
    size_t length = 0;
    while (length < FuzzCoverage::compareLength && text[length])
        ++length;
    return length;
}

} // namespace

// The counting hook, called from a function's first bytes: at its entry the stack holds the return
// into that function (which function) and above it the return into the caller (from where: which
// branch of the caller was taken). The function's arguments are live in registers, so the hook
// keeps every register but r11 and the flags, which no call preserves.
extern "C" void fuzzCoverageEntryHook();
asm(R"(
    .text
    .globl fuzzCoverageEntryHook
    .type fuzzCoverageEntryHook, @function
fuzzCoverageEntryHook:
    movq _ZN12FuzzCoverage8countersE(%rip), %r11
    testq %r11, %r11
    jz 1f
    pushq %rax
    pushq %rdx
    movq 16(%rsp), %rax
    shlq $1, %rax
    xorq 24(%rsp), %rax
    movabsq $-7046029254386353131, %rdx
    imulq %rdx, %rax
    shrq $48, %rax
    incb (%r11,%rax)
    popq %rdx
    popq %rax
1:  ret
    .size fuzzCoverageEntryHook, .-fuzzCoverageEntryHook
)");
static_assert(FuzzCoverage::mapSize == 1 << 16, "the hook keeps the hash's top 16 bits");

namespace {

// What -mnop-mcount puts first in a function: nopl 0x0(%rax,%rax,1).
constexpr uint8_t entryNoOp[5] = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };

// The program file mapped for reading, unmapped when done.
struct MappedProgram {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    TARVO_QUIET MappedProgram()
    {
        int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        struct stat status { };
        if (file < 0)
            return;
        if (::fstat(file, &status) == 0 && status.st_size > 0) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, file, 0);
            if (mapped != MAP_FAILED) {
                bytes = static_cast<const uint8_t*>(mapped);
                size = static_cast<size_t>(status.st_size);
            }
        }
        ::close(file);
    }
    TARVO_QUIET ~MappedProgram()
    {
        if (bytes)
            ::munmap(const_cast<uint8_t*>(bytes), size);
    }
    TARVO_QUIET bool holds(uint64_t offset, uint64_t length) const
    {
        return offset <= size && length <= size - offset;
    }
};

} // namespace

TARVO_QUIET size_t FuzzCoverage::patchFunctionEntries()
{
    // The test programs are linked at a fixed address (-no-pie), so a symbol's value is where its
    // function is in memory.
    MappedProgram program;
    Elf64_Ehdr header;
    if (!program.holds(0, sizeof header))
        return 0;
    std::memcpy(&header, program.bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_type != ET_EXEC || header.e_shentsize != sizeof(Elf64_Shdr)
        || !program.holds(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return 0;
    if (header.e_phentsize != sizeof(Elf64_Phdr)
        || !program.holds(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr)))
        return 0;
    // The code segments, made writable once for all their functions: only places inside them are
    // read and patched.
    struct Code {
        uintptr_t first, end;
    };
    std::vector<Code> code;
    const auto pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (size_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr segment;
        std::memcpy(&segment, program.bytes + header.e_phoff + index * sizeof segment, sizeof segment);
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
            continue;
        uintptr_t first = segment.p_vaddr & ~(pageSize - 1);
        uintptr_t end = segment.p_vaddr + segment.p_memsz;
        if (::mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
            break;
        code.push_back({ first, end });
    }
    auto inCode = [&](uint64_t place) {
        return std::any_of(code.begin(), code.end(),
            [&](const Code& segment) { return place >= segment.first && place + sizeof entryNoOp <= segment.end; });
    };
    size_t patched = 0;
    for (size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr symbols;
        std::memcpy(&symbols, program.bytes + header.e_shoff + index * sizeof symbols, sizeof symbols);
        if (symbols.sh_type != SHT_SYMTAB || symbols.sh_entsize != sizeof(Elf64_Sym)
            || !program.holds(symbols.sh_offset, symbols.sh_size))
            continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, program.bytes + symbols.sh_offset + at, sizeof symbol);
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF || symbol.st_size < sizeof entryNoOp
                || !inCode(symbol.st_value))
                continue;
            auto* site = reinterpret_cast<uint8_t*>(symbol.st_value);
            if (std::memcmp(site, entryNoOp, sizeof entryNoOp) != 0)
                continue;
            intptr_t distance = reinterpret_cast<intptr_t>(&fuzzCoverageEntryHook) - reinterpret_cast<intptr_t>(site + 5);
            auto near = static_cast<int32_t>(distance); // one program's code spans far less than 2 GB
            uint8_t call[5] = { 0xE8 };
            std::memcpy(call + 1, &near, 4);
            std::memcpy(site, call, sizeof call);
            ++patched;
        }
    }
    for (const auto& segment : code)
        ::mprotect(reinterpret_cast<void*>(segment.first), segment.end - segment.first, PROT_READ | PROT_EXEC);
    return patched;
}

// The sanitizer's interceptors call these after each compare of the C library's (std::string and
// string_view compares end in memcmp); only unequal compares say what an input lacked.
TARVO_HOOK void __sanitizer_weak_hook_memcmp(void* site, const void* first, const void* second, size_t length, int result)
{
    if (result != 0)
        recordCompare(site, first, length, second, length);
}

TARVO_HOOK void __sanitizer_weak_hook_strncmp(void* site, const char* first, const char* second, size_t length, int result)
{
    if (result == 0 || !FuzzCoverage::compares)
        return;
    size_t firstLength = boundedLength(first), secondLength = boundedLength(second);
    recordCompare(site, first, firstLength < length ? firstLength : length, second,
        secondLength < length ? secondLength : length);
}

TARVO_HOOK void __sanitizer_weak_hook_strcmp(void* site, const char* first, const char* second, int result)
{
    if (result != 0 && FuzzCoverage::compares)
        recordCompare(site, first, boundedLength(first), second, boundedLength(second));
}

TARVO_HOOK void __sanitizer_weak_hook_strncasecmp(void* site, const char* first, const char* second, size_t length, int result)
{
    __sanitizer_weak_hook_strncmp(site, first, second, length, result);
}

TARVO_HOOK void __sanitizer_weak_hook_strcasecmp(void* site, const char* first, const char* second, int result)
{
    __sanitizer_weak_hook_strcmp(site, first, second, result);
}

// A search that found nothing: the needle is what the input lacked.
TARVO_HOOK void __sanitizer_weak_hook_strstr(void* site, const char* haystack, const char* needle, char* result)
{
    if (!result && FuzzCoverage::compares)
        recordCompare(site, needle, boundedLength(needle), haystack, 0);
}

TARVO_HOOK void __sanitizer_weak_hook_memmem(
    void* site, const void* haystack, size_t haystackLength, const void* needle, size_t needleLength, void* result)
{
    (void)haystack;
    (void)haystackLength;
    if (!result)
        recordCompare(site, needle, needleLength, haystack, 0);
}
