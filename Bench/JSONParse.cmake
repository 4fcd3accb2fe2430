tarvo_bench(JSONParse SOURCES ${CMAKE_CURRENT_LIST_DIR}/JSONParse.cpp DEPS Foundation)
