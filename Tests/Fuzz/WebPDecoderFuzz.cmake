tarvo_fuzzer(WebPDecoderFuzz ${CMAKE_CURRENT_LIST_DIR}/WebPDecoderFuzz.cpp DEPS Graphics)
