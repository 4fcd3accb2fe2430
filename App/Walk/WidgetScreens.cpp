// More shared components, each on a fixture screen over the tab bar, fed from
// the stand-in: the HUD while the news list loads, the refresh header loading, the search bar ready
// with its mask, a segmented title, the arrow popover, the gender picker in the keyboard's place,
// the crop screen with its ratio sheet, and the progress views.
#include "App/Walk/PickerFixtureScreen.h"
#include "App/Walk/Walk.h"

#include "Networking/TRGetNewsListRequest.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIActionSheet.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tools/DevServer/DevServer.h"
#include "Widgets/BXPopoverView.h"
#include "Widgets/CRCropViewController.h"
#include "Widgets/HDBarProgressView.h"
#include "Widgets/HDProgressHUD.h"
#include "Widgets/HDRadialProgressView.h"
#include "Widgets/HDRoundProgressView.h"
#include "Widgets/HDStripedProgressView.h"
#include "Widgets/RIRefreshTableHeaderView.h"
#include "Widgets/TRGenderPickerView.h"
#include "Widgets/TRInputAccessoryView.h"
#include "Widgets/TRSearchBar.h"
#include "Widgets/TRSegmentalView.h"

namespace {

// A list fed by the stand-in's news list, with the refresh header and the search bar; the HUD
// shows on the first window while a request runs.
class WidgetsFixtureScreen final : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public RIRefreshTableHeaderDelegate,
                                   public TRSearchBarDelegate,
                                   public TrGetNewsListRequestDelegate {
public:
    // The constructor is private, so an instance is made here and owned by a shared_ptr from the
    // start, which the shared_from_this() calls below rely on.
    static std::shared_ptr<WidgetsFixtureScreen> make()
    {
        return std::shared_ptr<WidgetsFixtureScreen>(new WidgetsFixtureScreen());
    }

    void viewDidLoad() override
    {
        auto self = std::static_pointer_cast<WidgetsFixtureScreen>(shared_from_this());
        view()->setBackgroundColor(UIColor::colorWithRed(0.93, 0.9, 0.84, 1));
        // The list starts below the bar by its frame, as the list screens lay it out.
        setAutomaticallyAdjustsScrollViewInsets(false);
        CGRect b = view()->bounds();
        // The frame loses at the bottom what it is moved down at the top: a view 568 high gives a
        // list 504 high that ends at the view's lower edge.
        tableView = UITableView::make({ 0, 64, b.size.width, b.size.height - 64 });
        tableView->setDataSource(self);
        tableView->setDelegate(self);
        view()->addSubview(tableView);
        searchBar = TRSearchBar::initWitTableView(tableView, self);
        searchBar->setDelegate(self);
        CGRect t = tableView->bounds();
        // The header is as tall as the list and ends exactly where the content begins (y =
        // -height), so it stays out of sight until the list is pulled down. It is inset by 10 on
        // each side: a list 320 wide gives a header 300 wide.
        refreshHeaderView
            = RIRefreshTableHeaderView::make({ 10, -t.size.height, t.size.width - 20, t.size.height });
        refreshHeaderView->setDelegate(self);
        tableView->addSubview(refreshHeaderView);
        segments = TRSegmentalView::initWithTitles({ "协会新闻", "会员动态" });
        navigationItem()->setTitleView(segments);
    }

    // Starts the first load, with the HUD on the first window. finish() takes the HUD off that
    // same window, so the two must keep naming the same one.
    void load()
    {
        auto request = TRGetNewsListRequest::make(std::nullopt, 0, 10);
        request->setDelegate(std::dynamic_pointer_cast<TRURLRequestDelegate>(shared_from_this()));
        requests.push_back(request);
        ++pending;
        HDProgressHUD::showHUDAddedTo(UIApplication::sharedApplication()->windows().at(0), true)
            ->setLabelText("加载中");
        TRSessionManager::defaultManager()->addURLRequest(request);
    }

    // A body that is not an array gives an empty list, which finish() treats like a failed
    // request: the titles already loaded stay.
    void trGetNewsListRequestDidReceiveJsonObject(TRGetNewsListRequest&, const Value& body) override
    {
        std::vector<std::string> loaded;
        if (body.isArray())
            for (size_t i = 0; i < body.count(); ++i)
                loaded.push_back(body[i]["title"].stringValue());
        finish(std::move(loaded));
    }
    bool trDataRequestFailedWithError(TRURLDataRequest&, const std::optional<Error>&) override
    {
        finish({});
        return true;
    }
    // Common end of success and failure. The views and counters are touched only inside the block
    // queued on the main queue, since a reply may arrive on another thread. The weak pointer lets
    // the screen go away while the block is still queued; the block then does nothing.
    void finish(std::vector<std::string> loaded)
    {
        std::weak_ptr<WidgetsFixtureScreen> weakSelf
            = std::static_pointer_cast<WidgetsFixtureScreen>(shared_from_this());
        DispatchQueue::main()->async([weakSelf, loaded = std::move(loaded)] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (!loaded.empty())
                self->titles = loaded;
            // Runs after a pull as well, although only load() puts a HUD up.
            HDProgressHUD::hideHUDForView(UIApplication::sharedApplication()->windows().at(0), true);
            // Only a load started by a pull has to close the header. The flag is cleared first, so
            // that riRefreshTableHeaderDataSourceIsLoading() already answers false if the header
            // asks during the call.
            if (self->reloading) {
                self->reloading = false;
                self->refreshHeaderView->riRefreshScrollViewDataSourceDidFinishedLoading(
                    self->tableView.get());
            }
            self->tableView->reloadData();
            --self->pending;
        });
    }

    // The rows as the table sees them: all titles normally, and while searching those that contain
    // the filter. The match is a plain, case-sensitive substring search, so "新闻" keeps "协会新闻" and
    // drops "会员动态".
    std::vector<std::string> shown() const
    {
        if (!searchBar->isSearching())
            return titles;
        std::vector<std::string> found;
        for (auto& title : titles)
            if (title.find(filter) != std::string::npos)
                found.push_back(title);
        return found;
    }
    long tableViewNumberOfRowsInSection(UITableView*, long) override { return long(shown().size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView*, NSIndexPath indexPath) override
    {
        auto cell = UITableViewCell::make(UITableViewCellStyleDefault, "news");
        // The row count and the cell text both come from shown(), so an index is valid as long as
        // the table was reloaded after the titles or the search changed; at() throws for a row
        // beyond the list.
        cell->textLabel()->setText(shown().at(size_t(indexPath.row)));
        return cell;
    }
    void scrollViewDidScroll(UIScrollView* scrollView) override
    {
        // The header does not own the scrolling: it learns of a pull only through this call and
        // the one at the end of the drag, and answers with
        // riRefreshTableHeaderDidTriggerRefresh().
        refreshHeaderView->riRefreshScrollViewDidScroll(scrollView);
    }
    void scrollViewDidEndDraggingWillDecelerate(UIScrollView* scrollView, bool) override
    {
        refreshHeaderView->riRefreshScrollViewDidEndDragging(scrollView);
    }
    void riRefreshTableHeaderDidTriggerRefresh(RIRefreshTableHeaderView*) override
    {
        // Marks the load as a pull's before the request goes out, so finish() knows it has a
        // header to close. No HUD is shown here; the header itself shows the loading state.
        reloading = true;
        auto request = TRGetNewsListRequest::make(std::nullopt, 0, 10);
        request->setDelegate(std::dynamic_pointer_cast<TRURLRequestDelegate>(shared_from_this()));
        requests.push_back(request);
        ++pending;
        TRSessionManager::defaultManager()->addURLRequest(request);
    }
    std::optional<bool> riRefreshTableHeaderDataSourceIsLoading(RIRefreshTableHeaderView*) override
    {
        return reloading;
    }
    std::optional<Date> riRefreshTableHeaderDataSourceLastUpdated(RIRefreshTableHeaderView*) override
    {
        return Date::now();
    }
    void trSearchBarTextDidChange(TRSearchBar*, std::string text) override { filter = std::move(text); }

    std::shared_ptr<UITableView> tableView;
    std::shared_ptr<TRSearchBar> searchBar;
    std::shared_ptr<RIRefreshTableHeaderView> refreshHeaderView;
    std::shared_ptr<TRSegmentalView> segments;
    // Holds each request for as long as the screen lives; entries are not removed when the reply
    // comes.
    std::vector<std::shared_ptr<TRURLRequest>> requests;
    std::vector<std::string> titles;
    std::string filter;
    bool reloading { false };
    // Requests sent but not yet taken into the list. It goes up on sending and down at the end of
    // finish()'s block, for failures too, so a walk step that sees 0 finds the table already
    // reloaded.
    int pending { 0 };

private:
    WidgetsFixtureScreen() = default;
};

// The progress views side by side, below the bar: the HUD's pie, bar and ring, the radial and the
// striped bar.
std::shared_ptr<UIViewController> progressScreen()
{
    auto screen = UIViewController::make();
    auto root = screen->view();
    root->setBackgroundColor(UIColor::colorWithRed(0.25, 0.22, 0.2, 1));
    auto pie = HDRoundProgressView::make({ 40, 84, 37, 37 });
    pie->setProgress(0.3f);
    auto ring = HDRoundProgressView::make({ 140, 84, 37, 37 });
    // The same class draws both round views: this switch makes it a ring instead of a pie.
    ring->setAnnular(true);
    ring->setProgress(0.75f);
    auto bar = HDBarProgressView::make({ 40, 144, 240, 20 });
    bar->setProgress(0.55f);
    auto radial = HDRadialProgressView::make({ 90, 184, 140, 140 });
    // This view counts steps instead of taking a fraction: 3 of 8 stands for 0.375.
    radial->setProgressTotal(8);
    radial->setProgressCounter(3);
    auto striped = HDStripedProgressView::make({ 20, 349, 280, 24 });
    striped->setProgress(0.62f);
    // The explicit conversions give the braced list one element type; the five pointers have
    // different types, and the loop could not deduce a list from them.
    for (std::shared_ptr<UIView> view :
        { std::shared_ptr<UIView>(pie), std::shared_ptr<UIView>(ring), std::shared_ptr<UIView>(bar),
            std::shared_ptr<UIView>(radial), std::shared_ptr<UIView>(striped) })
        root->addSubview(view);
    return screen;
}

std::shared_ptr<UIImage> samplePhoto()
{
    UIGraphicsBeginImageContextWithOptions({ 480, 640 }, true, 1);
    auto context = UIGraphicsGetCurrentContext();
    for (int band = 0; band < 16; ++band) {
        context->setRGBFillColor(0.3 + band / 40.0, 0.45, 0.6 - band / 40.0, 1);
        context->fillRect({ 0, band * 40.0, 480, 40 });
    }
    context->setRGBFillColor(0.95, 0.85, 0.7, 1);
    context->fillEllipseInRect({ 140, 180, 200, 240 });
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    // The image has to be taken before this call, which removes the context it is read from.
    UIGraphicsEndImageContext();
    return image;
}

} // namespace

// Shows everything on one navigation controller presented over the current top screen, so the
// single dismissal at the end clears it all. The order matters: the list screen must have loaded
// before it is refreshed and searched, and each overlay is closed before the next one opens.
void walkWidgetScreens(Walk& walk)
{
    auto& driver = walk.driver();
    auto window = driver.window();
    auto top = window->rootViewController();
    // Goes to the end of the presentation chain, because a controller that already presents
    // another cannot present the navigation controller as well.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    if (!top)
        walk.fail("a screen to present the widgets over");

    // The HUD while the news list loads.
    auto screen = WidgetsFixtureScreen::make();
    auto navigation = UINavigationController::withRootViewController(screen);
    top->presentViewController(navigation, true);
    walk.waitForScreen(
        "the widgets' fixture screen", [&] { return screen->isViewLoaded() && screen->view()->window(); });
    // Holds the reply back for 800 ms so that the HUD is still up when its picture is taken. The
    // fault counts for one request, which is why it is set again before the refresh.
    DevServerFault slow;
    slow.delayMilliseconds = 800;
    slow.times = 1;
    walk.server().setFault("/app/news/paginate", slow);
    screen->load();
    walk.step("the news list is asked for: the HUD covers the window", "widgets-hud");
    // Waits for the count and not for titles, so a failed request also ends the wait; the next
    // step line then reports 0 titles.
    walk.waitForReply("the news list", [&] { return screen->pending == 0; });
    // The HUD is hidden with animation, so the virtual clock has to move on before it is gone from
    // the window.
    driver.advance(0.31);
    walk.step(std::to_string(screen->titles.size()) + " news titles; the HUD is gone");

    // The refresh header, loading.
    walk.server().setFault("/app/news/paginate", slow);
    // The drag itself sends the request, through the scroll callbacks and the header's trigger, so
    // the delay has to be in place before it.
    driver.pullDown(screen->tableView, 80);
    walk.step("pulled down: " + screen->refreshHeaderView->statusLabel()->text(), "widgets-refresh");
    walk.waitForReply("the refreshed news list", [&] { return screen->pending == 0; });
    driver.advance(0.31);
    walk.step("refreshed: " + screen->refreshHeaderView->lastUpdatedLabel()->text());

    // The segmented title.
    screen->segments->setSelectedIndex(1);
    driver.advance(0.3);
    walk.step("the segmented title shows its second title", "widgets-segmented");

    // The search bar, ready with its mask.
    driver.tap(screen->searchBar->textField());
    walk.step("the search field is focused: the list is masked", "widgets-search");
    // The mask lies over the list, so it is tapped away before the popover is shown on the same
    // screen.
    driver.tap(screen->searchBar->maskView());
    driver.advance(0.3);

    // The arrow popover.
    auto popover = BXPopoverView::showPopoverAtPointInViewWithTitleWithStringArrayDelegate(
        { 160, 120 }, screen->view(), "筛选", { "全部", "需求", "供给" }, {});
    driver.advance(0.3);
    walk.step("the filter popover", "widgets-popover");
    popover->dismiss(false);

    // The gender picker in the keyboard's place.
    auto form = PickerFixtureScreen::make();
    navigation->pushViewController(form, true);
    walk.waitForScreen("the form", [&] { return form->isViewLoaded() && form->view()->window(); });
    driver.tap(form->field);
    walk.step("the gender field takes the picker and its bar", "widgets-pickers");
    // Confirms the choice through the bar above the picker; the step after it reads the field's
    // text to show what was picked.
    driver.tapText("完成");
    walk.step("picked: " + form->field->text());

    // The crop screen with its ratio sheet.
    auto crop = CRCropViewController::make();
    crop->setImage(samplePhoto());
    crop->setCropAspectRatio(1.0f);
    crop->setKeepingCropAspectRatio(true);
    auto cropNavigation = UINavigationController::withRootViewController(crop);
    // Presented from the navigation controller, not pushed, so dismissing it below returns to the
    // form and leaves the pushed screens in place.
    navigation->presentViewController(cropNavigation, true);
    walk.waitForScreen("the crop screen", [&] { return crop->isViewLoaded() && crop->view()->window(); });
    driver.advance(0.5);
    // The label comes from the screen's own lookup, so the tap finds it in whichever language the
    // screen shows.
    driver.tapText(CRCropViewController::localized("Constrain"));
    walk.step("the crop screen's ratio sheet", "widgets-crop-screen");
    // Closes the sheet before its screen is dismissed; the next wait for a screen would fail if an
    // alert were showing.
    driver.tapAlertButton(CRCropViewController::localized("Cancel"));
    navigation->dismissViewControllerAnimated(true);
    driver.advance(0.5);

    // The progress views.
    auto progress = progressScreen();
    navigation->pushViewController(progress, true);
    walk.waitForScreen(
        "the progress views", [&] { return progress->isViewLoaded() && progress->view()->window(); });
    driver.advance(1);
    // Attached to the progress screen's own view and not to the window, so it leaves with that
    // screen and cannot cover the tab bar afterwards.
    auto hud = HDProgressHUD::showHUDAddedTo(progress->view(), false);
    hud->setMode(HDProgressHUDModeDeterminate);
    hud->setLabelText("上传中");
    hud->setProgress(0.4f);
    hud->setYOffset(180);
    walk.step("the progress views", "widgets-progress");

    // Dismissing from the controller that presented the stack removes the list, the form and the
    // progress screen together. The wait after it makes sure that the next section starts with
    // nothing presented over this controller.
    top->dismissViewControllerAnimated(true);
    walk.waitForScreen("the tab bar again", [&] { return !top->presentedViewController(); });
    walk.step("back: " + walk.describeShown());
}
