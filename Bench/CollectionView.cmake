tarvo_bench(CollectionViewBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollectionView.cpp DEPS CollectionView UIKit)
