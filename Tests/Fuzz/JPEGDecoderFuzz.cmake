tarvo_fuzzer(JPEGDecoderFuzz ${CMAKE_CURRENT_LIST_DIR}/JPEGDecoderFuzz.cpp DEPS Graphics)
