tarvo_fuzzer(MessageListFuzz ${CMAKE_CURRENT_LIST_DIR}/MessageListFuzz.cpp DEPS ViewController)
