// TRHelpPostViewController: the form for a new help post (demand 0, supply 1) or a new discussion
// (2) (nib "TRHelpPostViewController"): a type from a menu, a title, a description and the urgent
// toggle, sent as TRAddHelpPostRequest. The checks run in order and the first failing one alerts
// and sends nothing; a sent form pops, then tells the member the post waits for review.
// TRHelpEditViewController (nib "TRHelpEditViewController") is the same form over a stored post:
// it fills the form, sends an update and writes the sent values back into the store.
#pragma once

#include "Networking/TRAddHelpPostRequest.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "Platform/UIKit/UIViewController.h"
#include "ViewController/Common/TRPendingRequests.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/TRPopoverView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Help;
class TRHelpPostViewController;

class TRHelpPostViewControllerDelegate {
public:
    virtual ~TRHelpPostViewControllerDelegate() = default;
    virtual void trHelpPostViewControllerSuccedPostHelp(TRHelpPostViewController* form, const std::optional<std::string>& helpID) = 0;
};

class TRHelpPostViewController : public UIViewController,
                                 public TRPopoverViewDelegate,
                                 public UITextFieldDelegate,
                                 public UITextViewDelegate,
                                 public TRAddHelpPostRequestDelegate {
public:
    static constexpr const char* kReviewMessage = "您的信息已经提交至秘书处，请等到审核";

    static std::shared_ptr<TRHelpPostViewController> make(const std::string& nibName = "TRHelpPostViewController");
    ~TRHelpPostViewController() override;

    // Inputs, set before the view loads.
    unsigned long helpType { 0 };
    long postType { -1 };
    std::string helpID;
    bool isEditable { false };
    bool isEmergency { false };
    std::shared_ptr<TRHelpPostViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::weak_ptr<TRHelpPostViewControllerDelegate> delegate) { _delegate = std::move(delegate); }

    // Outlets.
    std::weak_ptr<UIImageView> cardImageView;
    std::weak_ptr<UIButton> typeButton;
    std::weak_ptr<UIButton> emergencyButton;
    std::weak_ptr<UIButton> submitButton;
    std::weak_ptr<UITextField> titleTextField;
    std::weak_ptr<UITextView> descriptionTextView;
    std::weak_ptr<UILabel> emergencyLabel;
    std::vector<std::shared_ptr<UIView>> lines;

    std::vector<std::shared_ptr<TRURLRequest>> allRequests() const;

    void viewDidLoad() override;
    void back();
    void onClickType();
    void onClickEmergency();
    void onClickSubmit();
    // The variant of the type menu for this form: 7 discussion, 5 demand, 6 supply.
    long typeMenuVariant() const;

    void trPopoverViewDidSelectItemAtIndex(TRPopoverView* popover, long index) override;
    bool textFieldShouldReturn(UITextField* textField) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;
    void trAddHelpPostRequestDidReceiveJsonObject(TRAddHelpPostRequest& request, const Value& jsonObject) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

protected:
    TRHelpPostViewController() = default;
    // After a successful reply, on the main queue, before the delegate hears of it.
    virtual void didSavePost(const TRAddHelpPostRequest& sent) { (void)sent; }
    void setTypeTitle(const std::string& title);
    void selectType(long row);

private:
    void setupNavigationBar();
    void setupWidgets();

    using Pending = TRPendingRequests<TRAddHelpPostRequest>;
    // Runs `work` on the main queue with the request's entry taken out (its HUD hidden), while
    // this form lives and still lists the request.
    void onMain(const TRURLRequest& request, std::function<void(TRHelpPostViewController&, Pending::Entry&)> work);

    std::weak_ptr<TRHelpPostViewControllerDelegate> _delegate;
    Pending _pending;
};

class TRHelpEditViewController final : public TRHelpPostViewController {
public:
    static std::shared_ptr<TRHelpEditViewController> make(const std::string& nibName = "TRHelpEditViewController");

    // The post being edited; none when the store does not hold it (the form stays as loaded).
    std::shared_ptr<Help> help;

    void viewDidLoad() override;
    void showContentViaHelp();

protected:
    void didSavePost(const TRAddHelpPostRequest& sent) override;

private:
    TRHelpEditViewController() = default;
};
