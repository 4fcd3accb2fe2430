# The program is called HelpList (`make bench BENCH=HelpList`).
find_package(simdjson REQUIRED)
pkg_check_modules(HELP_LIST_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl sqlite3 pangocairo)
tarvo_bench(HelpListBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HelpList.cpp
  DEPS ViewController Interface UITestDriver DevServer simdjson::simdjson PkgConfig::HELP_LIST_BENCH_DEPS)
set_target_properties(HelpListBench PROPERTIES OUTPUT_NAME HelpList)
