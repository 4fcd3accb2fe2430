tarvo_fuzzer(ContactDirectoryFuzz ${CMAKE_CURRENT_LIST_DIR}/ContactDirectoryFuzz.cpp DEPS ViewController)
