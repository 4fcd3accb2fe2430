tarvo_fuzzer(StoredArchiveFuzz ${CMAKE_CURRENT_LIST_DIR}/StoredArchiveFuzz.cpp DEPS DataModel)
