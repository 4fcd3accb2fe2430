// TRHistoryDetailViewController: one entry of the association's history, its HTML text on a paper
// card under the entry's month as the title.
#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UIWebView.h"

#include <optional>
#include <string>

class TRHistoryDetailViewController : public UIViewController {
public:
    static std::shared_ptr<TRHistoryDetailViewController> make();
    // The page the web view loads for an entry's HTML fragment: pictures scaled to the width.
    static std::string pageHTML(const std::string& content);

    std::optional<Date> date;
    std::string content;

    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIWebView> webView;

    void viewDidLoad() override;
    void back();

protected:
    TRHistoryDetailViewController() = default;

private:
    void setupContent();
};
