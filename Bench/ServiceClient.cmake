# The program is called ServiceClient (`make bench BENCH=ServiceClient`).
pkg_check_modules(SERVICE_CLIENT_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl)
tarvo_bench(ServiceClientBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceClient.cpp DEPS Networking DevServer PkgConfig::SERVICE_CLIENT_BENCH_DEPS)
set_target_properties(ServiceClientBench PROPERTIES OUTPUT_NAME ServiceClient)
