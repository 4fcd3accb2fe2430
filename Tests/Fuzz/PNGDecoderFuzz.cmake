tarvo_fuzzer(PNGDecoderFuzz ${CMAKE_CURRENT_LIST_DIR}/PNGDecoderFuzz.cpp DEPS Graphics)
