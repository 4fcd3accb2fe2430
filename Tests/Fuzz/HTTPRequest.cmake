tarvo_fuzzer(HTTPRequestFuzz ${CMAKE_CURRENT_LIST_DIR}/HTTPRequestFuzz.cpp DEPS HTTPRequest)
