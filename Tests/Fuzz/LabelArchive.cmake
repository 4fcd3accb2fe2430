tarvo_fuzzer(LabelArchiveFuzz ${CMAKE_CURRENT_LIST_DIR}/LabelArchiveFuzz.cpp DEPS Widgets)
