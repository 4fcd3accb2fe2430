tarvo_fuzzer(LogFileNameFuzz ${CMAKE_CURRENT_LIST_DIR}/LogFileNameFuzz.cpp DEPS Logging)
