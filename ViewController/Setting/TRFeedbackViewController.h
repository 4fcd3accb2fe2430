// TRFeedbackViewController: one free text sent to the service as feedback ("意见反馈"), pushed
// from the settings tab; a successful send closes the screen. The text never holds a line break:
// return closes the keyboard, and a paste with one is refused whole.
//
// `req` is the request in flight; the screen clears its delegate when it goes away, so a late
// outcome reaches nobody. Outcomes arrive on the session manager's queue and hop to the main one.
#pragma once

#include "Networking/TRFeedbackRequest.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"

#include <string>

class TRFeedbackViewController : public UIViewController, public virtual TRFeedbackRequestDelegate, public virtual UITextViewDelegate {
public:
    static std::shared_ptr<TRFeedbackViewController> make();
    ~TRFeedbackViewController() override;

    // Outlets.
    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<UITextView> textView;
    std::weak_ptr<UIButton> submitButton;

    const std::shared_ptr<UILabel>& placeholderLabel() const { return _placeholderLabel; }
    const std::shared_ptr<TRFeedbackRequest>& req() const { return _req; }

    void viewDidLoad() override;
    void onClickSubmit();
    void back();

    void trFeedbackRequestDidReceiveJsonObject(TRFeedbackRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    void textViewDidChange(UITextView* textView) override;
    void textViewDidEndEditing(UITextView* textView) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;

protected:
    TRFeedbackViewController() = default;

private:
    void setupNavigationBar();
    void setupBackground();
    void setupButtomView();
    void setupWidget();

    std::shared_ptr<UILabel> _placeholderLabel;
    std::shared_ptr<TRFeedbackRequest> _req;
};
