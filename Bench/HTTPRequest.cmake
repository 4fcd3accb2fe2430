# The program is called HTTPRequest (`make bench BENCH=HTTPRequest`).
pkg_check_modules(HTTPREQUEST_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl cpp-httplib zlib)
tarvo_bench(HTTPRequestBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HTTPRequest.cpp DEPS HTTPRequest PkgConfig::HTTPREQUEST_BENCH_DEPS)
set_target_properties(HTTPRequestBench PROPERTIES OUTPUT_NAME HTTPRequest)
