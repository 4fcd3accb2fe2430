tarvo_fuzzer(NewsBodyFuzz ${CMAKE_CURRENT_LIST_DIR}/NewsBodyFuzz.cpp DEPS ViewController DataModel UIKit)
