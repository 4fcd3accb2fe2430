// The image pipeline against doing the same work by hand, in the same run:
//  - imagecache.memoryhit: a memory-cache hit, against a lookup in a locked hash map;
//  - imagecache.diskhit: a disk-cache hit (read + decode, memory emptied each time), against
//    reading the same file and decoding it;
//  - imagecache.fetch200: 200 pictures through the image manager from the stand-in service on
//    loopback (caches emptied before each run, not timed): each is looked up in the memory and
//    disk caches, downloaded two at a time, decoded on the download's thread, answered on the
//    main thread and stored in memory (its disk write is queued; the next round waits for the
//    writes, untimed); against the same 200 fetched with libcurl and decoded by two threads
//    (as wide as the manager's downloader).
#include "Bench/MedianReporter.h"
#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/ImageCache/IMImageManager.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr int kPictures = 200;
std::filesystem::path home;
std::unique_ptr<DevServer> server;
std::vector<std::string> urls;

// An avatar-like picture: a gradient with some noise, so the PNG is not trivially small.
Data avatarPNG(int seed, size_t w = 160, size_t h = 160)
{
    std::mt19937 random { uint32_t(seed) };
    std::vector<uint8_t> px(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &px[4 * (y * w + x)];
            p[0] = uint8_t(x + seed);
            p[1] = uint8_t(y * 2 + (random() & 15));
            p[2] = uint8_t((x ^ y) + seed * 3);
            p[3] = 255;
        }
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(CGImage::makeWithRGBA(w, h, px.data(), false))).value();
}

constexpr int kMemoryLookups = 200000;
constexpr int kDiskLookups = 300;

// One round of memory hits; answers its seconds.
double memoryHitOurs()
{
    static auto cache = [] {
        auto made = IMImageCache::initWithNamespace("bench-memory");
        made->storeImage(UIImage::imageWithData(avatarPNG(1)), "avatar", false);
        return made;
    }();
    return secondsOf([] {
        for (int i = 0; i < kMemoryLookups; ++i)
            benchmark::DoNotOptimize(cache->imageFromMemoryCacheForKey("avatar"));
    });
}

double memoryHitPeer()
{
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<UIImage>> map { { "avatar", UIImage::imageWithData(avatarPNG(1)) } };
    return secondsOf([] {
        for (int i = 0; i < kMemoryLookups; ++i) {
            std::shared_ptr<UIImage> found;
            {
                std::lock_guard guard(lock);
                auto it = map.find("avatar");
                if (it != map.end())
                    found = it->second;
            }
            benchmark::DoNotOptimize(found);
        }
    });
}

std::shared_ptr<IMImageCache> diskCache()
{
    static auto cache = [] {
        auto made = IMImageCache::initWithNamespace("bench-disk");
        Data bytes = avatarPNG(2);
        made->storeImage(UIImage::imageWithData(bytes), true, bytes, "avatar", true);
        made->diskImageExistsWithKey("avatar"); // waits for the write
        return made;
    }();
    return cache;
}

// One round of disk hits (memory emptied before each); answers its seconds.
double diskHitOurs()
{
    auto cache = diskCache();
    return secondsOf([&] {
        for (int i = 0; i < kDiskLookups; ++i) {
            cache->clearMemory();
            auto image = cache->imageFromDiskCacheForKey("avatar");
            if (!image) {
                std::fprintf(stderr, "no disk hit\n");
                std::exit(1);
            }
            benchmark::DoNotOptimize(image);
        }
    });
}

double diskHitPeer()
{
    std::string path = diskCache()->defaultCachePathForKey("avatar");
    return secondsOf([&] {
        for (int i = 0; i < kDiskLookups; ++i) {
            Data bytes;
            if (FILE* file = std::fopen(path.c_str(), "rb")) {
                uint8_t buffer[65536];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                    bytes.append(buffer, n);
                std::fclose(file);
            }
            auto image = UIImage::imageWithData(bytes);
            if (!image) {
                std::fprintf(stderr, "no decode\n");
                std::exit(1);
            }
            benchmark::DoNotOptimize(image);
        }
    });
}

void emptyCaches(IMImageCache& cache)
{
    cache.clearMemory();
    cache.clearDisk();
    cache.diskImageExistsWithKey("none"); // waits for the clearing and any write still queued
}

// One pass of the 200 through the manager; false when any failed.
bool fetchAllOurs(IMImageManager& manager)
{
    int answered = 0, images = 0;
    for (const auto& url : urls)
        manager.downloadWithURL(url, 0, nullptr, [&](std::shared_ptr<UIImage> image, std::optional<Error>, IMImageCacheSource, bool finished) {
            answered += finished;
            images += finished && image;
        });
    return NSRunLoop::main()->runUntil([&] { return answered == kPictures; }, 120) && images == kPictures;
}

// One round: the 200 through a manager whose caches were emptied first (not timed).
double fetchRoundOurs()
{
    static auto cache = IMImageCache::initWithNamespace("bench-fetch");
    static auto manager = IMImageManager::make(cache);
    emptyCaches(*cache);
    double seconds = secondsOf([] {
        if (!fetchAllOurs(*manager)) {
            std::fprintf(stderr, "fetch failed\n");
            std::exit(1);
        }
    });
    // The round's disk writes are still queued: let them finish before the other side runs.
    cache->diskImageExistsWithKey("none");
    return seconds;
}

size_t appendBody(char* bytes, size_t size, size_t count, void* out)
{
    static_cast<Data*>(out)->append(reinterpret_cast<const uint8_t*>(bytes), size * count);
    return size * count;
}

int fetchAllPeer()
{
    std::atomic<int> images { 0 };
    auto worker = [&](size_t first) {
        CURL* curl = curl_easy_init();
        for (size_t i = first; i < urls.size(); i += 2) {
            Data body;
            curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(curl) == CURLE_OK && UIImage::imageWithData(body))
                ++images;
        }
        curl_easy_cleanup(curl);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    return images;
}

double fetchRoundPeer()
{
    return secondsOf([] {
        if (fetchAllPeer() != kPictures) {
            std::fprintf(stderr, "fetch failed\n");
            std::exit(1);
        }
    });
}

} // namespace

int main()
{
    home = std::filesystem::temp_directory_path() / ("imagecache-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto made = DevServer::make({ ":memory:", true });
    if (!made.ok() || !made.value()->start(0).ok()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }
    server = std::move(made).value();
    for (int i = 0; i < kPictures; ++i) {
        std::string name = "bench-" + std::to_string(i) + ".png";
        server->store().putFile(name, avatarPNG(i).toString());
        urls.push_back(server->baseURL() + "/app/files/" + name);
    }

    // For tracing one side: IMAGE_BENCH_ONLY=fetch runs ten rounds of ours alone, =peer of the peer.
    if (const char* only = std::getenv("IMAGE_BENCH_ONLY")) {
        bool ours = std::string(only) == "fetch";
        for (int i = 0; i < 10; ++i)
            std::printf("%s, %d pictures: %.4f s\n", ours ? "ours" : "peer", kPictures, ours ? fetchRoundOurs() : fetchRoundPeer());
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        return 0;
    }
    // Every comparison alternates ours, peer, ours, ... after one untimed round of each (fresh
    // threads, connections, caches and heaps on either end), and prints the spread of the round
    // ratios: a load that comes and goes on the machine falls on both sides alike.
    memoryHitOurs();
    memoryHitPeer();
    printInterleavedRatio("imagecache.memoryhit", interleavedRatio(7, memoryHitOurs, memoryHitPeer), "1.2");
    diskHitOurs();
    diskHitPeer();
    printInterleavedRatio("imagecache.diskhit", interleavedRatio(7, diskHitOurs, diskHitPeer), "1.2");
    fetchRoundOurs();
    fetchRoundPeer();
    // Fifteen rounds: a round is short (a tenth of a second or two) and loopback latency swings
    // with the machine's load, so seven left the median moving by a tenth between runs.
    printInterleavedRatio("imagecache.fetch200", interleavedRatio(15, fetchRoundOurs, fetchRoundPeer), "1.3");
    server.reset();
    curl_global_cleanup();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
