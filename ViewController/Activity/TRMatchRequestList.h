// TRMatchRequestList: a match screen's outstanding requests (`allRequests`), each with the HUD it
// shows on the application's first window. Main thread only: the screens' callbacks hop to the
// main queue before they finish a request. When the list goes (with its screen), the requests
// still listed lose their delegate and their HUDs are hidden, so a screen closed before its reply
// leaves no HUD over the window.
#pragma once

#include "Networking/TRURLRequest.h"

#include <memory>
#include <string>
#include <vector>

class HDProgressHUD;
class UIView;

class TRMatchRequestList final {
public:
    TRMatchRequestList() = default;
    TRMatchRequestList(const TRMatchRequestList&) = delete;
    TRMatchRequestList& operator=(const TRMatchRequestList&) = delete;
    ~TRMatchRequestList();

    // Lists the request, hands it to the session manager and shows a HUD (with the caption, if any).
    void send(const std::shared_ptr<TRURLRequest>& request, const std::string& caption = "");
    // Unlists the request and hides its HUD; false when it was not listed (a late reply).
    bool finish(const TRURLRequest* request);
    const std::vector<std::shared_ptr<TRURLRequest>>& requests() const { return _requests; }
    void clear();

private:
    std::vector<std::shared_ptr<TRURLRequest>> _requests;
    std::vector<std::shared_ptr<HDProgressHUD>> _huds;
};

// The view the match screens' HUDs cover: the application's first window.
std::shared_ptr<UIView> TRMatchHUDView();
