tarvo_fuzzer(NetLogWireFuzz ${CMAKE_CURRENT_LIST_DIR}/NetLogWireFuzz.cpp DEPS Logging)
