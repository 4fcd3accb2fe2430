tarvo_fuzzer(AssetURLFuzz ${CMAKE_CURRENT_LIST_DIR}/AssetURLFuzz.cpp DEPS AssetsLibrary)
