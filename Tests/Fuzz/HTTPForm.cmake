tarvo_fuzzer(HTTPFormFuzz ${CMAKE_CURRENT_LIST_DIR}/HTTPFormFuzz.cpp DEPS HTTPRequest)
