// What the photo browser tests share: the stand-in service on loopback serving the pictures
// under "/app/files/", a home of the process's own, and a host that does what the activity album
// does: one photo per album URL with an empty caption, the album's settings, a push at an index.
#pragma once

#include "Libraries/ImageCache/IMImageCache.h"
#include "Libraries/ImageCache/IMImageManager.h"
#include "Libraries/PhotoBrowser/PBPhotoBrowser.h"
#include "Libraries/PhotoBrowser/PBZoomingScrollView.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "Tools/DevServer/Seed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace photo_test {

DevServer& server();

// The seeded album of the walk's activity: twelve official photos of mixed shapes.
std::vector<std::string> albumURLs();
// A picture of its own on the stand-in (a fresh name, so no cache holds it).
std::string addPicture(unsigned width, unsigned height);
std::string referencePath(const std::string& name);

// The album screen's part: the delegate the browser asks.
class AlbumHost final : public PBPhotoBrowserDelegate {
public:
    explicit AlbumHost(std::vector<std::string> urls, bool thumbnails = false);
    std::optional<size_t> numberOfPhotosInPhotoBrowser(PBPhotoBrowser*) override { return photos.size(); }
    std::shared_ptr<PBPhotoProtocol> photoBrowserPhotoAtIndex(PBPhotoBrowser*, size_t index) override;
    bool answersThumbPhotoAtIndex() const override { return thumbnails; }
    std::shared_ptr<PBPhotoProtocol> photoBrowserThumbPhotoAtIndex(PBPhotoBrowser*, size_t index) override;
    void photoBrowserDidDisplayPhotoAtIndex(PBPhotoBrowser*, size_t index) override { displayed.push_back(index); }
    std::optional<bool> photoBrowserIsPhotoSelectedAtIndex(PBPhotoBrowser*, size_t index) override;
    void photoBrowserPhotoAtIndexSelectedChanged(PBPhotoBrowser*, size_t index, bool selected) override;

    std::vector<std::shared_ptr<PBPhoto>> photos;
    std::vector<std::shared_ptr<PBPhoto>> thumbs;
    bool thumbnails { false };
    std::vector<size_t> displayed;
    std::vector<size_t> asked; // indexes the browser asked photos for, in order
    std::vector<bool> selected;
    std::vector<std::pair<size_t, bool>> selectionChanges;
};

// The album's settings on a new browser.
std::shared_ptr<PBPhotoBrowser> albumBrowser(const std::shared_ptr<AlbumHost>& host);

// A navigation stack with a titled root screen, in the driver's window.
struct Stack {
    explicit Stack(UITestDriver& driver);
    std::shared_ptr<UIViewController> root;
    std::shared_ptr<UINavigationController> navigation;
};

// Empties the image pipeline's caches so a test loads from the stand-in.
void emptyCaches();

inline bool pageShowsImage(const std::shared_ptr<PBZoomingScrollView>& page)
{
    return page && page->photoImageView()->image() != nullptr;
}

}
