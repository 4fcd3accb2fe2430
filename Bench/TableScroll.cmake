tarvo_bench(TableScroll SOURCES ${CMAKE_CURRENT_LIST_DIR}/TableScroll.cpp DEPS UIKit)
