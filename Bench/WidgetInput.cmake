pkg_check_modules(WIDGET_INPUT_BENCH_DEPS REQUIRED IMPORTED_TARGET pangocairo)
tarvo_bench(WidgetInputBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetInput.cpp DEPS Widgets PkgConfig::WIDGET_INPUT_BENCH_DEPS)
