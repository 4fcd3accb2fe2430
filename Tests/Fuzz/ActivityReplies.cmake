tarvo_fuzzer(ActivityRepliesFuzz ${CMAKE_CURRENT_LIST_DIR}/ActivityRepliesFuzz.cpp DEPS ViewController Interface ShellApp DataModel UIKit Networking)
