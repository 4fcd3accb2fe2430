pkg_check_modules(GRAPHICS_BENCH_DEPS REQUIRED IMPORTED_TARGET libpng libjpeg pangocairo)
tarvo_bench(GraphicsBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsBench.cpp DEPS Graphics PkgConfig::GRAPHICS_BENCH_DEPS)
