# The program is called Regex (`make bench BENCH=Regex`); the target needs another name
# beside the library of that name.
tarvo_bench(RegexBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/Regex.cpp DEPS Regex)
set_target_properties(RegexBench PROPERTIES OUTPUT_NAME Regex)
