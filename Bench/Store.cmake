# The program is called Store (`make bench BENCH=Store`).
tarvo_bench(StoreBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/Store.cpp DEPS DataModel)
set_target_properties(StoreBench PROPERTIES OUTPUT_NAME Store)
