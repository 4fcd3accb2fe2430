tarvo_fuzzer(GIFDecoderFuzz ${CMAKE_CURRENT_LIST_DIR}/GIFDecoderFuzz.cpp DEPS Graphics)
