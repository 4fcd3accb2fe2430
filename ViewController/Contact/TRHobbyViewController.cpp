/*
 * Drives two collection views from one data source: the chosen hobbies as tags, and a library of
 * entries with check marks. selectedHobbies alone decides what is chosen and totalHobbies what the
 * library lists, so a check mark is worked out afresh whenever a library cell is filled. A tap in
 * the library or a typed entry ends in addHobby or removeHobby, which change the lists, reload the
 * views and refit the height of the tag area. viewDidLoad fills the lists before it connects the
 * views, and the commit handler passes the chosen list to the delegate.
 */
#include "ViewController/Contact/TRHobbyViewController.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINavigationController.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactPickerChrome.h"

#include <algorithm>

TARVO_REGISTER_CLASS(TRHobbyViewController, UIViewController);
TARVO_REGISTER_CLASS(TRHobbyCollectionViewCell, UICollectionViewCell);

TARVO_REGISTER_CLASS(TRHobbyCollectionHeaderView, UICollectionReusableView);

// ---- Header ----

std::shared_ptr<TRHobbyCollectionHeaderView> TRHobbyCollectionHeaderView::make()
{
    // Plain new, because the constructor is protected and std::make_shared could not reach it.
    auto header = std::shared_ptr<TRHobbyCollectionHeaderView>(new TRHobbyCollectionHeaderView());
    header->initWithFrame(CGRectMake(0, 0, 320, 6));
    return header;
}

void TRHobbyCollectionHeaderView::awakeFromNib()
{
    UICollectionReusableView::awakeFromNib();
    // The caps keep the top 6 points and 12 points at either side unscaled; with a bottom cap of 0
    // the middle stretches right down to the lower edge.
    if (auto background = bgImageView.lock())
        if (auto top = UIImage::imageNamed("bg_paper_card_top"))
            background->setImage(top->resizableImageWithCapInsets(UIEdgeInsetsMake(6, 12, 0, 12), UIImageResizingModeStretch));
}

// ---- Library cell ----

std::shared_ptr<TRHobbyCollectionViewCell> TRHobbyCollectionViewCell::make()
{
    auto cell = std::shared_ptr<TRHobbyCollectionViewCell>(new TRHobbyCollectionViewCell());
    cell->initWithFrame(CGRectMake(0, 0, 94, 44));
    return cell;
}

void TRHobbyCollectionViewCell::setIndexPath(NSIndexPath indexPath)
{
    _indexPath = indexPath;
    // Three is the number of cells in a row: item 4 stands in the middle of the second row and has
    // a rule, item 5 ends that row and has none.
    showRuleForItem(indexPath.item(), 3);
}

// ---- Picker ----

const std::vector<std::string>& TRHobbyViewController::presetHobbies()
{
    // Built once, on the first call, so the returned reference stays valid for the callers.
    static const std::vector<std::string> presets { "高尔夫", "足球", "篮球", "网球", "乒乓球", "羽毛球", "马术/马球", "游泳", "游艇",
        "帆船", "滑雪", "深潜", "骑行", "攀岩", "铁人三项", "徒步穿越", "其他体育运动", "旅游", "摄影", "阅读", "音乐会", "话剧", "唱歌",
        "跳舞", "看电影", "派队", "德州扑克", "网络游戏", "赛车", "改装车", "电子科技", "艺术品收藏", "箱包", "手表", "品酒", "品茶",
        "珠宝", "其他" };
    return presets;
}

std::shared_ptr<TRHobbyViewController> TRHobbyViewController::make()
{
    auto controller = std::shared_ptr<TRHobbyViewController>(new TRHobbyViewController());
    controller->initWithNibName("TRHobbyViewController");
    controller->sizingCell = TRContactorHobbyTagCell::init();
    return controller;
}

void TRHobbyViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto self = std::static_pointer_cast<TRHobbyViewController>(sharedController());
    TRContactPickerChrome::setUpScreen(self, "兴趣爱好", submitButton.lock(), textField.lock(), addButton.lock(),
        hobbyLibraryBackgroundImageView.lock());

    defaultHobbies = presetHobbies();
    selectedHobbies.clear();
    Value tags = user ? user->interestTagsArray() : Value();
    // Without a user, or with tags that are not an array, the loop never runs and nothing is
    // chosen. A tag that is not a string is kept as an empty string, not skipped.
    for (size_t i = 0; tags.isArray() && i < tags.count(); ++i)
        selectedHobbies.push_back(tags[i].isString() ? tags[i].stringValue() : std::string());
    // The library starts as a copy of the presets, so additions never touch defaultHobbies.
    totalHobbies = defaultHobbies;

    auto source = std::static_pointer_cast<UICollectionViewDataSource>(self);
    auto flow = std::static_pointer_cast<UICollectionViewDelegate>(std::static_pointer_cast<UICollectionViewDelegateFlowLayout>(self));
    if (auto tags = selectedHobbyCollectionView.lock()) {
        tags->registerNib(UINib::nibWithNibName("TRContactorHobbyTagCell"), TRContactorHobbyTagCellIdentifier);
        auto layout = UICollectionViewFlowLayout::make();
        layout->setScrollDirection(UICollectionViewScrollDirectionVertical);
        layout->setMinimumInteritemSpacing(2);
        layout->setMinimumLineSpacing(5);
        layout->setHeaderReferenceSize(CGSizeZero);
        layout->setSectionInset(UIEdgeInsetsMake(5, 0, 5, 0));
        tags->setCollectionViewLayout(layout);
        tags->setDataSource(source);
        tags->setDelegate(flow);
    }
    TRContactPickerChrome::setUpLibrary(hobbyLibraryCollectionView.lock(), "TRHobbyCollectionViewCell",
        TRHobbyCollectionViewCellIdentifier, source, flow);
    // Hobbies of one's own chosen earlier follow the presets.
    for (auto hobby : std::vector<std::string>(selectedHobbies))
        addHobbyToLibrary(hobby);
    if (auto tags = selectedHobbyCollectionView.lock())
        tags->reloadData();
}

void TRHobbyViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void TRHobbyViewController::onClickCommit()
{
    auto target = delegate.lock();
    // Holds the controller until the end of this method: the delegate receives a reference to a
    // member list and may let go of the screen, and back() still has to run on it.
    auto keep = sharedController();
    if (target)
        target->TRHobbyViewControllerDidSelectHobbies(selectedHobbies);
    back();
}

void TRHobbyViewController::onClickAdd()
{
    // An empty result adds nothing.
    if (auto typed = TRContactPickerChrome::takeTypedEntry(textField.lock()))
        addHobby(*typed);
}

bool TRHobbyViewController::textFieldShouldReturn(UITextField* field)
{
    // The return key only closes the keyboard; a typed hobby is added by the add button.
    if (field)
        field->resignFirstResponder();
    return true;
}

void TRHobbyViewController::addHobbyToLibrary(const std::string& hobby)
{
    TRContactPickerChrome::addToLibrary(totalHobbies, hobby);
    if (auto library = hobbyLibraryCollectionView.lock())
        library->reloadData();
}

void TRHobbyViewController::updateTagHeight()
{
    auto tags = selectedHobbyCollectionView.lock();
    if (!tags)
        return;
    // The order matters: the reload takes in the changed list and the invalidation drops the old
    // measurements, so the content size read below counts the current tags. That size becomes the
    // height of the tag area.
    tags->reloadData();
    tags->collectionViewLayout()->invalidateLayout();
    if (selectedHobbyCollectionViewHeightConstraint)
        selectedHobbyCollectionViewHeightConstraint->setConstant(tags->collectionViewLayout()->collectionViewContentSize().height);
}

void TRHobbyViewController::addHobby(const std::string& hobby)
{
    // Keeps a hobby from being chosen twice, whether it was typed or tapped.
    if (std::find(selectedHobbies.begin(), selectedHobbies.end(), hobby) != selectedHobbies.end())
        return;
    // A chosen hobby has to be in the library as well, since tapping its checked entry there is
    // how it is removed; taps on the tags do nothing.
    addHobbyToLibrary(hobby);
    selectedHobbies.push_back(hobby);
    updateTagHeight();
}

void TRHobbyViewController::removeHobby(const std::string& hobby)
{
    // Erases every equal entry, as the user's own tags are loaded without a check for duplicates.
    // The hobby stays in totalHobbies and can be checked again.
    std::erase(selectedHobbies, hobby);
    if (auto library = hobbyLibraryCollectionView.lock())
        library->reloadData();
    updateTagHeight();
}

long TRHobbyViewController::collectionViewNumberOfItemsInSection(UICollectionView* collectionView, long)
{
    // Both collections ask this object, so they are told apart by address; whatever is not the tag
    // view counts as the library.
    if (collectionView == selectedHobbyCollectionView.lock().get())
        return long(selectedHobbies.size());
    return long(totalHobbies.size());
}

std::shared_ptr<UICollectionViewCell> TRHobbyViewController::collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
    NSIndexPath indexPath)
{
    size_t item = size_t(indexPath.item());
    if (collectionView == selectedHobbyCollectionView.lock().get()) {
        auto cell = collectionView->dequeueReusableCellWithReuseIdentifier(TRContactorHobbyTagCellIdentifier, indexPath);
        // at() throws when the index is past the end, so a change to either list must be followed
        // by a reload of its view.
        if (auto tag = std::dynamic_pointer_cast<TRContactorHobbyTagCell>(cell))
            tag->setHobby(selectedHobbies.at(item));
        return cell;
    }
    auto cell = collectionView->dequeueReusableCellWithReuseIdentifier(TRHobbyCollectionViewCellIdentifier, indexPath);
    if (auto entry = std::dynamic_pointer_cast<TRHobbyCollectionViewCell>(cell)) {
        const std::string& hobby = totalHobbies.at(item);
        entry->setHobby(hobby);
        entry->setIsChecked(std::find(selectedHobbies.begin(), selectedHobbies.end(), hobby) != selectedHobbies.end());
        entry->setIndexPath(indexPath);
    }
    return cell;
}

std::optional<CGSize> TRHobbyViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView* collectionView,
    UICollectionViewLayout*, NSIndexPath indexPath)
{
    if (collectionView == selectedHobbyCollectionView.lock().get()) {
        // Tags vary in width with their text, so a cell that is never displayed is filled and
        // measured for each one. It is made here if make() did not supply it.
        if (!sizingCell)
            sizingCell = TRContactorHobbyTagCell::init();
        sizingCell->setHobby(selectedHobbies.at(size_t(indexPath.item())));
        return sizingCell->cellSize();
    }
    return CGSizeMake(94, 44);
}

void TRHobbyViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView* collectionView, NSIndexPath indexPath)
{
    if (collectionView != hobbyLibraryCollectionView.lock().get())
        return;
    // A cell that is no longer on screen comes back null, and the tap is then ignored.
    auto entry = std::dynamic_pointer_cast<TRHobbyCollectionViewCell>(collectionView->cellForItemAtIndexPath(indexPath));
    if (!entry)
        return;
    // A copy, because the calls below reload the library, which can refill this very cell while
    // the name is still in use.
    std::string hobby = entry->hobby();
    if (entry->isChecked())
        removeHobby(hobby);
    else
        addHobby(hobby);
}
