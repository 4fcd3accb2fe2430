tarvo_fuzzer(RegexFuzz ${CMAKE_CURRENT_LIST_DIR}/RegexFuzz.cpp DEPS Regex)
