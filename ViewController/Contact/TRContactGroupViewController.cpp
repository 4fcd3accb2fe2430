/*
 * Lists stored group names and opens the contact directory for the one tapped. viewDidLoad
 * prepares the table and copies the names into groupsArray, which then answers the table's calls,
 * so row n is entry n. The cell is given its name first and puts it on screen in showLayout. A tap
 * builds a directory screen, hands it the group and this screen's options, and pushes it.
 */
#include "ViewController/Contact/TRContactGroupViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsViewController.h"

TARVO_REGISTER_CLASS(TRContactGroupViewController, UIViewController);
TARVO_REGISTER_CLASS(TRContactGroupTableViewCell, UITableViewCell);

std::shared_ptr<TRContactGroupTableViewCell> TRContactGroupTableViewCell::make()
{
    // The constructor is protected and so out of reach of std::make_shared, hence the plain new.
    auto cell = std::shared_ptr<TRContactGroupTableViewCell>(new TRContactGroupTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactGroupTableViewCellIdentifier);
    return cell;
}

// Copies groupName into the label, so it has to run after each change of the name; a reused cell
// would otherwise show its former group.
void TRContactGroupTableViewCell::showLayout()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto card = portraitCardImageView.lock()) {
        auto image = UIImage::imageNamed("bg_avatar");
        // The 7-point edges keep their size and the middle stretches, so the card fits views of
        // other sizes with its corners intact. If the image can't be found, the card is emptied.
        card->setImage(image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(7, 7, 7, 7)) : nullptr);
    }
    if (auto text = label.lock())
        text->setText(groupName);
    if (auto portrait = portraitImageView.lock())
        portrait->setImage(UIImage::imageNamed("avatar_blue"));
}

std::shared_ptr<TRContactGroupViewController> TRContactGroupViewController::make()
{
    auto controller = std::shared_ptr<TRContactGroupViewController>(new TRContactGroupViewController());
    controller->initWithNibName("TRContactGroupViewController");
    return controller;
}

void TRContactGroupViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRContactGroupViewController>(sharedController());
    TRScreenChrome::setupBackground(*this);
    TRScreenChrome::setupNavigationBar(*this, "群组");
    TRScreenChrome::setBackButton(self, &TRContactGroupViewController::back);
    auto table = tableView.lock();
    // Used when the nib supplied no table. The table starts 64 points down and is that much
    // shorter: a view 480 high gives it 416. The member is only a weak pointer; the view owns the
    // table once it is added.
    if (!table) {
        CGSize size = view()->bounds().size;
        auto made = UITableView::make(CGRectMake(0, 64, size.width, size.height - 64), UITableViewStylePlain);
        view()->addSubview(made);
        tableView = made;
        table = made;
    }
    table->setBackgroundColor(UIColor::clearColor());
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    // Has to precede the first dequeue by index path, which in UIKit needs a nib or class
    // registered for the identifier.
    table->registerNib(UINib::nibWithNibName("TRContactGroupTableViewCell"), TRContactGroupTableViewCellIdentifier);
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    // Starts from an empty list, so loading again can't double the names. A missing or non-array
    // value gives no rows, and entries that aren't strings are skipped: "A", 3, "B" becomes two
    // rows.
    groupsArray.clear();
    Value stored = NSUserDefaults::standardUserDefaults()->objectForKey("group");
    for (size_t i = 0; stored.isArray() && i < stored.count(); ++i)
        if (stored[i].isString())
            groupsArray.push_back(stored[i].stringValue());
}

void TRContactGroupViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

long TRContactGroupViewController::tableViewNumberOfRowsInSection(UITableView*, long) { return long(groupsArray.size()); }

std::shared_ptr<UITableViewCell> TRContactGroupViewController::tableViewCellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<TRContactGroupTableViewCell>(
        table->dequeueReusableCellWithIdentifier(TRContactGroupTableViewCellIdentifier, indexPath));
    // The name goes in before showLayout, which reads it. at() throws for a row outside the list.
    cell->groupName = groupsArray.at(size_t(indexPath.row));
    cell->showLayout();
    return cell;
}

std::optional<CGFloat> TRContactGroupViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return 57; }

void TRContactGroupViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath)
{
    table->deselectRowAtIndexPath(indexPath, false);
    auto navigation = navigationController();
    if (!navigation || indexPath.row < 0 || size_t(indexPath.row) >= groupsArray.size())
        return;
    const std::string& name = groupsArray[size_t(indexPath.row)];
    auto list = TRContactsViewController::make();
    // Three options are fixed off, three are passed on from this screen, and the last two are
    // fixed on. They are set before the push, which is what brings the list on screen.
    list->enableSelect = false;
    list->enableFavourite = false;
    list->enableGroup = false;
    list->enableSearch = enableSearch;
    list->enableTabbar = enableTabbar;
    list->enableToolbar = enableToolbar;
    list->enableTargetGroup = true;
    list->enableBack = true;
    list->groupName = name;
    list->setTitle(name);
    navigation->pushViewController(list, true);
}
