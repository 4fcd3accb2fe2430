tarvo_fuzzer(ReplyEnvelopeFuzz ${CMAKE_CURRENT_LIST_DIR}/ReplyEnvelopeFuzz.cpp DEPS Networking)
