# The program is called ChangliaoExchange (`make bench BENCH=ChangliaoExchange`).
pkg_check_modules(CHANGLIAO_BENCH_DEPS REQUIRED IMPORTED_TARGET libplist-2.0 libjpeg)
tarvo_bench(ChangliaoExchangeBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChangliaoExchange.cpp
  DEPS Changliao ChangliaoPeer PkgConfig::CHANGLIAO_BENCH_DEPS)
set_target_properties(ChangliaoExchangeBench PROPERTIES OUTPUT_NAME ChangliaoExchange)
