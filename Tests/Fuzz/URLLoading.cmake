tarvo_fuzzer(URLLoadingFuzz ${CMAKE_CURRENT_LIST_DIR}/URLLoadingFuzz.cpp DEPS URLLoading)
