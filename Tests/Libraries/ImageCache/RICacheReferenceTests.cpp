// The persistent key/value cache against a plain model, over seeded sequences of stores (with a
// lifetime, or none, which leaves the file but not the key), removals, lifetime changes and
// clearings on valid and refused keys (refused by every operation). Writes land later by design, so after
// each operation the test waits (within the hang guard) for the cache to settle where the model says, then
// reads the folder directly: one file per stored key with the model's bytes (files stored without a lifetime
// stay until overwritten). At the end of a sequence the index file, parsed by libplist, must name
// exactly the keys alive in the model, and a cache opened again on the folder must read them.
// TARVO_RICACHE_SEEDS sets how many sequences (a long run).
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/RICache.h"
#include "Tests/Support/PythonServer.h"

#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace ImageCacheTest;

namespace {

std::map<std::string, std::string> cacheFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        std::string name = item.path().filename().string();
        if (name == "RICache.plist")
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        files[name] = out.str();
    }
    return files;
}

// The keys the index file names, read by libplist; nothing when it is missing or unreadable.
std::optional<std::set<std::string>> indexKeys(const std::string& folder)
{
    std::ifstream in(folder + "/RICache.plist", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    std::string bytes = out.str();
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        if (root)
            plist_free(root);
        return std::nullopt;
    }
    std::set<std::string> keys;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, it, &key, &value);
        if (!key)
            break;
        if (plist_get_node_type(value) == PLIST_DATE)
            keys.insert(key);
        std::free(key);
    }
    std::free(it);
    plist_free(root);
    return keys;
}

} // namespace

TEST(RICacheReference, FilesIndexAndReadsFollowThePlainModel)
{
    int sequences = referenceCaseCount("TARVO_RICACHE_SEEDS", 12);
    const std::vector<std::string> keys { "a", "b.png", "名字", "x y", "", ".", "..", "a/b",
        "RICache.plist" };
    int mismatches = 0;
    for (int seed = 1; seed <= sequences && mismatches == 0; ++seed) {
        std::mt19937 random { unsigned(seed) };
        std::string root = makeTemporaryDirectory(), folder = root + "/RICache";
        auto cache = RICache::initWithCacheDirectory(folder);
        std::map<std::string, std::string> files; // what the folder must hold
        std::set<std::string> alive; // the keys with a lifetime still ahead
        std::string history;
        for (int step = 0; step < 25 && mismatches == 0; ++step) {
            const std::string& key = keys[random() % keys.size()];
            bool valid = RICache::isValidKey(key);
            switch (random() % 6) {
            case 0:
            case 1:
            case 2: {
                std::string bytes = "bytes " + std::to_string(random()) + std::string(random() % 3000, 'x');
                double lifetime = random() % 5 ? 3600 : 0;
                cache->setData(Data::fromString(bytes), key, lifetime);
                if (valid) {
                    files[key] = bytes;
                    if (lifetime > 0)
                        alive.insert(key);
                    else
                        alive.erase(key);
                }
                history += "\n  store " + std::to_string(bytes.size()) + " bytes for \"" + key + "\""
                    + (lifetime > 0 ? "" : " without a lifetime");
                break;
            }
            case 3:
                cache->removeCacheForKey(key);
                if (valid) {
                    files.erase(key);
                    alive.erase(key);
                }
                history += "\n  remove \"" + key + "\"";
                break;
            case 4: {
                double lifetime = random() % 2 ? 7200 : -1;
                cache->setCacheTimeoutInterval(lifetime, key);
                if (valid && lifetime > 0)
                    alive.insert(key);
                else
                    alive.erase(key);
                history += "\n  lifetime " + std::to_string(int(lifetime)) + " for \"" + key + "\"";
                break;
            }
            case 5:
                if (random() % 3 == 0) {
                    cache->clearCache();
                    for (const auto& k : alive)
                        files.erase(k);
                    alive.clear();
                    history += "\n  clear";
                }
                break;
            }
            // Settled as the model says: the folder's files, and every key reading as the model has it.
            auto settled = [&] {
                if (cacheFiles(folder) != files)
                    return false;
                for (const auto& k : keys) {
                    auto file = files.find(k);
                    bool readable = alive.contains(k) && file != files.end();
                    auto data = cache->dataForKey(k);
                    if (bool(data) != readable || (data && data->toString() != file->second))
                        return false;
                }
                return true;
            };
            if (!pumpUntil(settled)) {
                ++mismatches;
                std::string listed;
                for (const auto& [name, bytes] : cacheFiles(folder))
                    listed += " \"" + name + "\" (" + std::to_string(bytes.size()) + ")";
                ADD_FAILURE() << "seed " << seed << " step " << step << ": the folder holds" << listed
                              << "; the model " << files.size() << " files, " << alive.size() << " keys alive"
                              << history;
            }
        }
        if (mismatches == 0) {
            // The index as saved (its saves are coalesced), then the folder opened again.
            std::set<std::string> indexed;
            for (const auto& k : alive)
                indexed.insert(k);
            if (!pumpUntil([&] { return indexKeys(folder) == std::optional(indexed); })) {
                ++mismatches;
                ADD_FAILURE() << "seed " << seed << ": the index file names "
                              << (indexKeys(folder) ? std::to_string(indexKeys(folder)->size()) : "no")
                              << " keys, the model " << indexed.size() << history;
            }
            cache.reset();
            auto reopened = RICache::initWithCacheDirectory(folder);
            for (const auto& k : keys) {
                auto file = files.find(k);
                bool readable = alive.contains(k) && file != files.end();
                auto data = reopened->dataForKey(k);
                if (bool(data) != readable || (data && data->toString() != file->second)) {
                    ++mismatches;
                    ADD_FAILURE() << "seed " << seed << ": reopened, \"" << k << "\" reads "
                                  << (data ? std::to_string(data->length()) + " bytes" : "nothing")
                                  << history;
                }
            }
        }
        std::filesystem::remove_all(root);
    }
    EXPECT_EQ(mismatches, 0);
}
