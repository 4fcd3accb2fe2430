// Linked into every program of the sanitized test tree. Undefined behaviour there stops at a trap
// instruction (the tree's sanitizer data would otherwise be most of each program's start-up), so
// the address sanitizer is asked to report that signal like a bad address: with the stack, whose
// first line names the check's file and line.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "handle_sigill=1";
}
