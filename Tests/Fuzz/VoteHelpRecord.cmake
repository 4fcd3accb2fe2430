tarvo_fuzzer(VoteHelpRecordFuzz ${CMAKE_CURRENT_LIST_DIR}/VoteHelpRecordFuzz.cpp DEPS ViewController Interface ShellApp DataModel UIKit)
