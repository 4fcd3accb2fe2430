// TRPendingRequests: the requests an owner (a screen, a comment thread) has sent and not yet heard
// back from, each with the HUD it showed and what the owner keeps beside it (a page ticket, the
// kind of request). Main thread only, but for the destructor: the last owner may let go anywhere. A reply
// acts only while its request is still listed, and hides only the HUD that request showed. A reply to a
// screen already taken out of its stack or presentation (sliding away after "返回", which holds it for the
// slide) hides its HUD and does nothing else: no alert over the screen the member went back to. Going away
// with its owner, the list clears the delegates of the requests still out and drops their HUDs at once, so
// their replies reach nobody.
#pragma once

#include "Networking/TRSessionManager.h"
#include "Networking/TRURLRequest.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Widgets/HDProgressHUD.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

template <typename Request = TRURLRequest, typename Extra = std::monostate> class TRPendingRequests final {
public:
    struct Entry {
        std::shared_ptr<Request> request;
        Extra extra {};
        std::shared_ptr<HDProgressHUD> hud;
    };

    TRPendingRequests() = default;
    TRPendingRequests(const TRPendingRequests&) = delete;
    TRPendingRequests& operator=(const TRPendingRequests&) = delete;
    ~TRPendingRequests()
    {
        std::vector<std::shared_ptr<HDProgressHUD>> huds;
        for (auto& entry : _entries) {
            entry.request->setDelegate({});
            if (entry.hud)
                huds.push_back(std::move(entry.hud));
        }
        if (huds.empty())
            return;
        // The last owner of a screen may let go on the session's queue; views change on the main thread.
        auto hide = [huds = std::move(huds)] {
            for (auto& hud : huds)
                hud->hide(false);
        };
        if (NSThread::isMainThread())
            hide();
        else
            DispatchQueue::main()->async(std::move(hide));
    }

    // Lists the request (its delegate already set), with a HUD on the first window when asked,
    // and hands it to the session manager.
    void send(const std::shared_ptr<Request>& request, bool showsHUD, Extra extra = {})
    {
        send(request, showsHUD ? hudOnFirstWindow() : nullptr, std::move(extra));
    }

    // The same with a HUD the owner showed itself (another view, a label, one handed on from an
    // earlier request), or none.
    void send(const std::shared_ptr<Request>& request, std::shared_ptr<HDProgressHUD> hud, Extra extra = {})
    {
        _entries.push_back({ request, std::move(extra), std::move(hud) });
        TRSessionManager::defaultManager()->addURLRequest(request);
    }

    // A HUD shown on the first window, removed when hidden; none without a window.
    static std::shared_ptr<HDProgressHUD> hudOnFirstWindow()
    {
        auto windows = UIApplication::sharedApplication()->windows();
        if (windows.empty())
            return nullptr;
        auto hud = HDProgressHUD::showHUDAddedTo(windows.front(), true);
        hud->setRemoveFromSuperViewOnHide(true);
        return hud;
    }

    // Takes the request's entry out of the list and hides its HUD (unless the owner hands it on
    // to a next request); none when it is not listed.
    std::optional<Entry> take(const TRURLRequest* request, bool hidesHUD = true)
    {
        auto it = std::find_if(
            _entries.begin(), _entries.end(), [&](const Entry& e) { return e.request.get() == request; });
        if (it == _entries.end())
            return std::nullopt;
        Entry entry = std::move(*it);
        _entries.erase(it);
        if (entry.hud && hidesHUD)
            entry.hud->hide(true);
        return entry;
    }

    std::vector<std::shared_ptr<TRURLRequest>> requests() const
    {
        std::vector<std::shared_ptr<TRURLRequest>> requests;
        for (auto& entry : _entries)
            requests.push_back(entry.request);
        return requests;
    }

    // From a reply on any thread: one hop to the main queue, where `work(owner, entry)` runs if the
    // owner still lives and its list (`list`, a member of the owner) still holds the request.
    template <typename Owner, typename Work>
    static void onMain(
        std::weak_ptr<Owner> owner, TRPendingRequests Owner::*list, const TRURLRequest& request, Work work)
    {
        const TRURLRequest* key = &request;
        DispatchQueue::main()->async([owner = std::move(owner), list, key, work = std::move(work)] {
            auto self = owner.lock();
            if (!self)
                return;
            auto entry = ((*self).*list).take(key);
            if (!entry || hasLeftItsScreen(*self))
                return;
            work(*self, *entry);
        });
    }

    // Whether the owner's screen (the owner itself, or the screen a part such as a comment thread
    // names) has been taken out of its stack or presentation.
    template <typename Owner> static bool hasLeftItsScreen(const Owner& owner)
    {
        if constexpr (std::is_base_of_v<UIViewController, Owner>) {
            return owner.hasLeftItsContainer();
        } else if constexpr (requires { owner.screenController(); }) {
            auto screen = owner.screenController();
            return screen && screen->hasLeftItsContainer();
        } else {
            return false;
        }
    }

private:
    std::vector<Entry> _entries;
};
