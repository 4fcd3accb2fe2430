tarvo_fuzzer(HostileRepliesFuzz ${CMAKE_CURRENT_LIST_DIR}/HostileRepliesFuzz.cpp DEPS Networking DevServer DataModel ViewController Interface ShellApp TestSupport GTest::gtest)
