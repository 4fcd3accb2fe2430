# The program is called AppLaunch (`make bench BENCH=AppLaunch`).
pkg_check_modules(APP_LAUNCH_BENCH_DEPS REQUIRED IMPORTED_TARGET sqlite3 libplist-2.0 libpng cairo)
tarvo_bench(AppLaunchBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppLaunch.cpp
  DEPS ShellApp Interface UITestDriver PkgConfig::APP_LAUNCH_BENCH_DEPS)
set_target_properties(AppLaunchBench PROPERTIES OUTPUT_NAME AppLaunch)
