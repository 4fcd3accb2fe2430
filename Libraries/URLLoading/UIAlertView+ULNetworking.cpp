/*
 * A one-shot observer waits for an operation's finish notification and, if the operation then has
 * an error, turns that error into a title and message and shows an alert. The text choice is a
 * separate function that touches no UI. The short overload only supplies a localized "Dismiss"
 * title and no other buttons. Blocks run on the main queue, and the observer removes itself after
 * its first notification.
 */
#include "Libraries/URLLoading/UIAlertView+ULNetworking.h"

#include "Libraries/URLLoading/ULNetworking.h"
#include "Libraries/URLLoading/ULURLConnectionOperation.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/RunLoop/NSOperationQueue.h"
#include "Platform/UIKit/UIAlertView.h"

std::pair<std::string, std::string> ULAlertTextsForError(const Error& error)
{
    // A missing key and a value that is not a string both read as empty, so the choices below need
    // only test for emptiness.
    auto text = [&](const char* key) {
        const Value* value = error.userInfo.find(key);
        return value && value->isString() ? value->stringValue() : std::string();
    };
    std::string description = text(NSLocalizedDescriptionKey);
    std::string suggestion = text(NSLocalizedRecoverySuggestionErrorKey);
    std::string reason = text(NSLocalizedFailureReasonErrorKey);
    // The description becomes the title only when there is something to put below it, the
    // suggestion being preferred to the reason. Alone, it moves down to be the message under
    // "Error".
    if (!description.empty() && (!suggestion.empty() || !reason.empty()))
        return { description, suggestion.empty() ? reason : suggestion };
    if (!description.empty())
        return { ULLocalizedString("Error"), description };
    // The placeholders are replaced by hand, and a translation lacking one is left as it is.
    // Domain "Example" with code 404 turns the English text into "Example Error: 404".
    std::string message = ULLocalizedString("%@ Error: %lu");
    auto at = message.find("%@");
    if (at != std::string::npos)
        message.replace(at, 2, error.domain);
    at = message.find("%lu");
    if (at != std::string::npos)
        message.replace(at, 3, std::to_string((unsigned long)error.code));
    return { ULLocalizedString("Error"), message };
}

void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<ULURLConnectionOperation>& operation,
    std::weak_ptr<UIAlertViewDelegate> delegate)
{
    showAlertViewForRequestOperationWithErrorOnCompletion(operation, std::move(delegate), ULLocalizedString("Dismiss"), {});
}

void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<ULURLConnectionOperation>& operation,
    std::weak_ptr<UIAlertViewDelegate> delegate, const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles)
{
    auto center = NSNotificationCenter::defaultCenter();
    // The block needs the observer token to unregister itself, but the token exists only once the
    // call returns, so both share a box that is filled afterwards.
    auto token = std::make_shared<std::shared_ptr<Object>>();
    std::vector<std::string> others;
    if (!otherButtonTitles.empty())
        others.push_back(otherButtonTitles.front());
    *token = center->addObserverForName(ULNetworkingOperationDidFinishNotification, operation, NSOperationQueue::mainQueue(),
        [token, delegate, cancelButtonTitle, others](const NSNotification& notification) {
            auto finished = std::dynamic_pointer_cast<ULURLConnectionOperation>(notification.object);
            if (finished)
                if (auto error = finished->error()) {
                    auto [title, message] = ULAlertTextsForError(*error);
                    UIAlertView::make(title, message, delegate, cancelButtonTitle, others)->show();
                }
            // Emptying the box also ends the block's hold on the observer, and a further run would
            // find nothing to remove.
            if (*token) {
                NSNotificationCenter::defaultCenter()->removeObserver(token->get());
                token->reset();
            }
        });
}
