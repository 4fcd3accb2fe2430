// MFMailComposeViewController: the mail composer. Nothing is ever mailed: a message the user
// "sends" is written as one .eml file (RFC 5322, MIME multipart/mixed, attachments in base64) into
// the outbox folder, $TARVO_MAIL_OUTBOX or the one tests set; without an outbox, canSendMail is
// false. Header values carrying CR or LF are refused (the message fails). The driver finishes the
// composer as cancelled, saved, sent or failed; the weak mail delegate hears the result.
// Main thread only.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/UIViewController.h"

#include <optional>
#include <string>
#include <vector>

class MFMailComposeViewController;

enum MFMailComposeResult { MFMailComposeResultCancelled, MFMailComposeResultSaved, MFMailComposeResultSent, MFMailComposeResultFailed };

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(
        MFMailComposeViewController* controller, MFMailComposeResult result, const std::optional<Error>& error)
    {
        (void)controller, (void)result, (void)error;
    }
};

class MFMailComposeViewController final : public UIViewController {
public:
    struct Attachment {
        Data data;
        std::string mimeType;
        std::string fileName;
    };

    static std::shared_ptr<MFMailComposeViewController> make();
    static bool canSendMail();
    // The outbox: the tests' folder when set, else $TARVO_MAIL_OUTBOX; empty when none.
    static std::string outboxFolder();
    static void setOutboxFolderForTesting(std::optional<std::string> folder);

    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> delegate) { _mailComposeDelegate = std::move(delegate); }
    void setSubject(std::string subject) { _subject = std::move(subject); }
    const std::string& subject() const { return _subject; }
    void setToRecipients(std::vector<std::string> recipients) { _toRecipients = std::move(recipients); }
    void setMessageBody(std::string body) { _messageBody = std::move(body); }
    void addAttachmentData(const Data& data, std::string mimeType, std::string fileName);
    const std::vector<Attachment>& attachments() const { return _attachments; }

    // The message as RFC 5322 text, or an error for a header value with CR or LF.
    Result<std::string> messageText() const;
    // Finishes as the user would: "sent" writes the .eml into the outbox (a failure to write
    // reports failed with the error). Returns the written path for sent messages.
    std::optional<std::string> finishWithResult(MFMailComposeResult result);
    // The composer presented last and not yet finished, for the driver.
    static std::shared_ptr<MFMailComposeViewController> presentedComposer();

    void viewDidAppear(bool animated) override;

private:
    MFMailComposeViewController() = default;
    std::weak_ptr<MFMailComposeViewControllerDelegate> _mailComposeDelegate;
    std::string _subject;
    std::vector<std::string> _toRecipients;
    std::string _messageBody;
    std::vector<Attachment> _attachments;
    bool _finished { false };
};
