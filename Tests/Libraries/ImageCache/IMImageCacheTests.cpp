/*
 * Drives the image cache and the decoding helpers around it and checks what they answer, what lies
 * on disk and what memory holds. Disk work runs on the cache's own queue, while disk look-ups and
 * completion callbacks answer on the main thread, so tests pump the main queue until a flag or
 * count changes. diskImageExistsWithKey waits for the disk work queued before it, and many tests
 * call it for that wait as much as for its answer. Later tests cover file types, scales and
 * animated decoding and, at the end, the memory cache against a plain model.
 */
#include "ImageCacheTestSupport.h"

#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/ImageCache/IMImageScale.h"
#include "Libraries/ImageCache/NSData+ImageContentType.h"
#include "Libraries/ImageCache/UIImage+ForceDecode.h"
#include "Libraries/ImageCache/UIImage+GIF.h"
#include "Libraries/ImageCache/UIImage+MultiFormat.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSCache.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSOperation.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <unistd.h>

using namespace ImageCacheTest;
using namespace std::string_literals;

namespace {

// Each test gets a cache with a namespace of its own, numbered by a counter the whole process
// shares, so files of one test are not seen by the next.
class IMImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        _cache = IMImageCache::initWithNamespace("test" + std::to_string(++counter));
    }
    void TearDown() override { (void)NSFileManager::defaultManager()->removeItemAtPath(_cache->diskCachePath()); }

    std::shared_ptr<UIImage> image(size_t w = 8, size_t h = 6) { return UIImage::imageWithCGImage(solidPicture(w, h, { 10, 20, 30, 255 })); }
    Data fileBytes(const std::string& key) { return dataWithContentsOfFile(_cache->defaultCachePathForKey(key)).valueOr(Data()); }

    std::shared_ptr<IMImageCache> _cache;
};

TEST_F(IMImageCacheTest, FilesAreNamedByTheKeysMD5)
{
    EXPECT_EQ(_cache->cachedFileNameForKey(std::string("http://x/a.png")), md5String("http://x/a.png"));
    EXPECT_EQ(_cache->cachedFileNameForKey(std::nullopt), "d41d8cd98f00b204e9800998ecf8427e");
    // The namespace is cut from the path after its last dot, so this checks the fixed part before
    // it; a namespace with a dot in it would break the cut.
    EXPECT_TRUE(_cache->diskCachePath().ends_with("/Library/Caches/com.pellbrook.IMImageCache." + _cache->diskCachePath().substr(_cache->diskCachePath().rfind('.') + 1)));
    EXPECT_EQ(_cache->memCache()->name(), "com.pellbrook.IMImageCache." + _cache->diskCachePath().substr(_cache->diskCachePath().rfind('.') + 1));
}

TEST_F(IMImageCacheTest, StoredBytesFollowTheRecalculateRule)
{
    Data gif = makeGIF(2, 2, { fullFrame(2, 2, 0, 10) });
    Data png = pngData();
    // With false the given bytes are written as they are, even a GIF beside a plain picture. With
    // true the file has the format of the given data, PNG or JPEG, and a store with no data at all
    // writes a PNG.
    _cache->storeImage(image(), false, gif, std::string("asGiven"), true);
    _cache->storeImage(image(), true, png, std::string("pngAgain"), true);
    _cache->storeImage(image(), true, jpegData(), std::string("asJPEG"), true);
    _cache->storeImage(image(), std::string("noData"));
    // Waits for the four writes queued above; fileBytes reads the folder directly and would
    // otherwise race with them.
    ASSERT_TRUE(_cache->diskImageExistsWithKey("noData"));

    EXPECT_EQ(fileBytes("asGiven"), gif);
    EXPECT_EQ(contentTypeForImageData(fileBytes("pngAgain")), "image/png");
    EXPECT_EQ(contentTypeForImageData(fileBytes("asJPEG")), "image/jpeg");
    EXPECT_EQ(contentTypeForImageData(fileBytes("noData")), "image/png");

    _cache->storeImage(image(), std::string("memoryOnly"), false);
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey("memoryOnly"));
    EXPECT_FALSE(_cache->diskImageExistsWithKey("memoryOnly"));
    _cache->storeImage(nullptr, std::string("none"));
    _cache->storeImage(image(), std::nullopt);
    // Four pictures stored to disk and memory and one to memory alone; a null picture and a
    // missing key add nothing.
    EXPECT_EQ(_cache->memCache()->count(), 5u);
}

TEST_F(IMImageCacheTest, LookupsAnswerAtOnceForNoKeyAndMemoryHitsElseOnTheMainThreadLater)
{
    std::vector<std::pair<bool, IMImageCacheSource>> answers;
    auto record = [&](std::shared_ptr<UIImage> found, IMImageCacheSource source) {
        EXPECT_TRUE(NSThread::isMainThread());
        answers.push_back({ found != nullptr, source });
    };
    // Null is returned when the answer was given inside the call: there is nothing left to cancel.
    EXPECT_EQ(_cache->queryDiskCacheForKey(std::nullopt, record), nullptr);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(false, IMImageCacheSourceNone));

    _cache->storeImage(image(), std::string("key"));
    EXPECT_EQ(_cache->queryDiskCacheForKey(std::string("key"), record), nullptr);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::make_pair(true, IMImageCacheSourceMemory));

    // From disk once the memory forgets it.
    ASSERT_TRUE(_cache->diskImageExistsWithKey("key"));
    _cache->clearMemory();
    EXPECT_NE(_cache->queryDiskCacheForKey(std::string("key"), record), nullptr);
    EXPECT_NE(_cache->queryDiskCacheForKey(std::string("missing"), record), nullptr);
    // The main queue has not run since the two queries, so neither answer can have come yet.
    EXPECT_EQ(answers.size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 4; }));
    EXPECT_EQ(answers[2], std::make_pair(true, IMImageCacheSourceDisk));
    // A miss on disk names the disk as its source; None was for no key.
    EXPECT_EQ(answers[3], std::make_pair(false, IMImageCacheSourceDisk));
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey("key"));
}

TEST_F(IMImageCacheTest, ACancelledLookupNeverAnswers)
{
    _cache->storeImage(image(), std::string("key"));
    ASSERT_TRUE(_cache->diskImageExistsWithKey("key"));
    _cache->clearMemory();
    // With the queue held, the look-up cannot start before cancel is called; otherwise it might
    // finish first.
    _cache->ioQueue()->suspend();
    bool answered = false;
    auto token = _cache->queryDiskCacheForKey(std::string("key"), [&](auto, auto) { answered = true; });
    ASSERT_TRUE(token);
    token->cancel();
    _cache->ioQueue()->resume();
    // Returns after the cancelled look-up's turn in the queue, so if it had sent an answer,
    // draining the main queue would deliver it.
    EXPECT_TRUE(_cache->diskImageExistsWithKey("key"));
    drainMainQueue();
    EXPECT_FALSE(answered);
}

TEST_F(IMImageCacheTest, TheMainThreadMayWaitForDiskWorkWhileALookupAnswers)
{
    // The answer of a disk lookup goes to the main thread while the main thread waits on the
    // disk queue: the queue must not wait for the answer in turn.
    _cache->storeImage(image(), std::string("key"));
    ASSERT_TRUE(_cache->diskImageExistsWithKey("key"));
    _cache->clearMemory();
    int answers = 0;
    for (int i = 0; i < 20; ++i) {
        _cache->queryDiskCacheForKey(std::string("key"), [&](auto, auto) { ++answers; });
        // Blocks the main thread on the disk queue, where a look-up may just now be handing over
        // its answer. Once a look-up has refilled memory, later rounds may be answered at once;
        // the count is 20 either way.
        EXPECT_TRUE(_cache->diskImageExistsWithKey("key"));
    }
    EXPECT_TRUE(pumpUntil([&] { return answers == 20; }));
}

TEST_F(IMImageCacheTest, AMemoryWarningEmptiesTheMemoryButNotTheDisk)
{
    _cache->storeImage(image(), std::string("key"));
    ASSERT_TRUE(_cache->diskImageExistsWithKey("key"));
    NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationDidReceiveMemoryWarningNotification");
    // Asked before the disk look-up, which fills memory again, as the last line checks.
    EXPECT_FALSE(_cache->imageFromMemoryCacheForKey("key"));
    EXPECT_TRUE(_cache->imageFromDiskCacheForKey("key"));
    EXPECT_TRUE(_cache->imageFromMemoryCacheForKey("key"));
}

TEST_F(IMImageCacheTest, ReadOnlyPathsAreSearchedAfterTheCachesOwnDirectory)
{
    std::string extra = makeTemporaryDirectory();
    ASSERT_TRUE(writeToFile(pngData(3, 3), _cache->cachePathForKey(std::string("k"), extra)).ok());
    EXPECT_FALSE(_cache->diskImageDataBySearchingAllPathsForKey("k"));
    _cache->addReadOnlyCachePath(extra);
    _cache->addReadOnlyCachePath(extra);
    auto found = _cache->diskImageForKey("k");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size().width, 3);
    EXPECT_FALSE(_cache->diskImageExistsWithKey("k")); // the custom paths are not asked
    (void)NSFileManager::defaultManager()->removeItemAtPath(extra);
}

TEST_F(IMImageCacheTest, RemovalAndClearing)
{
    _cache->storeImage(image(), std::string("a"));
    _cache->storeImage(image(), std::string("b"));
    _cache->removeImageForKey(std::string("a"));
    _cache->removeImageForKey(std::string("b"), false);
    EXPECT_FALSE(_cache->diskImageExistsWithKey("a"));
    EXPECT_TRUE(_cache->diskImageExistsWithKey("b"));
    EXPECT_FALSE(_cache->imageFromMemoryCacheForKey("b"));
    // Only b is left: a lost its file, b only its place in memory.
    EXPECT_EQ(_cache->getDiskCount(), 1u);
    EXPECT_GT(_cache->getSize(), 0u);

    bool cleared = false;
    _cache->clearDiskOnCompletion([&] { cleared = true; });
    ASSERT_TRUE(pumpUntil([&] { return cleared; }));
    EXPECT_EQ(_cache->getDiskCount(), 0u);
    EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(_cache->diskCachePath()));
}

TEST_F(IMImageCacheTest, CalculatingTheSizeCountsEveryFile)
{
    _cache->storeImage(image(), false, Data(std::vector<uint8_t>(1000, 1)), std::string("a"), true);
    _cache->storeImage(image(), false, Data(std::vector<uint8_t>(24, 1)), std::string("b"), true);
    uint32_t count = 0, size = 0;
    bool done = false;
    _cache->calculateSizeWithCompletionBlock([&](uint32_t c, uint32_t s) { count = c, size = s, done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(count, 2u);
    // 1000 + 24 bytes: the lengths of the files, not the blocks they take up. The bytes are no
    // picture and are counted all the same.
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(_cache->getSize(), 1024u);
}

// Ages files by setting their modification date back, so no test has to wait.
class CleanDiskTest : public IMImageCacheTest {
protected:
    // A file of `bytes` stored under `key`, last modified `age` seconds ago.
    void storeAged(const std::string& key, size_t bytes, double age)
    {
        _cache->storeImage(image(), false, Data(std::vector<uint8_t>(bytes, 7)), key, true);
        // The write must be done before the date is set, or it would give the file a new date
        // afterwards.
        ASSERT_TRUE(_cache->diskImageExistsWithKey(key));
        Value attributes;
        attributes.set(NSFileModificationDate, Date::now().dateByAddingTimeInterval(-age));
        ASSERT_TRUE(NSFileManager::defaultManager()->setAttributes(attributes, _cache->defaultCachePathForKey(key)).ok());
    }
    // Space taken on disk, which is usually rounded up to whole blocks and so differs from the
    // length; the size limit test builds its limit from it.
    uint64_t allocated(const std::string& key)
    {
        return NSFileManager::defaultManager()->attributesOfItemAtPath(_cache->defaultCachePathForKey(key)).value().allocatedSize;
    }
    void clean()
    {
        _cache->cleanDisk();
        (void)_cache->diskImageExistsWithKey(""); // waits for the clean-up queued before it
    }
};

TEST_F(CleanDiskTest, FilesAsOldAsTheMaximumAgeAreDeleted)
{
    // At 1000 seconds "old" is just at the limit and goes; the few moments before the clean-up
    // only make it older. "young" has 100 seconds to spare.
    _cache->setMaxCacheAge(1000);
    storeAged("old", 10, 1000);
    storeAged("young", 10, 900);
    clean();
    EXPECT_FALSE(_cache->diskImageExistsWithKey("old"));
    EXPECT_TRUE(_cache->diskImageExistsWithKey("young"));
}

TEST_F(CleanDiskTest, OverTheSizeLimitTheOldestGoUntilBelowHalf)
{
    const char* keys[] = { "oldest", "older", "middle", "newer", "newest" };
    double age = 500;
    // The age is lowered before each call, giving 400, 300, 200, 100 and 0 seconds.
    for (auto key : keys)
        storeAged(key, 5000, age -= 100);
    // With 8192 bytes per file the limit is 36864 and half of it 18432. Five files take 40960;
    // deleting three leaves 32768, 24576 and then 16384, the first total below half.
    uint64_t one = allocated("oldest");
    ASSERT_GT(one, 0u);
    // Five files over a limit of four and a half: the target is 2.25 files, so files go
    // (oldest first) until two are left.
    _cache->setMaxCacheSize(uint32_t(4 * one + one / 2));
    clean();
    EXPECT_FALSE(_cache->diskImageExistsWithKey("oldest"));
    EXPECT_FALSE(_cache->diskImageExistsWithKey("older"));
    EXPECT_FALSE(_cache->diskImageExistsWithKey("middle"));
    EXPECT_TRUE(_cache->diskImageExistsWithKey("newer"));
    EXPECT_TRUE(_cache->diskImageExistsWithKey("newest"));

    // No limit: nothing goes for size.
    _cache->setMaxCacheSize(0);
    storeAged("more", 50000, 50);
    clean();
    EXPECT_EQ(_cache->getDiskCount(), 3u);
}

TEST_F(CleanDiskTest, TerminationCleansTheDisk)
{
    _cache->setMaxCacheAge(10);
    storeAged("old", 10, 20);
    NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationWillTerminateNotification");
    (void)_cache->diskImageExistsWithKey("");
    EXPECT_FALSE(_cache->diskImageExistsWithKey("old"));
}

TEST_F(CleanDiskTest, GoingToTheBackgroundCleansUnderABackgroundTaskUntilTheWorkIsDone)
{
    auto application = UIApplication::sharedApplication();
    // Other caches in the process may answer the same notification, so counts are compared with
    // this start value, not with fixed numbers.
    size_t before = application->backgroundTaskCount();
    _cache->setMaxCacheAge(10);
    storeAged("old", 10, 20);
    // Hold the disk queue so the clean-up cannot run yet: the task must still be held.
    _cache->ioQueue()->suspend();
    NSNotificationCenter::defaultCenter()->postNotificationName("UIApplicationDidEnterBackgroundNotification");
    EXPECT_GT(application->backgroundTaskCount(), before);
    // Running the main queue must not end the task either: it lasts until the disk work is done,
    // and that is still held.
    drainMainQueue();
    EXPECT_GT(application->backgroundTaskCount(), before);
    _cache->ioQueue()->resume();
    ASSERT_TRUE(pumpUntil([&] { return application->backgroundTaskCount() == before; }));
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(_cache->defaultCachePathForKey("old")));
}

// Each cost fits 32 bits but the sum does not: 6,000,000,000 would wrap to 1,705,032,704.
TEST(IMImageCacheCounts, TotalsAboveFourGigabytesNeitherWrapNorOverflow)
{
    auto cache = IMImageCache::initWithNamespace("counts");
    cache->memCache()->setTotalCostLimit(0); // no limit until the totals are counted
    auto big = std::static_pointer_cast<Object>(UIImage::imageWithCGImage(solidPicture(1, 1, { 0, 0, 0, 255 })));
    cache->memCache()->setObject(big, "a", 3'000'000'000ull);
    cache->memCache()->setObject(big, "b", 3'000'000'000ull);
    EXPECT_EQ(cache->memCache()->totalCost(), 6'000'000'000ull);
    // Lowering the limit evicts at once, with no store needed to set it off.
    cache->memCache()->setTotalCostLimit(5'000'000'000ull);
    // The getter gives 32 bits, so the limit of 5,000,000,000 is reported as the largest value it
    // can hold, 4,294,967,295.
    EXPECT_EQ(cache->maxMemoryCost(), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(cache->memCache()->count(), 1u); // the least recently used went
    EXPECT_EQ(IMImageCache::sharedImageCache(), IMImageCache::sharedImageCache());
}

// The memory cache counts bytes of decoded pixels against a limit it has from the start.
TEST(IMImageCacheCounts, CostIsDecodedBytesAndTheLimitIsSetByDefault)
{
    // The scale of 2 does not matter: cost counts pixels, 10 * 6 * 4 = 240 bytes, not points.
    EXPECT_EQ(IMImageCache::costForImage(UIImage::imageWithCGImage(solidPicture(10, 6, { 0, 0, 0, 255 }), 2)),
        10u * 6u * 4u);
    uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE));
    auto cache = IMImageCache::initWithNamespace("limits");
    // 256 MiB or a quarter of physical memory, whichever is less: 512 MiB of memory gives 128 MiB,
    // 4 GiB gives 256 MiB.
    EXPECT_EQ(cache->maxMemoryCost(), std::min<uint64_t>(256ull << 20, physical / 4));
    // Least recently used goes first once the bytes pass the limit.
    cache->setMaxMemoryCost(2 * 100 * 100 * 4);
    auto picture = [] { return UIImage::imageWithCGImage(solidPicture(100, 100, { 1, 2, 3, 255 })); };
    cache->storeImage(picture(), "a", false);
    cache->storeImage(picture(), "b", false);
    // This look-up is a use, so b is now the older of the two, and c, the third picture in room
    // for two, pushes b out.
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey("a"));
    cache->storeImage(picture(), "c", false);
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey("a"));
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("b"));
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey("c"));
}

TEST(ImageContentType, IsToldByTheFirstBytes)
{
    // The s suffix keeps the zero bytes inside the strings, which would otherwise end there. RIFF
    // alone is not enough: a WebP needs "WEBP" in bytes 8 to 11, so the 11-byte case and WAVE give
    // no type.
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
    } cases[] = {
        { "\xFF\xD8\xFF"s, "image/jpeg" }, { "\x89PNG"s, "image/png" }, { "GIF89a"s, "image/gif" },
        { "II*\0"s, "image/tiff" }, { "MM\0*"s, "image/tiff" }, { "RIFF\0\0\0\0WEBP"s, "image/webp" },
        { "RIFF\0\0\0\0WEB"s, std::nullopt }, { "RIFF\0\0\0\0WAVE"s, std::nullopt }, { ""s, std::nullopt }, { "<html>"s, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(contentTypeForImageData(Data::fromString(c.bytes)), c.type) << c.bytes;
}

TEST(ImageScale, OnlyAnAt2xFileNameGivesScaleTwo)
{
    auto image = UIImage::imageWithCGImage(solidPicture(4, 4, { 1, 1, 1, 255 }));
    struct Case {
        std::string key;
        double scale;
    } cases[] = { { "http://x/a@2x.png", 2 }, { "b@2x.jpg", 2 }, { "http://x/a@2x", 1 }, { "a@2x.p", 1 }, { "@2x.png", 1 }, { "http://x/a.png", 1 }, { "a@2x.png?v=1", 1 } };
    for (const auto& c : cases) {
        auto scaled = IMScaledImageForKey(c.key, image);
        EXPECT_EQ(scaled->scale(), c.scale) << c.key;
        EXPECT_EQ(scaled->CGImage(), image->CGImage());
    }
    auto animated = UIImage::animatedImageWithImages({ image, image }, 0.5);
    auto scaled = IMScaledImageForKey("a@2x.gif", animated);
    // The scale reaches the frames of an animation, while their number and the duration stay.
    ASSERT_EQ(scaled->images().size(), 2u);
    EXPECT_EQ(scaled->images()[1]->scale(), 2);
    EXPECT_EQ(scaled->duration(), 0.5);
}

TEST(ForceDecode, GivesTheSamePixelsAndLeavesAnimatedImagesAlone)
{
    auto image = UIImage::imageWithCGImage(solidPicture(5, 4, { 9, 99, 199, 255 }), 2, UIImageOrientationRight);
    auto decoded = decodedImageWithImage(image);
    // A new bitmap, not the source's; the single colour makes any pixel a fair sample.
    EXPECT_NE(decoded->CGImage(), image->CGImage());
    EXPECT_EQ(decoded->CGImage()->pixelAt(2, 2), (RGBA8 { 9, 99, 199, 255 }));
    EXPECT_EQ(decoded->scale(), 2);
    EXPECT_EQ(decoded->imageOrientation(), UIImageOrientationRight);
    auto animated = UIImage::animatedImageWithImages({ image, image }, 1);
    EXPECT_EQ(decodedImageWithImage(animated), animated);
}

TEST(AnimatedDecoding, GIFFramesAndDelays)
{
    // Delays are in hundredths of a second. 20 and 30 add up to 0.5 s; a delay of 0 or 1 counts as
    // 0.1 s, so three zeros give 0.3 and two ones 0.2.
    struct Case {
        std::vector<int> delays;
        double duration;
    } cases[] = { { { 20, 30 }, 0.5 }, { { 0, 0, 0 }, 0.3 }, { { 1, 1 }, 0.2 } };
    for (const auto& c : cases) {
        std::vector<GifFrame> frames;
        for (size_t i = 0; i < c.delays.size(); ++i)
            frames.push_back(fullFrame(4, 4, uint8_t(i % 3), c.delays[i]));
        auto image = im_imageWithData(makeGIF(4, 4, frames));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->images().size(), c.delays.size());
        EXPECT_NEAR(image->duration(), c.duration, 1e-6);
    }
    // One frame gives a plain still with no list of images, though the frame has a delay.
    auto still = im_imageWithData(makeGIF(4, 4, { fullFrame(4, 4, 1, 50) }));
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->images().empty());
    EXPECT_EQ(still->CGImage()->pixelAt(0, 0), (RGBA8 { 0, 255, 0, 255 }));
    EXPECT_FALSE(im_animatedGIFWithData(std::nullopt));
}

TEST(AnimatedDecoding, WebPAndStillFormats)
{
    auto webp = im_imageWithData(makeAnimatedWebP({ solidPicture(4, 4, { 255, 0, 0, 255 }), solidPicture(4, 4, { 0, 0, 255, 255 }) }, 100));
    ASSERT_TRUE(webp);
    ASSERT_EQ(webp->images().size(), 2u);
    EXPECT_NEAR(webp->duration(), 0.2, 1e-6);
    EXPECT_EQ(webp->images()[1]->CGImage()->pixelAt(1, 1), (RGBA8 { 0, 0, 255, 255 }));
    EXPECT_TRUE(im_imageWithData(pngData()));
    EXPECT_TRUE(im_imageWithData(jpegData()));
    EXPECT_FALSE(im_imageWithData(Data::fromString("<html>not found</html>")));
    // The header names it a WebP, but the body does not decode; the result must be null, as for
    // the HTML.
    EXPECT_FALSE(im_imageWithData(Data::fromString("RIFF\0\0\0\0WEBPbroken"s)));
}

TEST(AnimatedDecoding, NamedGIFsPreferTheScreensScaleThenFallBack)
{
    std::string bundle = NSBundle::mainBundle()->resourcePath();
    // The number of frames tells which file was read: 3 for the "@2x" one, 2 for the plain name.
    auto frames = [](int count) {
        std::vector<GifFrame> list;
        for (int i = 0; i < count; ++i)
            list.push_back(fullFrame(4, 4, uint8_t(i % 3), 10));
        return makeGIF(4, 4, list);
    };
    const std::pair<std::string, Data> files[] = {
        { "im-spin@2x.gif", frames(3) }, { "im-spin.gif", frames(2) }, { "im-plain.gif", frames(2) }, { "im-still.png", pngData(5, 5) },
    };
    for (const auto& [name, bytes] : files)
        ASSERT_TRUE(writeToFile(bytes, stringByAppendingPathComponent(bundle, name)).ok());
    struct Case {
        std::string name;
        double screenScale;
        std::optional<size_t> frames; // nullopt: no image at all
    } cases[] = {
        { "im-spin", 2, 3 }, // the double-scale resource
        { "im-plain", 2, 2 }, // only the one-scale one
        { "im-spin", 1, 2 }, // a one-scale screen never asks for "@2x"
        { "im-still", 2, 0 }, // no GIF: the named image
        { "im-nothing", 2, std::nullopt },
    };
    // The screen scale is shared by the whole process, so it is put back after the cases.
    double screenScale = UIGraphicsMainScreenScale();
    for (const auto& c : cases) {
        UIGraphicsSetMainScreenScale(c.screenScale);
        auto image = im_animatedGIFNamed(c.name);
        EXPECT_EQ(image != nullptr, c.frames.has_value()) << c.name;
        if (image && c.frames) {
            EXPECT_EQ(image->images().size(), *c.frames) << c.name << " at " << c.screenScale;
        }
    }
    UIGraphicsSetMainScreenScale(screenScale);
    for (const auto& [name, bytes] : files)
        (void)NSFileManager::defaultManager()->removeItemAtPath(stringByAppendingPathComponent(bundle, name));
}

TEST(AnimatedDecoding, ScalingAndCroppingDoesNotShowEarlierFramesThroughTransparentOnes)
{
    // Frame 1 red, frame 2 fully transparent: the second snapshot must stay clear.
    auto red = UIImage::imageWithCGImage(solidPicture(4, 4, { 255, 0, 0, 255 }), 1);
    auto clear = UIImage::imageWithCGImage(solidPicture(4, 4, { 0, 0, 0, 0 }), 1);
    auto animated = UIImage::animatedImageWithImages({ red, clear }, 0.4);
    auto scaled = im_animatedImageByScalingAndCroppingToSize(animated, CGSize { 8, 4 });
    ASSERT_EQ(scaled->images().size(), 2u);
    EXPECT_EQ(scaled->images()[0]->size().width, 8);
    EXPECT_EQ(scaled->images()[0]->CGImage()->pixelAt(4, 2).r, 255);
    EXPECT_EQ(scaled->images()[1]->CGImage()->pixelAt(4, 2).a, 0);
    EXPECT_EQ(scaled->duration(), 0.4);
    // The same size and an empty size both return the animation itself, not a copy.
    EXPECT_EQ(im_animatedImageByScalingAndCroppingToSize(animated, CGSize { 4, 4 }), animated);
    EXPECT_EQ(im_animatedImageByScalingAndCroppingToSize(animated, CGSize { 0, 0 }), animated);
}

} // namespace

// One picture costlier than the whole limit is not kept, and the pictures kept before stay.
TEST(IMImageCacheCounts, APictureCostlierThanTheLimitLeavesTheOthersInPlace)
{
    auto cache = IMImageCache::initWithNamespace("oversized");
    cache->setMaxMemoryCost(3 * 10 * 10 * 4);
    auto picture = [](size_t side) { return UIImage::imageWithCGImage(solidPicture(side, side, { 1, 2, 3, 255 })); };
    cache->storeImage(picture(10), "a", false);
    cache->storeImage(picture(10), "b", false);
    cache->storeImage(picture(10), "big", false);
    // 40 * 40 * 4 = 6400 is past the limit of 1200. The small picture goes all the same, so a
    // look-up cannot give an outdated one; a and b are left with 800 bytes.
    cache->storeImage(picture(40), "big", false); // replaces the small picture under its key
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey("a"));
    EXPECT_TRUE(cache->imageFromMemoryCacheForKey("b"));
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("big"));
    EXPECT_EQ(cache->memCache()->totalCost(), 2u * 10 * 10 * 4);
}

namespace {

// A plain model of the memory cache: most recently used first, the oldest evicted past the limit,
// a picture costlier than the limit never kept.
class MemoryCacheModel {
public:
    // A lower limit evicts at once, not at the next store; 0 means none.
    void setLimit(uint64_t limit)
    {
        _limit = limit;
        evict();
    }
    void store(const std::string& key, const std::shared_ptr<UIImage>& image, uint64_t cost)
    {
        // Comes before the cost check, so a store too costly to keep still drops the old picture
        // under the key.
        remove(key);
        if (_limit && cost > _limit)
            return;
        _entries.insert(_entries.begin(), { key, image, cost });
        evict();
    }
    std::shared_ptr<UIImage> lookup(const std::string& key)
    {
        auto it = find(key);
        if (it == _entries.end())
            return nullptr;
        // Copied out first, since erase and insert both invalidate the iterator.
        auto entry = *it;
        _entries.erase(it);
        _entries.insert(_entries.begin(), entry);
        return entry.image;
    }
    void remove(const std::string& key)
    {
        if (auto it = find(key); it != _entries.end())
            _entries.erase(it);
    }
    void clear() { _entries.clear(); }
    // Added up anew each time, so it cannot drift from the entries; the cache's own total is
    // checked against it.
    uint64_t totalCost() const
    {
        uint64_t total = 0;
        for (auto& entry : _entries)
            total += entry.cost;
        return total;
    }
    size_t count() const { return _entries.size(); }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<UIImage> image;
        uint64_t cost;
    };
    std::vector<Entry>::iterator find(const std::string& key)
    {
        return std::find_if(_entries.begin(), _entries.end(), [&](const Entry& entry) { return entry.key == key; });
    }
    void evict()
    {
        // An empty list costs 0, which is not past any limit, so pop_back never meets an empty
        // list.
        while (_limit && totalCost() > _limit)
            _entries.pop_back();
    }
    std::vector<Entry> _entries;
    uint64_t _limit { 0 };
};

} // namespace

// Seeded random stores, lookups, removals, clearing and limit changes: the cache keeps and answers
// exactly what the model does.
TEST(IMImageCacheCounts, TheMemoryCacheAgreesWithAPlainModel)
{
    for (unsigned seed : { 1u, 2u, 3u, 4u }) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](unsigned n) { return unsigned(random() % n); };
        auto cache = IMImageCache::initWithNamespace("model" + std::to_string(seed));
        MemoryCacheModel model;
        uint64_t limit = 20 * 20 * 4 * 3;
        cache->setMaxMemoryCost(uint32_t(limit));
        model.setLimit(limit);
        for (int step = 0; step < 600; ++step) {
            SCOPED_TRACE(step);
            std::string key = "k" + std::to_string(pick(12));
            switch (pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // Mostly pictures within the limit, now and then one past it.
                size_t side = 1 + pick(pick(6) == 0 ? 60 : 25);
                auto image = UIImage::imageWithCGImage(solidPicture(side, side, { 9, 9, 9, 255 }));
                cache->storeImage(image, key, false);
                model.store(key, image, IMImageCache::costForImage(image));
                break;
            }
            case 4:
            case 5:
            case 6:
                // Compares the objects themselves, null for a miss. Both look-ups run, so both
                // sides move the key to the front.
                ASSERT_EQ(cache->imageFromMemoryCacheForKey(key), model.lookup(key));
                break;
            case 7:
                cache->removeImageForKey(key, false);
                model.remove(key);
                break;
            case 8:
                if (pick(8) == 0) {
                    cache->clearMemory();
                    model.clear();
                }
                break;
            default:
                // Room for one to five 20x20 pictures. Lowering the limit has to evict at once, as
                // the checks below run before the next store.
                limit = (1 + pick(5)) * 20 * 20 * 4;
                cache->setMaxMemoryCost(uint32_t(limit));
                model.setLimit(limit);
                break;
            }
            // Checked after each step, so a failure names the step where the two part; the seed
            // and step come from the traces.
            ASSERT_EQ(cache->memCache()->count(), model.count());
            ASSERT_EQ(cache->memCache()->totalCost(), model.totalCost());
        }
    }
}
