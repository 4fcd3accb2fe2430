tarvo_fuzzer(MatchRepliesFuzz ${CMAKE_CURRENT_LIST_DIR}/MatchRepliesFuzz.cpp DEPS ViewController Interface ShellApp DataModel UIKit)
