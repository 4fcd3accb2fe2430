# The program is called ActivityLists (`make bench BENCH=ActivityLists`).
find_package(simdjson REQUIRED)
pkg_check_modules(ACTIVITY_LISTS_BENCH_DEPS REQUIRED IMPORTED_TARGET sqlite3 libcurl)
tarvo_bench(ActivityListsBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ActivityLists.cpp
  DEPS ViewController Interface UITestDriver DevServer simdjson::simdjson PkgConfig::ACTIVITY_LISTS_BENCH_DEPS)
set_target_properties(ActivityListsBench PROPERTIES OUTPUT_NAME ActivityLists)
