tarvo_fuzzer(JSONFuzz ${CMAKE_CURRENT_LIST_DIR}/JSONFuzz.cpp DEPS Foundation)
