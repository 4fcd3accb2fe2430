# The program is called NewsPage (`make bench BENCH=NewsPage`).
find_package(simdjson REQUIRED)
pkg_check_modules(NEWS_PAGE_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl sqlite3 pangocairo)
tarvo_bench(NewsPageBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NewsPage.cpp
  DEPS ViewController Interface UITestDriver DevServer simdjson::simdjson PkgConfig::NEWS_PAGE_BENCH_DEPS)
set_target_properties(NewsPageBench PROPERTIES OUTPUT_NAME NewsPage)
