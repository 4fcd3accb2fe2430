tarvo_fuzzer(KeyedArchiveFuzz ${CMAKE_CURRENT_LIST_DIR}/KeyedArchiveFuzz.cpp DEPS Foundation)
