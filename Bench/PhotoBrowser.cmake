# The program is called PhotoBrowser (`make bench BENCH=PhotoBrowser`).
tarvo_bench(PhotoBrowserBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhotoBrowser.cpp DEPS PhotoBrowser UITestDriver DevServer)
set_target_properties(PhotoBrowserBench PROPERTIES OUTPUT_NAME PhotoBrowser)
