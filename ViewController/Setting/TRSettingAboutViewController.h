// TRSettingAboutViewController: the association's introduction (kind 1) or the text about the
// software (any other kind), pushed from the settings tab. The text last received is kept in the
// user defaults, one key per kind, so a second opening shows it at once and replaces it when the
// service answers. The association's text ends with its web host, linked with "http://".
//
// The request is not kept: replies arrive on the session manager's queue and wait for the main
// queue (a weak delegate, so a reply after the screen has gone reaches nobody).
#pragma once

#include "Networking/TRAboutSystemRequest.h"
#include "Networking/TRAboutTarvoRequest.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIViewController.h"
#include "Widgets/TXAttributedLabel.h"

#include <optional>
#include <string>

class TRSettingAboutViewController : public UIViewController,
                                     public virtual TRAboutTarvoRequestDelegate,
                                     public virtual TRAboutSystemRequestDelegate,
                                     public virtual TXAttributedLabelDelegate {
public:
    static std::shared_ptr<TRSettingAboutViewController> make();
    // The user-defaults key of a kind's cached text.
    static const char* cacheKeyForType(int aboutType);

    // 1: about the association; any other value: about the software.
    int aboutType() const { return _aboutType; }
    void setAboutType(int type) { _aboutType = type; }
    const std::string& viewControllerTitle() const { return _viewControllerTitle; }
    void setViewControllerTitle(std::string title) { _viewControllerTitle = std::move(title); }
    const std::optional<std::string>& content() const { return _content; }

    // Outlets.
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<TXAttributedLabel> contentLabel;
    std::shared_ptr<NSLayoutConstraint> contentHeightConstraint;

    void viewDidLoad() override;
    void back();

    void trAboutTarvoRequestDidReceiveJSONObject(TRAboutTarvoRequest& request, const Value& jsonObject) override;
    void trAboutSystemRequestDidReceiveJSONObject(TRAboutSystemRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;
    bool attributedLabelDidSelectLinkWithURL(TXAttributedLabel* label, const std::string& url) override;

protected:
    TRSettingAboutViewController() = default;

private:
    void setupData();
    void setupContent();
    void receive(const Value& body);

    int _aboutType { 0 };
    std::string _viewControllerTitle;
    std::optional<std::string> _content;
};
