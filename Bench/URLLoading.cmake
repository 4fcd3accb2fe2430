# The program is called URLLoading (`make bench BENCH=URLLoading`).
pkg_check_modules(URLLOADING_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl)
tarvo_bench(URLLoadingBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/URLLoading.cpp DEPS URLLoading PkgConfig::URLLOADING_BENCH_DEPS)
set_target_properties(URLLoadingBench PROPERTIES OUTPUT_NAME URLLoading)
