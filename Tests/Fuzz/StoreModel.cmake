tarvo_fuzzer(StoreModelFuzz ${CMAKE_CURRENT_LIST_DIR}/StoreModelFuzz.cpp DEPS CoreData)
