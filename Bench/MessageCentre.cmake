# The program is called MessageCentre (`make bench BENCH=MessageCentre`).
pkg_check_modules(MESSAGE_CENTRE_BENCH_DEPS REQUIRED IMPORTED_TARGET sqlite3 pangocairo)
tarvo_bench(MessageCentreBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageCentre.cpp
  DEPS ViewController Interface UITestDriver PkgConfig::MESSAGE_CENTRE_BENCH_DEPS)
set_target_properties(MessageCentreBench PROPERTIES OUTPUT_NAME MessageCentre)
