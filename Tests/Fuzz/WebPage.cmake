tarvo_fuzzer(WebPageFuzz ${CMAKE_CURRENT_LIST_DIR}/WebPageFuzz.cpp DEPS HTTPRequest)
