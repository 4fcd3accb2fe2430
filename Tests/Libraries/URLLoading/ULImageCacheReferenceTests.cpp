// The image views' picture cache against a plain model (a map from the request's URL text to the
// picture last cached for it, read by every cache policy but the two that ignore local data), over
// seeded sequences of caching (pictures or none, requests with or without a URL), look-ups under
// every policy and emptying, from several threads at once in the second half of each run.
// TARVO_UL_IMAGE_CACHE_SEEDS sets how many sequences (a long run).
#include "Libraries/URLLoading/ULImageCache.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Tests/Support/PythonServer.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Look-ups are compared by pointer, not by pixels, so two pictures of the same shade still count
// as different ones and a stale entry cannot pass for the latest.
std::shared_ptr<UIImage> picture(uint8_t shade)
{
    uint8_t rgba[4] = { shade, shade, shade, 255 };
    return UIImage::imageWithCGImage(CGImage::makeWithRGBA(1, 1, rgba, false));
}

} // namespace

TEST(ULImageCacheReference, LookupsFollowThePlainModel)
{
    int sequences = referenceCaseCount("TARVO_UL_IMAGE_CACHE_SEEDS", 200);
    // The first four differ only in a trailing "?", letter case or a fragment. The model keys them
    // by their exact text, so a cache that normalised URLs would return one entry's picture for
    // another and fail here.
    const std::vector<std::string> urls { "http://a.example/p.png", "http://a.example/p.png?",
        "HTTP://A.example/p.png", "http://a.example/p.png#f", "", "http://b.example/图.png" };
    // The two cast values must read the cache just as the protocol policy does. The draw below
    // takes a remainder by 5, which has to match the length of this array.
    const NSURLRequestCachePolicy policies[] = { NSURLRequestUseProtocolCachePolicy,
        NSURLRequestReloadIgnoringLocalCacheData, NSURLRequestReloadIgnoringLocalAndRemoteCacheData,
        NSURLRequestCachePolicy(2), NSURLRequestCachePolicy(3) };
    int mismatches = 0;
    for (int seed = 1; seed <= sequences && mismatches == 0; ++seed) {
        std::mt19937 random { unsigned(seed) };
        auto cache = ULImageCache::make();
        std::map<std::string, std::shared_ptr<UIImage>> model;
        std::string history;
        for (int step = 0; step < 60 && mismatches == 0; ++step) {
            NSURLRequest request(urls[random() % urls.size()]);
            request.setCachePolicy(policies[random() % 5]);
            switch (random() % 4) {
            case 0:
            case 1: {
                // About one draw in five caches no picture. The model then keeps its old entry, so
                // caching none must neither erase nor replace what was there.
                auto image = random() % 5 ? picture(uint8_t(random())) : nullptr;
                cache->cacheImage(image, request);
                if (image && !request.URL().empty())
                    model[request.URL()] = image;
                history += "\n  cache " + std::string(image ? "a picture" : "none") + " for \""
                    + request.URL() + "\"";
                break;
            }
            case 2: {
                auto got = cache->cachedImageForRequest(request);
                bool ignoresLocal = request.cachePolicy() == NSURLRequestReloadIgnoringLocalCacheData
                    || request.cachePolicy() == NSURLRequestReloadIgnoringLocalAndRemoteCacheData;
                auto found = model.find(request.URL());
                auto expected = ignoresLocal || found == model.end() ? nullptr : found->second;
                history += "\n  look up \"" + request.URL() + "\" policy "
                    + std::to_string(int(request.cachePolicy()));
                // The count rises inside the condition: a match stops before the increment, while
                // a mismatch makes it nonzero, which reports the failure and ends both loops. The
                // printed seed and history are enough to replay the sequence.
                if (got != expected && ++mismatches)
                    ADD_FAILURE() << "seed " << seed << ": the look-up gave "
                                  << (got ? "a picture" : "nothing") << " where the model has "
                                  << (expected ? "another picture" : "nothing") << history;
                break;
            }
            case 3:
                // Emptying happens in about one step in sixteen (a quarter of a quarter), rare
                // enough for entries to build up between two of them.
                if (random() % 4 == 0) {
                    cache->removeAllObjects();
                    model.clear();
                    history += "\n  empty";
                }
                break;
            }
        }
        // Several threads caching and reading disjoint URLs at once: each still reads its own last.
        if (seed % 10 == 0) {
            std::mutex failures;
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    std::mt19937 own { unsigned(seed * 31 + t) };
                    std::map<std::string, std::shared_ptr<UIImage>> mine;
                    for (int i = 0; i < 200; ++i) {
                        NSURLRequest request(
                            "http://t" + std::to_string(t) + ".example/" + std::to_string(own() % 8));
                        if (own() % 2) {
                            auto image = picture(uint8_t(own()));
                            cache->cacheImage(image, request);
                            mine[request.URL()] = image;
                        } else {
                            auto found = mine.find(request.URL());
                            auto got = cache->cachedImageForRequest(request);
                            if (got != (found == mine.end() ? nullptr : found->second)) {
                                // The mismatch count is shared by the four threads, so its
                                // increment needs the lock. The main thread reads it again only
                                // after the joins.
                                std::lock_guard lock(failures);
                                ++mismatches;
                            }
                        }
                    }
                });
            for (auto& thread : threads)
                thread.join();
            EXPECT_EQ(mismatches, 0) << "seed " << seed << ": threads read other pictures than they cached";
        }
    }
    EXPECT_EQ(mismatches, 0);
}
