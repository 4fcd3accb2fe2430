/*
 * Each function wraps the operation's existing progress block in a new one that also updates a
 * progress view, and installs the wrapper in its place. Updates go through the main queue and hold
 * the view weakly. Since wrappers chain, several views can follow one operation.
 */
#include "Libraries/URLLoading/UIProgressView+ULNetworking.h"

#include "Libraries/URLLoading/ULURLConnectionOperation.h"
#include "Platform/UIKit/UIProgressView.h"

namespace {

ULURLConnectionOperation::ProgressBlock following(ULURLConnectionOperation::ProgressBlock previous, const std::shared_ptr<UIProgressView>& view, bool animated)
{
    std::weak_ptr<UIProgressView> weak = view;
    return [previous, weak, animated](long long bytes, long long total, long long expected) {
        if (previous)
            previous(bytes, total, expected);
        // The earlier block runs directly on the calling thread; only the view update is moved.
        DispatchQueue::main()->async([weak, total, expected, animated] {
            auto view = weak.lock();
            // With 250 of 1000 bytes the view gets 0.25; dividing as integers would give 0.
            if (view && expected > 0)
                view->setProgress(float(double(total) / double(expected)), animated);
        });
    };
}

} // namespace

void setProgressWithUploadProgressOfOperation(const std::shared_ptr<UIProgressView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation, bool animated)
{
    operation->setUploadProgressBlock(following(operation->uploadProgressBlock(), view, animated));
}

void setProgressWithDownloadProgressOfOperation(const std::shared_ptr<UIProgressView>& view, const std::shared_ptr<ULURLConnectionOperation>& operation, bool animated)
{
    operation->setDownloadProgressBlock(following(operation->downloadProgressBlock(), view, animated));
}
