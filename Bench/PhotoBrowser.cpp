// The photo browser paging through 200 web photos against showing the same photos by hand, in
// the same run:
//  - photobrowser.page200: a browser with 200 photos from the stand-in service (640x480, caches
//    emptied before each round) paged from the first to the last, one page a step, each step
//    waiting until its image shows; against the same URLs through the same shared image manager
//    one after another, each set into a page-sized image view and laid out.
// It also prints the most images the browser held at once and the pages it made.
#include "Bench/MedianReporter.h"
#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/ImageCache/IMImageManager.h"
#include "Libraries/PhotoBrowser/PBPhoto.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kPhotos = 200;
std::unique_ptr<DevServer> server;
std::vector<std::string> urls;
size_t mostImagesHeld = 0;
size_t mostPagesMade = 0;

void emptyCaches()
{
    auto cache = IMImageManager::sharedManager()->imageCache();
    cache->clearMemory();
    cache->clearDisk();
    cache->diskImageExistsWithKey("none"); // waits for the clearing and any write still queued
}

double roundOurs(UITestDriver& driver)
{
    emptyCaches();
    std::vector<std::shared_ptr<PBPhotoProtocol>> photos;
    std::vector<std::shared_ptr<PBPhoto>> held;
    for (auto& url : urls) {
        auto photo = PBPhoto::photoWithURL(url);
        photos.push_back(photo);
        held.push_back(photo);
    }
    auto navigation = UINavigationController::withRootViewController(UIViewController::make());
    driver.setRootViewController(navigation);
    auto browser = PBPhotoBrowser::initWithPhotos(photos);
    browser->setDelayToHideElements(1000);
    navigation->pushViewController(browser, false);
    driver.settle();
    double seconds = secondsOf([&] {
        for (size_t i = 0; i < held.size(); ++i) {
            if (i > 0)
                browser->jumpToPageAtIndex(i, false);
            if (!driver.pumpUntil([&] { auto page = browser->pageDisplayedAtIndex(i); return page && page->photoImageView()->image(); }, 30)) {
                std::fprintf(stderr, "page %zu never showed its photo\n", i);
                std::exit(1);
            }
            size_t images = size_t(std::count_if(held.begin(), held.end(), [](auto& p) { return p->underlyingImage() != nullptr; }));
            mostImagesHeld = std::max(mostImagesHeld, images);
            mostPagesMade = std::max(mostPagesMade, browser->visiblePages().size() + browser->recycledPageCount());
        }
    });
    driver.setRootViewController(nullptr);
    driver.settle();
    return seconds;
}

double roundPeer(UITestDriver& driver)
{
    emptyCaches();
    auto root = UIViewController::make();
    driver.setRootViewController(root);
    auto imageView = UIImageView::make(root->view()->bounds());
    imageView->setContentMode(UIViewContentModeScaleAspectFit);
    root->view()->addSubview(imageView);
    auto manager = IMImageManager::sharedManager();
    double seconds = secondsOf([&] {
        for (auto& url : urls) {
            bool done = false;
            std::shared_ptr<UIImage> shown;
            manager->downloadWithURL(url, 0, nullptr, [&](std::shared_ptr<UIImage> image, std::optional<Error>, IMImageCacheSource, bool finished) {
                if (finished) {
                    shown = image;
                    done = true;
                }
            });
            if (!driver.pumpUntil([&] { return done; }, 30) || !shown) {
                std::fprintf(stderr, "a photo never came\n");
                std::exit(1);
            }
            imageView->setImage(shown);
            imageView->setNeedsLayout();
            root->view()->layoutIfNeeded();
        }
    });
    driver.setRootViewController(nullptr);
    driver.settle();
    return seconds;
}

} // namespace

int main()
{
    auto home = std::filesystem::temp_directory_path() / ("photobrowser-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
    auto made = DevServer::make({ ":memory:", true });
    if (!made.ok() || !made.value()->start(0).ok()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }
    server = std::move(made).value();
    for (int i = 0; i < kPhotos; ++i) {
        auto address = addPicture(server->store(), "bench-photo-" + std::to_string(i) + ".png", 640, 480, uint32_t(5000 + i));
        urls.push_back(server->baseURL() + address.substr(std::string(kBasePlaceholder).size()));
    }
    {
        UITestDriver driver;
        // One untimed round of each first (threads, connections and heaps warm on both ends).
        roundOurs(driver);
        roundPeer(driver);
        auto ours = [&] { return roundOurs(driver); };
        auto peer = [&] { return roundPeer(driver); };
        printInterleavedRatio("photobrowser.page200", interleavedRatio(3, ours, peer), "1.3");
    }
    std::printf("photobrowser.page200 most images held %zu (limit 3), pages made %zu (limit 4)\n", mostImagesHeld, mostPagesMade);
    server.reset();
    std::filesystem::remove_all(home);
    return 0;
}
