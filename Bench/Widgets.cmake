pkg_check_modules(WIDGETS_BENCH_DEPS REQUIRED IMPORTED_TARGET pangocairo)
tarvo_bench(WidgetsBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/Widgets.cpp DEPS Widgets PkgConfig::WIDGETS_BENCH_DEPS)
