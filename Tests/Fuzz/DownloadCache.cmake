tarvo_fuzzer(DownloadCacheFuzz ${CMAKE_CURRENT_LIST_DIR}/DownloadCacheFuzz.cpp DEPS HTTPRequest)
