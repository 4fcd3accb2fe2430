tarvo_fuzzer(PropertyListFuzz ${CMAKE_CURRENT_LIST_DIR}/PropertyListFuzz.cpp DEPS Foundation)
