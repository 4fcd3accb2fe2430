#include "Platform/CoreData/PointerMap.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

// Random inserts and takes over a few thousand keys, against the standard map: every key must
// be found exactly while present (so erasing never strands an entry behind a freed slot, across
// the table's wrap-around and its growth), iteration must visit each entry once, and a take
// must answer the value stored.
TEST(PointerMap, AgreesWithTheStandardMapThroughInsertsAndTakes)
{
    std::vector<int> keys(3000);
    std::mt19937 random(7);
    for (int phase = 0; phase < 3; ++phase) {
        PointerMap<const int*, int> map;
        std::unordered_map<const int*, int> expected;
        // Phases: mostly adding, balanced, mostly taking (the table emptied and filled again).
        int addPercent = phase == 0 ? 80 : phase == 1 ? 50 : 30;
        for (int step = 0; step < 20000; ++step) {
            const int* key = &keys[random() % keys.size()];
            int value = int(random() % 1000000);
            if (int(random() % 100) < addPercent) {
                auto [it, added] = map.emplace(key, value);
                auto [_, expectedAdded] = expected.emplace(key, value);
                ASSERT_EQ(added, expectedAdded);
                ASSERT_EQ(it->first, key);
                ASSERT_EQ(it->second, expected[key]);
            } else {
                auto found = expected.find(key);
                int taken = map.take(key);
                ASSERT_EQ(taken, found == expected.end() ? 0 : found->second);
                if (found != expected.end())
                    expected.erase(found);
            }
            if (step % 997 == 0 || step == 19999) {
                ASSERT_EQ(map.size(), expected.size());
                for (auto& k : keys) {
                    auto it = map.find(&k);
                    auto e = expected.find(&k);
                    ASSERT_EQ(it == map.end(), e == expected.end());
                    if (e != expected.end()) {
                        ASSERT_EQ(it->second, e->second);
                    }
                }
                size_t visited = 0;
                for (auto& [k, v] : map) {
                    ASSERT_EQ(expected.at(k), v);
                    ++visited;
                }
                ASSERT_EQ(visited, expected.size());
            }
        }
        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_TRUE(map.begin() == map.end());
        EXPECT_TRUE(map.find(&keys[0]) == map.end());
        EXPECT_EQ(map.take(&keys[0]), 0);
    }
}
