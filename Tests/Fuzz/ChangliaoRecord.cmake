tarvo_fuzzer(ChangliaoRecordFuzz ${CMAKE_CURRENT_LIST_DIR}/ChangliaoRecordFuzz.cpp DEPS Changliao UIKit)
