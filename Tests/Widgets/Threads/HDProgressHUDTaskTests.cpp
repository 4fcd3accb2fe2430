// The HUD's tasks: a block on a global queue and a selector on a thread of its own set the
// HUD's properties from their threads; the HUD applies them and cleans up on the main thread.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UILabel.h"
#include "Tests/Support/HangGuard.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/HDRoundProgressView.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Tests that properties written off the main thread reach the HUD's views, the last write winning.
// Both tests write a thousand times, pump the driver until the task's end can be seen, then settle
// before reading the views. The delegate counts hides, so a second one would show.
class RecordingDelegate final : public HDProgressHUDDelegate {
public:
    void hudWasHidden(HDProgressHUD*) override { ++hidden; }
    int hidden { 0 };
};

TEST(HDProgressHUDTaskTest, BlockTaskSetsProgressAndCaptionFromAGlobalQueue)
{
    UITestDriver driver;
    auto hud = HDProgressHUD::initWithView(driver.window());
    driver.window()->addSubview(hud);
    hud->setMode(HDProgressHUDModeDeterminate);
    auto delegate = std::make_shared<RecordingDelegate>();
    hud->setDelegate(delegate);
    std::atomic<bool> completed { false };
    bool completionOnMain = false;
    std::weak_ptr<HDProgressHUD> weakHUD = hud;
    hud->showAnimated(
        false,
        [weakHUD] {
            auto strong = weakHUD.lock();
            for (int i = 1; i <= 1000; ++i) {
                // The last pass gives 1000 / 1000.0f, exactly 1, so the progress can be compared
                // without a tolerance.
                strong->setProgress(i / 1000.0f);
                strong->setLabelText("第" + std::to_string(i) + "张");
            }
        },
        [&] {
            // Written before the atomic flag, so a pump that sees the flag also sees this plain
            // bool, whichever thread ran the block.
            completionOnMain = NSThread::isMainThread();
            completed = true;
        });
    // The main loop has not been pumped yet, so the cleanup is still to come even if the block has
    // finished.
    EXPECT_TRUE(hud->taskInProgress());
    ASSERT_TRUE(driver.pumpUntil([&] { return completed.load(); }, hangGuardSeconds));
    EXPECT_TRUE(completionOnMain);
    EXPECT_FALSE(hud->taskInProgress());
    EXPECT_EQ(delegate->hidden, 1);
    driver.settle();
    EXPECT_EQ(hud->label()->text(), "第1000张");
    EXPECT_EQ(std::dynamic_pointer_cast<HDRoundProgressView>(hud->indicator())->progress(), 1.0f);
}

TEST(HDProgressHUDTaskTest, SelectorTaskRunsOnItsOwnThreadAndCleansUpOnMain)
{
    UITestDriver driver;
    auto hud = HDProgressHUD::showHUDAddedTo(driver.window(), false);
    hud->setRemoveFromSuperViewOnHide(true);
    // Starts true, so the check below also fails if the selector never ran.
    std::atomic<bool> ranOnMain { true };
    std::weak_ptr<HDProgressHUD> weakHUD = hud;
    hud->showWhileExecuting(
        [&, weakHUD](Object*, const std::shared_ptr<Object>&) {
            ranOnMain = NSThread::isMainThread();
            auto strong = weakHUD.lock();
            for (int i = 0; i < 1000; ++i)
                strong->setDetailsLabelText(std::to_string(i));
        },
        nullptr, nullptr, false);
    // Leaving the superview is the sign that the hide is over; the local pointer keeps the HUD
    // alive for the reads that follow.
    ASSERT_TRUE(driver.pumpUntil([&] { return !hud->superview(); }, hangGuardSeconds));
    EXPECT_FALSE(ranOnMain);
    EXPECT_FALSE(hud->taskInProgress());
    driver.settle();
    EXPECT_EQ(hud->detailsLabel()->text(), "999");
}

}
