# The program is called ImageCache (`make bench BENCH=ImageCache`).
pkg_check_modules(IMAGE_CACHE_BENCH_DEPS REQUIRED IMPORTED_TARGET libcurl)
tarvo_bench(ImageCacheBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageCache.cpp DEPS ImageCache DevServer PkgConfig::IMAGE_CACHE_BENCH_DEPS)
set_target_properties(ImageCacheBench PROPERTIES OUTPUT_NAME ImageCache)
