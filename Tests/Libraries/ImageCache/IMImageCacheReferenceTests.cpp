// The image cache against a plain model, over seeded sequences of stores (given bytes or bytes
// encoded from the picture, to memory or to disk too), removals, clearings and look-ups (memory,
// disk, the queued query) under a seeded memory cost limit. The model is a map of files by key and
// a list of the pictures in memory, most recently used first, evicting from the back past the cost
// limit (a picture costlier than the whole limit is not kept). After each operation, once the disk
// queue is idle, the cache's folder is read directly: the files named by each key's MD5 (computed
// here by OpenSSL) with exactly the model's bytes, and nothing else. TARVO_IMAGE_CACHE_SEEDS sets
// how many sequences (a long run).
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/IMImageCache.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/RunLoop/NSOperation.h"
#include "Tests/Support/MD5Hex.h"
#include "Tests/Support/PythonServer.h"


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <random>
#include <sstream>

using namespace ImageCacheTest;

namespace {

struct ModelFile {
    std::string bytes;
    bool picture { false }; // decodes to a picture
    uint64_t cost { 0 }; // of that picture
};

struct ModelPicture {
    std::string key;
    std::shared_ptr<UIImage> image; // null for one decoded from a file (a new object)
    uint64_t cost;
};

// _total equals the sum of the costs in _memory, so each change to the list adjusts it too. The
// front of the list is the most recently used picture, and a limit of 0 means no limit.
class Model {
public:
    explicit Model(uint64_t limit)
        : _limit(limit)
    {
    }

    // Drops the old picture under the key first, so that its cost is not counted twice and it goes
    // even when the new one is too costly to keep. With a limit of 1500, a 10x10 picture (400)
    // replaced by a 20x20 one (1600) leaves nothing under the key.
    void put(const std::string& key, std::shared_ptr<UIImage> image, uint64_t cost)
    {
        remove(key);
        if (_limit && cost > _limit)
            return;
        _memory.push_front({ key, std::move(image), cost });
        _total += cost;
        // The new picture sits at the front and fits the limit by itself, so the loop ends before
        // reaching it and the list never runs empty here.
        while (_limit && _total > _limit) {
            _total -= _memory.back().cost;
            _memory.pop_back();
        }
    }
    // A look-up is a use, so the entry found moves to the front. The pointer is into the list and
    // holds until that entry is removed or evicted.
    const ModelPicture* get(const std::string& key)
    {
        auto it = std::find_if(_memory.begin(), _memory.end(), [&](auto& p) { return p.key == key; });
        if (it == _memory.end())
            return nullptr;
        _memory.splice(_memory.begin(), _memory, it);
        return &_memory.front();
    }
    void remove(const std::string& key)
    {
        auto it = std::find_if(_memory.begin(), _memory.end(), [&](auto& p) { return p.key == key; });
        if (it != _memory.end()) {
            _total -= it->cost;
            _memory.erase(it);
        }
    }
    void clearMemory()
    {
        _memory.clear();
        _total = 0;
    }
    size_t count() const { return _memory.size(); }
    uint64_t total() const { return _total; }

    std::map<std::string, ModelFile> files;

private:
    uint64_t _limit;
    uint64_t _total { 0 };
    std::list<ModelPicture> _memory;
};

// Each file's name and bytes. With the error code, a folder that cannot be opened reads as an
// empty one rather than throwing.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        files[item.path().filename().string()] = out.str();
    }
    return files;
}

// A picture read from disk against its file's bytes, read from the folder here and decoded
// plainly: the same pixels, the key's scale ("@2x" names), a bitmap of its own in a drawing
// layout. Empty when they agree.
std::string differenceFromFile(const UIImage& got, const std::string& key, const std::string& folder)
{
    std::ifstream in(folder + "/" + md5Hex(key, false), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto plain = UIImage::imageWithData(Data::fromString(bytes.str()));
    const auto& bitmap = got.CGImage();
    if (!plain || !bitmap)
        return "a picture from disk whose file does not decode";
    const auto& reference = plain->CGImage();
    double scale = key.ends_with("@2x.png") ? 2 : 1;
    if (got.scale() != scale || got.imageOrientation() != plain->imageOrientation())
        return "a picture from disk at scale " + std::to_string(got.scale());
    if (bitmap->alphaInfo() != kCGImageAlphaPremultipliedFirst
        && bitmap->alphaInfo() != kCGImageAlphaNoneSkipFirst)
        return "a picture from disk in a layout not drawn as it is";
    // Sizes are compared before the pixels, so the loops below stay inside both bitmaps.
    if (bitmap->width() != reference->width() || bitmap->height() != reference->height())
        return "a picture from disk of " + std::to_string(bitmap->width()) + "x"
            + std::to_string(bitmap->height());
    for (size_t y = 0; y < reference->height(); ++y)
        for (size_t x = 0; x < reference->width(); ++x)
            if (!(bitmap->pixelAt(x, y) == reference->pixelAt(x, y)))
                return "a picture from disk whose pixel " + std::to_string(x) + "," + std::to_string(y)
                    + " differs from its file's";
    return {};
}

} // namespace

// Each step does one random operation on the cache and the same on the model, notes it in the
// history, and then compares the answer, the folder and the memory.
TEST(IMImageCacheReference, MemoryAndFilesFollowThePlainModel)
{
    int sequences = referenceCaseCount("TARVO_IMAGE_CACHE_SEEDS", 24);
    // The 300-letter key is longer than common file systems let a file name be, "../escape" would
    // point outside the folder if used as a path, and "@2x" asks for scale 2. Seven keys over 40
    // steps mean that the same key is often stored, replaced and looked up again.
    const std::vector<std::string> keys { "http://a.example/p.png", "http://a.example/p@2x.png", "",
        "键/图片?x=1&y=%20", "http://a.example/" + std::string(300, 'l'), "../escape", "k" };
    int mismatches = 0;
    // The first mismatch ends the run: after it the model and the cache have parted, and later
    // differences would only repeat it.
    for (int seed = 1; seed <= sequences && mismatches == 0; ++seed) {
        std::mt19937 random { unsigned(seed) };
        // Process id and seed in the name give each sequence a folder of its own, also when two
        // runs overlap.
        auto cache = IMImageCache::initWithNamespace(
            "reference-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
        // Pictures stored below go up to 30x30, 3600 bytes: a limit of 1500 turns some away, 4000
        // keeps any one, 12000 keeps at least three of the largest, and 0 sets no limit.
        uint64_t limits[] = { 0, 1500, 4000, 12000 };
        uint64_t limit = limits[random() % 4];
        cache->setMaxMemoryCost(uint32_t(limit));
        Model model(limit);
        std::string history;
        for (int step = 0; step < 40 && mismatches == 0; ++step) {
            const std::string& key = keys[random() % keys.size()];
            std::string did;
            std::string fault;
            switch (random() % 9) {
            case 0:
            case 1: { // store given bytes: a PNG, a JPEG or bytes that are no picture
                size_t w = 1 + random() % 30, h = 1 + random() % 30;
                // The picture and the bytes are made apart and usually differ in size, so a
                // look-up shows whether it was answered from memory or from the file.
                auto image = UIImage::imageWithCGImage(solidPicture(w, h, { uint8_t(random()), 9, 9, 255 }));
                int kind = int(random() % 3);
                Data bytes = kind == 0 ? pngData(1 + random() % 20, 1 + random() % 20)
                    : kind == 1        ? jpegData(1 + random() % 20, 1 + random() % 20)
                                       : Data::fromString("not a picture " + std::to_string(random()));
                bool toDisk = random() % 4 != 0;
                cache->storeImage(image, false, bytes, key, toDisk);
                uint64_t cost = w * h * 4;
                model.put(key, image, cost);
                // A store to memory alone leaves an older file under the key as it was, so the
                // model's file is not touched either.
                if (toDisk) {
                    // The file's cost comes from decoding its own bytes, not from w and h: a 12x5
                    // PNG costs 12 * 5 * 4 = 240 whatever picture was stored with it. Text costs
                    // 0.
                    auto decoded = kind == 2 ? nullptr : UIImage::imageWithData(bytes);
                    model.files[key] = { bytes.toString(), kind != 2,
                        decoded ? uint64_t(decoded->CGImage()->width() * decoded->CGImage()->height() * 4)
                                : 0 };
                }
                did = "store " + std::to_string(w) + "x" + std::to_string(h)
                    + (toDisk ? " with bytes " : " in memory ") + std::to_string(kind);
                break;
            }
            case 2: { // store, encoding the picture
                size_t w = 1 + random() % 30, h = 1 + random() % 30;
                auto image = UIImage::imageWithCGImage(solidPicture(w, h, { 9, uint8_t(random()), 9, 255 }));
                cache->storeImage(image, key);
                model.put(key, image, w * h * 4);
                // The model encodes the picture by itself, so the folder check below needs the
                // encoder to give the same bytes twice for the same picture.
                model.files[key] = { UIImagePNGRepresentation(image).value().toString(), true, w * h * 4 };
                did = "store encoded " + std::to_string(w) + "x" + std::to_string(h);
                break;
            }
            case 3: {
                bool fromDisk = random() % 2;
                cache->removeImageForKey(key, fromDisk);
                model.remove(key);
                if (fromDisk)
                    model.files.erase(key);
                did = fromDisk ? "remove" : "remove from memory";
                break;
            }
            case 4:
                if (random() % 2) {
                    cache->clearMemory();
                    model.clearMemory();
                    did = "clear memory";
                } else {
                    cache->clearDisk();
                    model.files.clear();
                    did = "clear disk";
                }
                break;
            case 5:
            case 6: { // a look-up: memory alone, memory then disk, or the queued query
                int road = int(random() % 3);
                std::shared_ptr<UIImage> got;
                if (road == 0) {
                    got = cache->imageFromMemoryCacheForKey(key);
                } else if (road == 1) {
                    // This road asks memory before disk: with a stored picture still in memory,
                    // that very object is expected below.
                    got = cache->imageFromDiskCacheForKey(key);
                } else {
                    // A memory hit may answer inside the call and a disk look-up later on the main
                    // thread; waiting on the flag covers both.
                    bool answered = false;
                    cache->queryDiskCacheForKey(key, [&](std::shared_ptr<UIImage> image, IMImageCacheSource) {
                        got = std::move(image);
                        answered = true;
                    });
                    if (!pumpUntil([&] { return answered; }))
                        fault = "the query never answered";
                }
                // Runs for each road and after the cache's own look-up, so that both sides count
                // it as a use and evict in the same order later.
                const ModelPicture* held = model.get(key);
                std::shared_ptr<UIImage> expected = held ? held->image : nullptr;
                bool expectPicture = held != nullptr;
                // Only a miss in memory on a road that reads the disk brings a file in, and bytes
                // that do not decode bring nothing.
                if (!held && road != 0) {
                    auto file = model.files.find(key);
                    if (file != model.files.end() && file->second.picture) {
                        // Set apart from what put keeps: a picture costlier than the limit is
                        // still given to the caller, though memory does not hold it.
                        expectPicture = true;
                        model.put(key, nullptr, file->second.cost);
                    }
                }
                if (bool(got) != expectPicture || (expected && got != expected))
                    fault = std::string("the look-up gave ") + (got ? "a picture" : "nothing")
                        + ", the model "
                        + (expected             ? "the stored picture"
                                : expectPicture ? "a picture from disk"
                                                : "nothing");
                else if (got && !expected)
                    fault = differenceFromFile(*got, key, cache->diskCachePath());
                did = std::string("look up by ") + (road == 0 ? "memory" : road == 1 ? "disk" : "query");
                break;
            }
            case 7: {
                bool exists = cache->diskImageExistsWithKey(key);
                if (exists != model.files.contains(key))
                    fault = "diskImageExistsWithKey said " + std::to_string(exists);
                did = "exists";
                break;
            }
            case 8: {
                // An empty block run with sync returns once the work queued before it is done, so
                // the count sees earlier writes and removals.
                cache->ioQueue()->sync([] {});
                uint32_t count = cache->getDiskCount();
                if (count != model.files.size())
                    fault = "getDiskCount said " + std::to_string(count);
                did = "count";
                break;
            }
            }
            // Noted before the checks, so the printed history ends with the step that failed.
            history += "\n  " + did + " \"" + key.substr(0, 40) + "\"";
            cache->ioQueue()->sync([] {});
            // The folder as the model has it, read directly.
            std::map<std::string, std::string> expectedFiles;
            for (const auto& [k, file] : model.files)
                expectedFiles[md5Hex(k, false)] = file.bytes;
            // An earlier fault is kept, as it is closer to the cause. Comparing whole maps also
            // catches a stray file or a leftover under a removed key.
            if (fault.empty() && filesIn(cache->diskCachePath()) != expectedFiles)
                fault = "the folder holds " + std::to_string(filesIn(cache->diskCachePath()).size())
                    + " files, the model " + std::to_string(expectedFiles.size()) + " (or other bytes)";
            if (fault.empty()
                && (cache->memCache()->count() != model.count()
                    || cache->memCache()->totalCost() != model.total()))
                fault = "memory holds " + std::to_string(cache->memCache()->count()) + " pictures costing "
                    + std::to_string(cache->memCache()->totalCost()) + ", the model "
                    + std::to_string(model.count()) + " costing " + std::to_string(model.total());
            if (!fault.empty()) {
                ++mismatches;
                ADD_FAILURE() << "seed " << seed << " (limit " << limit << ") step " << step << ": " << fault
                              << history;
            }
        }
        drainMainQueue();
        std::filesystem::remove_all(cache->diskCachePath());
    }
    EXPECT_EQ(mismatches, 0);
}
