# The program is called WindowFrames (`make bench BENCH=WindowFrames`); its raw peer, WindowPeer,
# is built beside the benchmarks but outside Bench/, so the bench runner does not take it for one.
pkg_check_modules(WINDOW_BENCH_DEPS REQUIRED IMPORTED_TARGET x11 xtst xdamage sdl2 cairo)
add_executable(WindowPeer ${CMAKE_CURRENT_LIST_DIR}/WindowPeer/WindowPeer.cpp)
target_link_libraries(WindowPeer PRIVATE PkgConfig::WINDOW_BENCH_DEPS)
set_target_properties(WindowPeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/BenchPeers)
tarvo_bench(WindowFramesBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowFrames.cpp
  ${CMAKE_SOURCE_DIR}/Tests/Support/XvfbServer.cpp ${CMAKE_SOURCE_DIR}/Tests/Support/XDisplayDriver.cpp
  ${CMAKE_SOURCE_DIR}/Tests/Support/WindowProgram.cpp
  DEPS Walk ShellApp Interface UITestDriver DevServer Graphics PkgConfig::WINDOW_BENCH_DEPS)
set_target_properties(WindowFramesBench PROPERTIES OUTPUT_NAME WindowFrames)
add_dependencies(WindowFramesBench WindowPeer TarvoApp)
target_compile_definitions(WindowFramesBench PRIVATE TARVO_APP_PATH="$<TARGET_FILE:TarvoApp>"
  TARVO_WINDOW_PEER_PATH="$<TARGET_FILE:WindowPeer>")
