/*
 * Keeps two vectors in step: the request at an index owns the HUD at the same index. send appends
 * to both, finish removes one pair by address, and clear and the destructor empty the whole list
 * without animation.
 */
#include "ViewController/Activity/TRMatchRequestList.h"

#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/HDProgressHUD.h"

std::shared_ptr<UIView> TRMatchHUDView()
{
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front();
}

TRMatchRequestList::~TRMatchRequestList()
{
    for (auto& request : _requests)
        request->setDelegate({});
    if (_huds.empty())
        return;
    // The last owner of a screen may let go on the session's queue; views change on the main thread.
    auto huds = std::move(_huds);
    // The block owns its copy of the HUDs, so it can run on the main queue after the list is
    // destroyed.
    auto hide = [huds] {
        for (auto& hud : huds)
            if (hud) {
                hud->setRemoveFromSuperViewOnHide(true);
                hud->hide(false);
            }
    };
    if (NSThread::isMainThread())
        hide();
    else
        DispatchQueue::main()->async(hide);
}

void TRMatchRequestList::send(const std::shared_ptr<TRURLRequest>& request, const std::string& caption)
{
    _requests.push_back(request);
    TRSessionManager::defaultManager()->addURLRequest(request);
    auto hud = HDProgressHUD::showHUDAddedTo(TRMatchHUDView(), true);
    if (hud && !caption.empty())
        hud->setLabelText(caption);
    // A null HUD is stored too; skipping it would shift the later HUDs against their requests.
    _huds.push_back(hud);
}

// The pointer is compared, not dereferenced, so a caller may pass the address of a request that
// has since been freed. When a request is listed twice, the first entry goes.
bool TRMatchRequestList::finish(const TRURLRequest* request)
{
    for (size_t i = 0; i < _requests.size(); ++i) {
        if (_requests[i].get() != request)
            continue;
        _requests.erase(_requests.begin() + long(i));
        if (auto hud = _huds[i]) {
            hud->setRemoveFromSuperViewOnHide(true);
            hud->hide(true);
        }
        _huds.erase(_huds.begin() + long(i));
        return true;
    }
    return false;
}

void TRMatchRequestList::clear()
{
    for (auto& request : _requests)
        request->setDelegate({});
    for (auto& hud : _huds)
        if (hud) {
            hud->setRemoveFromSuperViewOnHide(true);
            hud->hide(false);
        }
    _requests.clear();
    _huds.clear();
}
