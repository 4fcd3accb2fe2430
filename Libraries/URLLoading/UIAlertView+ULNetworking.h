// An alert for an operation's error, shown when the operation finishes (nothing when it
// finishes without one). Title and message come from the error's description, recovery
// suggestion and failure reason, else "Error" and "%@ Error: %lu" (domain, code).
#pragma once

#include "Platform/Foundation/Error.h"

#include <memory>
#include <string>
#include <vector>

class UIAlertView;
class UIAlertViewDelegate;
class ULURLConnectionOperation;

void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<ULURLConnectionOperation>& operation,
    std::weak_ptr<UIAlertViewDelegate> delegate);
// Only the first of the other titles is used.
void showAlertViewForRequestOperationWithErrorOnCompletion(const std::shared_ptr<ULURLConnectionOperation>& operation,
    std::weak_ptr<UIAlertViewDelegate> delegate, const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles);
// The title and message such an alert shows for an error.
std::pair<std::string, std::string> ULAlertTextsForError(const Error& error);
