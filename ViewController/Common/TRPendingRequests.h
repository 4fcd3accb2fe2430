// TRPendingRequests: the requests an owner (a screen, a comment thread) has sent and not yet heard
// back from, each with the HUD it showed and what the owner keeps beside it (a page ticket, the
// kind of request). Main thread only, but for the destructor: the last owner may let go anywhere. A reply
// acts only while its request is still listed, and hides only the HUD that request showed. A reply
// has two parts: what it changes in the store, which is applied whatever the member did meanwhile,
// and what it shows, which acts on its own screen only: nothing when the screen was taken out of
// its stack or presentation (sliding away after "返回", which holds it for the slide), and alerts
// of a covered screen wait until it is in front again. A request whose success changes the store
// may hold its owner until the reply came (holdOwnerUntilReply), so the change lands even after
// the member left. Going away with its owner, the list clears the delegates of the requests still
// out and drops their HUDs at once, so their replies reach nobody.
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
        // The owner, held while the request is out (see holdOwnerUntilReply).
        std::shared_ptr<void> owner;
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
        _entries.push_back({ request, std::move(extra), std::move(hud), nullptr });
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

    // The listed request keeps `owner` alive until its reply (success or failure) has been handled.
    void holdOwnerUntilReply(const TRURLRequest* request, std::shared_ptr<void> owner)
    {
        for (auto& entry : _entries)
            if (entry.request.get() == request)
                entry.owner = std::move(owner);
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

    // The request's entry, left in the list; none when it is not listed.
    Entry* find(const TRURLRequest* request)
    {
        auto it = std::find_if(
            _entries.begin(), _entries.end(), [&](const Entry& e) { return e.request.get() == request; });
        return it == _entries.end() ? nullptr : &*it;
    }

    std::vector<std::shared_ptr<TRURLRequest>> requests() const
    {
        std::vector<std::shared_ptr<TRURLRequest>> requests;
        for (auto& entry : _entries)
            requests.push_back(entry.request);
        return requests;
    }

    // From a reply on any thread: one hop to the main queue, where, if the owner still lives and
    // its list (`list`, a member of the owner) still holds the request, `store(owner, entry)` runs
    // whatever the screen, then `show(owner, entry)` unless the screen has left, with the alerts it
    // shows belonging to that screen.
    template <typename Owner, typename Store, typename Show>
    static void onMain(std::weak_ptr<Owner> owner, TRPendingRequests Owner::*list,
        const TRURLRequest& request, Store store, Show show)
    {
        const TRURLRequest* key = &request;
        DispatchQueue::main()->async(
            [owner = std::move(owner), list, key, store = std::move(store), show = std::move(show)] {
                auto self = owner.lock();
                if (!self)
                    return;
                auto entry = ((*self).*list).take(key);
                if (!entry)
                    return;
                store(*self, *entry);
                if (hasLeftItsScreen(*self))
                    return;
                UIAlertOwnerScope scope(screenOf(*self));
                show(*self, *entry);
            });
    }

    // The same for a reply that changes nothing in the store.
    template <typename Owner, typename Work>
    static void onMain(
        std::weak_ptr<Owner> owner, TRPendingRequests Owner::*list, const TRURLRequest& request, Work work)
    {
        onMain(
            std::move(owner), list, request, [](Owner&, Entry&) {}, std::move(work));
    }

    // The screen an owner belongs to: itself, or the screen a part such as a comment thread names.
    template <typename Owner> static UIViewController* screenOf(Owner& owner)
    {
        if constexpr (std::is_base_of_v<UIViewController, Owner>) {
            return &owner;
        } else if constexpr (requires { owner.screenController(); }) {
            auto screen = owner.screenController();
            return screen ? &*screen : nullptr;
        } else {
            return nullptr;
        }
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
