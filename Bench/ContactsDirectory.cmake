# The program is called ContactsDirectory (`make bench BENCH=ContactsDirectory`).
pkg_check_modules(CONTACTS_DIRECTORY_BENCH_DEPS REQUIRED IMPORTED_TARGET sqlite3 pangocairo)
tarvo_bench(ContactsDirectoryBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContactsDirectory.cpp
  DEPS ViewController Interface UITestDriver PkgConfig::CONTACTS_DIRECTORY_BENCH_DEPS)
set_target_properties(ContactsDirectoryBench PROPERTIES OUTPUT_NAME ContactsDirectory)
