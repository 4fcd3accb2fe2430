// Progress views that follow an operation's upload or download progress (after any progress
// block the operation already had). An unknown expected length leaves the view as it is. Main
// thread only.
#pragma once

#include <memory>

class UIProgressView;
class ULURLConnectionOperation;

void setProgressWithUploadProgressOfOperation(const std::shared_ptr<UIProgressView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation, bool animated);
void setProgressWithDownloadProgressOfOperation(const std::shared_ptr<UIProgressView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation, bool animated);
