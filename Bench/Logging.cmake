# The logging framework against its raw peers (`make bench BENCH=Logging`). The peer logger
# library is used here only.
find_package(spdlog REQUIRED)
tarvo_bench(LoggingBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/Logging.cpp DEPS Logging spdlog::spdlog)
set_target_properties(LoggingBench PROPERTIES OUTPUT_NAME Logging)
