tarvo_fuzzer(DataDetectorFuzz ${CMAKE_CURRENT_LIST_DIR}/DataDetectorFuzz.cpp DEPS Widgets)
