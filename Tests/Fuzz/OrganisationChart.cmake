tarvo_fuzzer(OrganisationChartFuzz ${CMAKE_CURRENT_LIST_DIR}/OrganisationChartFuzz.cpp DEPS ViewController)
