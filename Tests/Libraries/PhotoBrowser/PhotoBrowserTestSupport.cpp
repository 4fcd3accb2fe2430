/*
 * Sets up what the photo browser tests share: one server for the whole process, a delegate that
 * hands photos to the browser and records what it is asked, and helpers that build a browser and
 * the navigation stack under it. A GoogleTest environment prepares a home directory per process,
 * then starts the server, and stops it when the tests are done. Picture addresses pass through the
 * server's base URL on their way to a test's host.
 */
#include "PhotoBrowserTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationBar.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace photo_test {

namespace {

std::string replaceBase(const std::string& url)
{
    std::string placeholder = kBasePlaceholder;
    // Searching backwards from position 0 can match only at the very start, so an address with
    // another base comes back unchanged.
    if (url.rfind(placeholder, 0) == 0)
        return server().baseURL() + url.substr(placeholder.size());
    return url;
}

class Environment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The process id keeps runs at the same time apart; a directory left by an earlier process
        // with the same id is removed first.
        auto home = std::filesystem::temp_directory_path() / ("photo-browser-tests-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        _home = home;
        ::setenv("TARVO_HOME", home.c_str(), 1);
        std::filesystem::path resources = home / "Resources";
        std::filesystem::create_directories(resources);
        // Without the variable, the working directory must be the source root, or listing
        // Resources throws.
        const char* source = std::getenv("TARVO_SOURCE_DIR");
        for (const auto& entry : std::filesystem::directory_iterator(std::string(source ? source : ".") + "/Resources"))
            std::filesystem::create_symlink(entry.path(), resources / entry.path().filename());
        ::setenv("TARVO_RESOURCES", resources.c_str(), 1);
        (void)server();
    }
    void TearDown() override
    {
        server().stop();
        // With an error code passed in, a failed removal does not throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(_home, ignored);
    }

private:
    std::filesystem::path _home;
};

// This initializer registers the environment before the tests run; GoogleTest owns the object and
// deletes it.
const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

DevServer& server()
{
    // Made on first use and released from its owner, so no static destructor ends it while other
    // code may still call it.
    static DevServer* made = [] {
        auto result = DevServer::make({ ":memory:", true });
        if (!result.ok() || !result.value()->start().ok())
            std::abort();
        return result.value().release();
    }();
    return *made;
}

std::vector<std::string> albumURLs()
{
    std::vector<std::string> urls;
    auto activity = server().store().get("activity", "act001");
    if (!activity)
        return urls;
    auto album = (*activity)["officialAlbum"];
    for (size_t i = 0; i < album.count(); ++i)
        urls.push_back(replaceBase(album[i].stringValue()));
    return urls;
}

std::string addPicture(unsigned width, unsigned height)
{
    static std::atomic<int> counter { 0 };
    // The first call gives n = 1, so the name ends in "-1.png" and the last argument below is 901;
    // no two calls share a name.
    int n = ++counter;
    auto name = "test-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".png";
    return replaceBase(::addPicture(server().store(), name, width, height, uint32_t(900 + n)));
}

std::string referencePath(const std::string& name)
{
    const char* sourceDir = std::getenv("TARVO_SOURCE_DIR");
    return std::string(sourceDir ? sourceDir : ".") + "/Tests/Libraries/PhotoBrowser/References/" + name + ".png";
}

AlbumHost::AlbumHost(std::vector<std::string> urls, bool withThumbnails) : thumbnails(withThumbnails)
{
    for (auto& url : urls) {
        // Photo and thumbnail are separate objects for one address.
        auto photo = PBPhoto::photoWithURL(url);
        photo->setCaption("");
        photos.push_back(photo);
        thumbs.push_back(PBPhoto::photoWithURL(url));
    }
    selected.assign(urls.size(), false);
}

std::shared_ptr<PBPhotoProtocol> AlbumHost::photoBrowserPhotoAtIndex(PBPhotoBrowser*, size_t index)
{
    // Noted before the range check, so tests can count repeated requests and those past the end
    // too.
    asked.push_back(index);
    return index < photos.size() ? photos[index] : nullptr;
}

std::shared_ptr<PBPhotoProtocol> AlbumHost::photoBrowserThumbPhotoAtIndex(PBPhotoBrowser*, size_t index)
{
    return index < thumbs.size() ? thumbs[index] : nullptr;
}

std::optional<bool> AlbumHost::photoBrowserIsPhotoSelectedAtIndex(PBPhotoBrowser*, size_t index)
{
    // An index past the end answers false, not an empty optional.
    return index < selected.size() && selected[index];
}

void AlbumHost::photoBrowserPhotoAtIndexSelectedChanged(PBPhotoBrowser*, size_t index, bool isSelected)
{
    if (index < selected.size())
        selected[index] = isSelected;
    selectionChanges.push_back({ index, isSelected });
}

std::shared_ptr<PBPhotoBrowser> albumBrowser(const std::shared_ptr<AlbumHost>& host)
{
    auto browser = PBPhotoBrowser::initWithDelegate(host);
    browser->setDisplayActionButton(false);
    browser->setDisplayNavArrows(false);
    browser->setDisplaySelectionButtons(false);
    browser->setAlwaysShowControls(false);
    browser->setZoomPhotosToFill(true);
    browser->setEnableGrid(false);
    browser->setStartOnGrid(false);
    browser->setEnableSwipeToDismiss(true);
    return browser;
}

Stack::Stack(UITestDriver& driver)
{
    root = UIViewController::make();
    root->setTitle("活动相册");
    navigation = UINavigationController::withRootViewController(root);
    // An opaque tinted bar differs from the browser's own, so a test can see whether leaving
    // restores it.
    navigation->navigationBar()->setBarTintColor(UIColor::colorWithRed(0.8, 0.1, 0.1, 1));
    navigation->navigationBar()->setTintColor(UIColor::whiteColor());
    navigation->navigationBar()->setTranslucent(false);
    driver.setRootViewController(navigation);
}

void emptyCaches()
{
    IMImageCache::sharedImageCache()->clearMemory();
    IMImageCache::sharedImageCache()->clearDisk();
}

}
