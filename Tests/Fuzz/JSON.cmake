tarvo_fuzzer(JSONFuzz ${CMAKE_CURRENT_LIST_DIR}/JSONFuzz.cpp DEPS Foundation)
# The reference reading's RapidJSON 1.1 adds to its stack's null pointer before the first
# allocation; that report is the library's, not this target's.
if(TARVO_FUZZ)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/JSONFuzz.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
endif()
