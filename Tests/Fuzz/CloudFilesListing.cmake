tarvo_fuzzer(CloudFilesListingFuzz ${CMAKE_CURRENT_LIST_DIR}/CloudFilesListingFuzz.cpp DEPS HTTPRequest)
