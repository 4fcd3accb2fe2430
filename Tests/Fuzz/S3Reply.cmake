tarvo_fuzzer(S3ReplyFuzz ${CMAKE_CURRENT_LIST_DIR}/S3ReplyFuzz.cpp DEPS HTTPRequest)
