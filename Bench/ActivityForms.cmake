# The program is called ActivityForms (`make bench BENCH=ActivityForms`).
pkg_check_modules(ACTIVITY_FORMS_BENCH_DEPS REQUIRED IMPORTED_TARGET sqlite3 pangocairo)
tarvo_bench(ActivityFormsBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ActivityForms.cpp
  DEPS ViewController Interface UITestDriver PkgConfig::ACTIVITY_FORMS_BENCH_DEPS)
set_target_properties(ActivityFormsBench PROPERTIES OUTPUT_NAME ActivityForms)
