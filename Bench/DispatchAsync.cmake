tarvo_bench(DispatchAsync SOURCES ${CMAKE_CURRENT_LIST_DIR}/DispatchAsync.cpp DEPS Dispatch)
