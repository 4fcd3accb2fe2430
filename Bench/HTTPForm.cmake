# The program is called HTTPForm (`make bench BENCH=HTTPForm`).
pkg_check_modules(HTTPFORM_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl)
tarvo_bench(HTTPFormBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HTTPForm.cpp DEPS HTTPRequest PkgConfig::HTTPFORM_BENCH_DEPS)
set_target_properties(HTTPFormBench PROPERTIES OUTPUT_NAME HTTPForm)
