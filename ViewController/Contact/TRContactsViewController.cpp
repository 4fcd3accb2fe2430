/*
 * Lists contacts by initial letter and doubles as a picker, a favourites list and a group's list,
 * depending on its enable flags. setupData reads and filters the stored contacts into friends,
 * initarrdata_fromfile files them into sections, and the table reads those or, during a search,
 * searchedContactors. A server reply is saved on a private context, after which the same two steps
 * run again on the main thread. Chosen users sit in a shared vector, selectedUsers, which the
 * favourites list uses too and the toolbar mirrors.
 */
#include "ViewController/Contact/TRContactsViewController.h"

#include "DataModel/TRDataCenter.h"
#include "Networking/TRSessionManager.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITabBar.h"
#include "Platform/UIKit/UITabBarController.h"
#include "Platform/UIKit/UITabBarItem.h"
#include "Shell/TRPinyin.h"
#include "Shell/TRUtility.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactGroupViewController.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

TARVO_REGISTER_CLASS(TRContactsViewController, UIViewController);

namespace {

constexpr CGFloat kRowHeight = 57;
constexpr CGFloat kHeaderHeight = 22;
constexpr const char* kGroupKey = "group";

bool truthy(const Value& value) { return value.boolValue(); }

// A value that is not a string reads as empty text, so the callers below need no separate test for
// missing fields.
std::string text(const Value& value) { return value.isString() ? value.stringValue() : std::string(); }

std::shared_ptr<UIImage> cardImage()
{
    auto image = UIImage::imageNamed("bg_avatar");
    return image ? image->resizableImageWithCapInsets(UIEdgeInsetsMake(7, 7, 7, 7)) : nullptr;
}

// What a read of the main store now would be read from: the main context, its change stamp and
// the count of commits other connections made to the file (none when it cannot be told).
struct StoreState {
    std::shared_ptr<NSManagedObjectContext> context;
    uint64_t stamp { 0 };
    std::optional<int64_t> commitsByOthers;
};

StoreState mainStoreState()
{
    StoreState state;
    state.context = TRDataCenter::mainCenter()->managedObjectContext();
    // Taken before the fetch: a change while it runs leaves them behind, never ahead.
    state.stamp = state.context->changeStamp();
    // With no coordinator, or a count it cannot tell, commitsByOthers stays empty; readIn then
    // fails and the store is fetched anew.
    if (auto coordinator = state.context->persistentStoreCoordinator())
        if (auto commits = coordinator->commitsByOthers())
            state.commitsByOthers = *commits;
    return state;
}

// The directory as last read from the main store, shared by every directory screen (the tab, the
// picker each activity screen opens, the favourites and a group's list): the members in
// identifier order and, once filed, each one's section letter (0 until then). It stands for a
// new read while nothing such a read could see has changed since. Main thread only.
struct StoredDirectory {
    std::weak_ptr<NSManagedObjectContext> context;
    uint64_t stamp { 0 };
    int64_t commitsByOthers { 0 };
    std::vector<std::shared_ptr<User>> members;
    std::vector<char> letters;

    bool readIn(const StoreState& state) const
    {
        // The four conditions must hold together. A fresh or cleared directory has no context, so
        // its lock gives null and it does not match, even if stamp and count happen to be equal.
        return state.commitsByOthers && *state.commitsByOthers == commitsByOthers && state.stamp == stamp
            && state.context == context.lock();
    }
    // Whether the members are the main context's objects as they stand: their names cannot have
    // changed without moving its stamp (a fault filled again from a newer row moves it too).
    bool holdsObjectsOf(const NSManagedObjectContext& current) const
    {
        // Going through the weak pointer matters: once the old context is gone the lock gives
        // null, so a new context that landed at the same address is not mistaken for it.
        return context.lock().get() == &current && current.changeStamp() == stamp;
    }
};

StoredDirectory& storedDirectory()
{
    // Allocated on first use and not deleted, so the users it holds are not released by a static
    // destructor at exit.
    static auto* directory = new StoredDirectory();
    return *directory;
}

} // namespace

// ---- Cells ----

std::shared_ptr<TRContactsTableViewCell> TRContactsTableViewCell::make()
{
    auto cell = std::shared_ptr<TRContactsTableViewCell>(new TRContactsTableViewCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactsTableViewCellIdentifier);
    return cell;
}

// Fills the outlets from user, which must be set beforehand. Missing data is written out as empty
// text or a default image, because a reused cell would otherwise keep what its former user left.
void TRContactsTableViewCell::showLayout()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto card = portraitCardImageView.lock())
        card->setImage(cardImage());
    if (auto portrait = portraitImageView.lock()) {
        portrait->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
        portrait->setImageURL(user ? text(user->userFace()) : std::string());
    }
    if (auto gender = genderImageView.lock()) {
        gender->layer()->setCornerRadius(6);
        gender->setClipsToBounds(true);
        // Only a numeric sex of 0 gives the first icon; a null user, another number or a value of
        // another type gives the second.
        bool male = user && user->sex().isNumber() && user->sex().intValue() == 0;
        gender->setImage(UIImage::imageNamed(male ? "icon_male" : "icon_female"));
    }
    if (auto name = nameLabel.lock())
        name->setText(user ? text(user->name()) : std::string());
    if (auto favourite = favouriteImageView.lock())
        favourite->setHidden(!(user && truthy(user->isSpecial())));
    if (auto title = titleLabel.lock()) {
        std::string identity = user ? text(user->identity()) : std::string();
        title->setText(identity.empty() ? "普通会员" : identity);
    }
    setIsSelectable(_isSelectable);
}

// Showing the check box also moves the content from 10 to 50 points, which leaves 40 points of
// room for the box.
void TRContactsTableViewCell::setIsSelectable(bool selectable)
{
    _isSelectable = selectable;
    if (auto check = checkImageView.lock())
        check->setHidden(!selectable);
    if (leadingConstraint)
        leadingConstraint->setConstant(selectable ? 50 : 10);
}

// Redraws the box on each call but tells the delegate only when the state changes. The new state
// is stored after the callback, so isSelected still gives the old answer while the delegate runs.
// To redraw without altering the list of chosen users, detach the delegate first, as toggleRow
// does.
void TRContactsTableViewCell::setIsSelected(bool selected)
{
    if (auto check = checkImageView.lock())
        check->setImage(UIImage::imageNamed(selected ? "button_checkbox_selected" : "button_checkbox"));
    if (selected != _isSelected) {
        if (auto target = delegate.lock()) {
            if (selected)
                target->TRContactCellDidSelect(this, user);
            else
                target->TRContactCellDidDeselect(this, user);
        }
    }
    _isSelected = selected;
}

std::shared_ptr<TRContactGroupCell> TRContactGroupCell::make()
{
    auto cell = std::shared_ptr<TRContactGroupCell>(new TRContactGroupCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRContactGroupCellIdentifier);
    return cell;
}

void TRContactGroupCell::showLayout()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    if (auto card = portraitCardImageView.lock())
        card->setImage(cardImage());
    if (auto text = label.lock())
        text->setText(type == 0 ? "特别关注" : "群组");
    if (auto portrait = portraitImageView.lock())
        portrait->setImage(UIImage::imageNamed(type == 0 ? "avatar_yellow" : "avatar_blue"));
}

std::shared_ptr<TRContactSectionHeaderView> TRContactSectionHeaderView::make()
{
    auto view = std::shared_ptr<TRContactSectionHeaderView>(new TRContactSectionHeaderView());
    view->initWithFrame(CGRectMake(0, 0, 320, kHeaderHeight));
    return view;
}

// ---- Screen ----

std::shared_ptr<TRContactsViewController> TRContactsViewController::make()
{
    auto controller = std::shared_ptr<TRContactsViewController>(new TRContactsViewController());
    controller->initWithNibName("");
    return controller;
}

std::shared_ptr<TRContactsViewController> TRContactsViewController::makeTab()
{
    auto controller = make();
    // The flag is read in awakeFromNib, where it turns on the tab's features, so it has to be set
    // before that runs.
    controller->_isTab = true;
    return controller;
}

TRContactsViewController::~TRContactsViewController()
{
    // A request may still be held by the session when the screen goes, and it must not call back
    // into a destroyed object.
    for (auto& request : _allRequests)
        request->setDelegate({});
}

std::shared_ptr<TRContactsViewController> TRContactsViewController::self()
{
    return std::static_pointer_cast<TRContactsViewController>(sharedController());
}

void TRContactsViewController::awakeFromNib()
{
    UIViewController::awakeFromNib();
    if (!_isTab)
        return;
    enableFavourite = true;
    enableGroup = true;
    enableSearch = true;
    enableTabbar = true;
    setupTabbar();
}

void TRContactsViewController::setupTabbar()
{
    auto item = tabBarItem();
    item->setTitle("");
    item->setImage(UIImage::imageNamed("icon_tabbar_contact"));
    item->setSelectedImage(UIImage::imageNamed("icon_tabbar_contact_active"));
    // Equal and opposite top and bottom insets move the icon down by 6 points without changing its
    // size.
    item->setImageInsets(UIEdgeInsetsMake(6, 0, -6, 0));
    if (auto tabs = tabBarController())
        tabs->tabBar()->setBackgroundImage(UIImage::imageNamed("bg_tabbar"));
}

void TRContactsViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    _firstAppearance = true;
    // A vector handed in by the opener is kept, so that choices made here show up there; one is
    // created only when none was given.
    if (!selectedUsers)
        selectedUsers = std::make_shared<std::vector<std::shared_ptr<User>>>();
    auto me = self();
    TRScreenChrome::setupNavigationBar(*this, title().empty() ? "通讯录" : title());
    if (enableBack)
        TRScreenChrome::setBackButton(me, &TRContactsViewController::back);
    // The stored contacts are shown at once while the request for newer ones is under way.
    // initarrdata_fromfile reads friends, so it must come after setupData.
    setupData();
    refreshData();
    initarrdata_fromfile();

    CGSize screen = UIScreen::mainScreen()->bounds().size;
    if (!Contactstableview) {
        // The table starts below the top 64 points and leaves 49 at the foot when a bar sits
        // there. On a screen 568 points high that gives 568 - 64 - 49 = 455, or 504 without a bar.
        CGFloat height = screen.height - 64;
        if (enableTabbar || enableToolbar)
            height -= 49;
        Contactstableview = UITableView::make(CGRectMake(0, 64, screen.width, height), UITableViewStylePlain);
        view()->addSubview(Contactstableview);
    }
    auto table = Contactstableview;
    table->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    table->setBackgroundColor(UIColor::clearColor());
    table->setSectionIndexBackgroundColor(UIColor::clearColor());
    table->setSectionIndexColor(UIColor::lightGrayColor());
    table->registerNib(UINib::nibWithNibName("TRContactCell"), TRContactsTableViewCellIdentifier);
    table->registerNib(UINib::nibWithNibName("TRContactGroupCell"), TRContactGroupCellIdentifier);
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(me));
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(me));
    // The search bar is built around the table, so the table has to exist by now.
    if (enableSearch) {
        trSearchBar = TRSearchBar::initWitTableView(table, me);
        trSearchBar->setDelegate(std::static_pointer_cast<TRSearchBarDelegate>(me));
    }
    TRScreenChrome::setupBackground(*this);
    if (!enableTabbar)
        setHidesBottomBarWhenPushed(true);
    if (enableToolbar) {
        // 49 stands in when there is no tab bar to measure; otherwise the toolbar takes the tab
        // bar's real height.
        CGFloat height = 49;
        if (auto tabs = tabBarController())
            height = tabs->tabBar()->frame().size.height;
        trToolBar = TRContactsToolbar::make(CGRectMake(0, screen.height - height, 320, height));
        trToolBar->delegate = std::static_pointer_cast<TRContactsToolbarDelegate>(me);
        view()->addSubview(trToolBar);
    }
}

void TRContactsViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // What a nested list chose or unchose shows here as it stands, in order.
    if (trToolBar && selectedUsers)
        trToolBar->setUsers(*selectedUsers);
    // The list held is still the store's unless something a fetch sees changed since it was read.
    if (listIsCurrent()) {
        // Prints the size before filtering, which is what setupData prints as well; friends may be
        // shorter.
        std::printf("number of friends:[%d]\n", int(_listedFrom->fetched));
    } else {
        setupData();
        initarrdata_fromfile();
    }
    // Reloads even when the list is still current, because the check marks come from selectedUsers
    // and a nested list may have changed that.
    if (Contactstableview)
        Contactstableview->reloadData();
}

// Compares the context and its stamp, and also the filters the list was built with, since a
// changed flag or group name calls for a different list from the same store. A failed fetch leaves
// _listedFrom empty, so the next appearance reads again.
bool TRContactsViewController::listIsCurrent() const
{
    if (!_listedFrom)
        return false;
    auto context = _listedFrom->context.lock();
    return context && context == TRDataCenter::mainCenter()->managedObjectContext() && context->changeStamp() == _listedFrom->stamp
        && _listedFrom->favouriteOnly == enableFavouriteOnly && _listedFrom->targetGroup == enableTargetGroup
        && _listedFrom->groupName == groupName;
}

void TRContactsViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // viewDidLoad has already sent a request for the first appearance; without this flag two would
    // go out together.
    if (_firstAppearance) {
        _firstAppearance = false;
        return;
    }
    refreshData();
}

// Cuts the tie to requests still under way, so their replies no longer reach this screen. Coming
// back is covered by viewDidAppear, which sends a new request.
void TRContactsViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    for (auto& request : _allRequests)
        request->setDelegate({});
    _allRequests.clear();
}

void TRContactsViewController::back()
{
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

// ---- Data ----

void TRContactsViewController::setupData()
{
    // Rebuilds friends from the shared directory if that is still good, or else from a fetch that
    // also renews the directory. The filters for favourites and group come last and work on this
    // screen's own copy. Callers must run initarrdata_fromfile afterwards, or the sections still
    // show the former list.
    auto state = mainStoreState();
    auto& stored = storedDirectory();
    std::optional<std::vector<std::shared_ptr<User>>> fetched;
    if (stored.readIn(state)) {
        // A copy, because the filters below erase from the list and other screens rely on the full
        // directory.
        fetched = stored.members;
    } else {
        fetched = TRDataCenter::mainCenter()->allFriends();
        // Cleared before the outcome is looked at, so a failed fetch or an unknown commit count
        // leaves an empty directory that readIn rejects. The zero letters stored with a good fetch
        // mean not filed yet.
        stored = {};
        if (fetched && state.commitsByOthers)
            stored = { state.context, state.stamp, *state.commitsByOthers, *fetched,
                std::vector<char>(fetched->size(), 0) };
    }
    // Recorded only after a successful fetch, and before the list is moved into friends below,
    // since the move would leave no size to read.
    _listedFrom.reset();
    if (fetched)
        _listedFrom = ListedFrom { state.context, state.stamp, fetched->size(), enableFavouriteOnly,
            enableTargetGroup, groupName };
    friends = fetched ? std::move(*fetched) : std::vector<std::shared_ptr<User>> {};
    // The members may have changed in the store: their texts are read again when searched.
    _searchTextsValid = false;
    std::printf("number of friends:[%d]\n", int(friends.size()));
    if (enableFavouriteOnly)
        std::erase_if(friends, [](auto& user) { return !truthy(user->isSpecial()); });
    if (enableTargetGroup)
        std::erase_if(friends, [this](auto& user) { return text(user->group()) != groupName; });
}

void TRContactsViewController::refreshData()
{
    auto request = TRGetContactInfoRequest::make();
    request->setDelegate(std::static_pointer_cast<TRGetContactInfoRequestDelegate>(self()));
    // The list keeps the request and lets the screen detach from it on leaving; removeRequest
    // takes it out once a reply or a failure arrives.
    _allRequests.push_back(request);
    TRSessionManager::defaultManager()->addURLRequest(request);
}

void TRContactsViewController::removeRequest(const TRURLRequest* request)
{
    // Matches by address without looking inside the request, so a request already cleared by
    // viewWillDisappear simply finds no match.
    std::erase_if(_allRequests, [request](auto& held) { return held.get() == request; });
}

// Turns the reply into users on the given center's context and saves them. It is called from that
// context's own block and touches nothing of the screen, so it can finish after the screen has
// gone.
void TRContactsViewController::storeContacts(const std::shared_ptr<TRDataCenter>& center, const Value& contacts, const std::string& signedInUserID)
{
    Value groups = Value::makeArray();
    std::vector<std::string> seen;
    for (size_t i = 0; contacts.isArray() && i < contacts.count(); ++i) {
        auto user = center->newUserWithJsonObject(contacts[i]);
        if (!user)
            continue;
        // The signed-in user's own entry is skipped after its object was made: it is not marked as
        // a contact, and its group does not count.
        if (text(user->identifier()) == signedInUserID)
            continue;
        std::string group = text(user->group());
        // Groups are kept once, in the order first met: B, A, B gives B, A. Empty names are left
        // out.
        if (!group.empty() && std::find(seen.begin(), seen.end(), group) == seen.end()) {
            seen.push_back(group);
            groups.append(group);
        }
        user->setInContact(true);
    }
    // Replaces the stored group list as a whole, so groups absent from this reply disappear from
    // it.
    NSUserDefaults::standardUserDefaults()->setObject(groups, kGroupKey);
    center->saveContext();
}

void TRContactsViewController::trGetContactInfoRequestDidReceiveContacts(TRGetContactInfoRequest& request, const Value& contacts)
{
    // The list of requests belongs to the main thread; the reply is stored on a private context.
    const TRURLRequest* finished = &request;
    std::weak_ptr<TRContactsViewController> weak = self();
    std::printf("number of contacts:[%d]\n", contacts.isArray() ? int(contacts.count()) : 0);
    auto center = TRDataCenter::make();
    // Read here, so the block compares against the user who was signed in when the reply arrived,
    // not when the block happens to run.
    std::string me = TRUtility::loggedinUserID();
    // Waits for the main thread, so the address is compared while the request still exists. The
    // list may have held the last reference but the caller's, so the steps below work with
    // contacts and leave the request alone.
    TRScreenChrome::syncOnMain([weak, finished] {
        if (auto screen = weak.lock())
            screen->removeRequest(finished);
    });
    // The block holds the center, and with it the private context, until the save is done. The
    // screen is held weakly: if it closes, the contacts are still stored and just the redraw is
    // dropped.
    center->managedObjectContext()->performBlock([center, contacts, me, weak] {
        storeContacts(center, contacts, me);
        // friends, the sections and the table belong to the main thread, so the rebuild is queued
        // there once the save has finished.
        DispatchQueue::main()->async([weak] {
            auto screen = weak.lock();
            if (!screen)
                return;
            ++screen->_shownReplies;
            screen->setupData();
            screen->initarrdata_fromfile();
            if (screen->Contactstableview)
                screen->Contactstableview->reloadData();
        });
    });
}

// A failure only takes the request off the list; the contacts already shown stay as they are.
bool TRContactsViewController::trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>&)
{
    const TRURLRequest* failed = &request;
    std::weak_ptr<TRContactsViewController> weak = self();
    TRScreenChrome::syncOnMain([weak, failed] {
        if (auto screen = weak.lock())
            screen->removeRequest(failed);
    });
    return true;
}

void TRContactsViewController::initarrdata_fromfile()
{
    // contactorsIndex and contactors run in parallel: entry i of one names the users in entry i of
    // the other. The letters stand in ascending order and "#" is last, present even when empty.
    // The insertions below keep to this, and the table relies on it.
    contactorsIndex = { "#" };
    contactors = { {} };
    // A member's letter is filed once per read of the store: the stored directory keeps it while
    // it stands and lists the member (the list is the directory or a part of it, in its order).
    auto& stored = storedDirectory();
    bool fromStored = stored.holdsObjectsOf(*TRDataCenter::mainCenter()->managedObjectContext());
    size_t next = 0;
    auto letterOf = [&](const std::shared_ptr<User>& user) {
        if (fromStored) {
            // The cursor moves forward only, which works because friends keeps the directory's
            // order. With members a, b, c, d and friends b, d, it skips a, reads b, skips c and
            // reads d, so the directory is walked once in total.
            while (next < stored.members.size() && stored.members[next] != user)
                ++next;
            if (next < stored.members.size()) {
                // A reference into the shared letters, so a letter worked out here is there for
                // the next rebuild and for other screens.
                char& letter = stored.letters[next++];
                if (!letter)
                    letter = TRPinyin::getSurnameFirstLetter(text(user->name()));
                return letter;
            }
            // The member is not in the directory, so the cursor has run off its end; from here on
            // letters are worked out directly.
            fromStored = false;
        }
        return TRPinyin::getSurnameFirstLetter(text(user->name()));
    };
    for (auto& user : friends) {
        char letter = letterOf(user);
        // Starts at the slot of "#", so a letter greater than those present is inserted just
        // before it.
        size_t position = contactorsIndex.size() - 1;
        bool placed = false;
        // Leaves "#" out of the comparison. Users read as B, A, D give B #, then A B #, then A B D
        // #.
        for (size_t i = 0; i + 1 < contactorsIndex.size(); ++i) {
            char entry = contactorsIndex[i][0];
            if (entry == letter) {
                contactors[i].push_back(user);
                placed = true;
                break;
            }
            // The letters ascend, so the first greater one marks both the place to insert and the
            // end of the search.
            if (letter < entry) {
                position = i;
                break;
            }
        }
        if (placed)
            continue;
        // Both vectors get their insertion at the same position, or titles and users would drift
        // apart. Anything outside A to Z goes under "#", whatever position was found.
        if (letter >= 'A' && letter <= 'Z') {
            contactorsIndex.insert(contactorsIndex.begin() + long(position), std::string(1, letter));
            contactors.insert(contactors.begin() + long(position), { user });
        } else {
            contactors.back().push_back(user);
        }
    }
}

namespace {

// Initials when every character of the text stands alone as a composed character sequence:
// ASCII other than a carriage return (which joins a following line feed) and the unified
// ideographs. A character of any other kind might join its neighbour (combining marks,
// joiners, variation selectors, jamo), so such texts get no answer here.
std::optional<std::string> initialsOfSingleCharacters(const std::string& source)
{
    std::string result;
    result.reserve(source.size());
    auto bytes = reinterpret_cast<const unsigned char*>(source.data());
    size_t size = source.size();
    for (size_t i = 0; i < size;) {
        unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead == '\r')
                return std::nullopt;
            result.push_back(TRPinyin::getFirstLetter(std::string(1, char(lead))));
            ++i;
            continue;
        }
        // Accepts just three-byte sequences with both continuation bytes present; the bound on i +
        // 2 keeps a text cut off in mid-character from being read past its end.
        if ((lead & 0xF0) != 0xE0 || i + 2 >= size || (bytes[i + 1] & 0xC0) != 0x80 || (bytes[i + 2] & 0xC0) != 0x80)
            return std::nullopt;
        // Joins 4, 6 and 6 payload bits. The bytes E4 B8 AD give 4 << 12 | 38 << 6 | 2D in
        // hexadecimal, which is 4E2D and lies in the first range below.
        char32_t c = char32_t((lead & 0x0F) << 12 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F));
        if (!((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)))
            return std::nullopt;
        result.push_back(TRPinyin::getFirstLetter(source.substr(i, 3)));
        i += 3;
    }
    return result;
}

} // namespace

// Gives one lower-case initial per composed character. The quick pass handles plain ASCII and
// common ideographs; other texts are cut up by ICU. If ICU fails, the result is the lower-cased
// text itself, not initials.
std::string TRContactsViewController::abbreviationForString(const std::string& source)
{
    if (source.empty())
        return "";
    if (auto initials = initialsOfSingleCharacters(source)) {
        for (char& c : *initials)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return std::move(*initials);
    }
    // ICU reads this buffer in place, so it has to live until the loop ends. The cached iterator
    // still points at it after the return, which is why each use begins by setting a new text.
    std::u16string units = utf16String(source);
    // One character iterator per thread, given each text in turn: opening one costs far more
    // than a search's whole pass over a short name.
    struct Breaks {
        UBreakIterator* iterator { nullptr };
        ~Breaks()
        {
            if (iterator)
                ubrk_close(iterator);
        }
    };
    thread_local Breaks cached;
    UErrorCode status = U_ZERO_ERROR;
    if (!cached.iterator)
        cached.iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status) && cached.iterator)
        ubrk_setText(cached.iterator, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &status);
    if (U_FAILURE(status) || !cached.iterator)
        return lowercaseString(source);
    UBreakIterator* breaks = cached.iterator;
    std::string result;
    int32_t start = ubrk_first(breaks);
    // start and end are offsets in UTF-16 units, and end is exclusive. start takes the old end
    // before the iterator moves on, so the pieces follow one another without gaps.
    for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks)) {
        std::string piece = stringWithCharacters(std::u16string_view(units).substr(size_t(start), size_t(end - start)));
        result.push_back(TRPinyin::getFirstLetter(piece));
    }
    // The letters are ASCII, so lower-casing needs no Unicode tables.
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return result;
}

std::string TRContactsViewController::abbreviationForName(const std::string& name)
{
    std::string initials = abbreviationForString(name);
    // The first composed character sequence gave the first letter; only an ideograph read
    // otherwise as a surname changes it.
    int32_t length = int32_t(name.size());
    int32_t i = 0;
    // Stays negative for an empty name, and U8_NEXT gives a negative value for malformed bytes;
    // the test for first > 0 rules out both.
    UChar32 first = U_SENTINEL;
    if (length > 0)
        U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, length, first);
    if (!initials.empty() && first > 0)
        if (char letter = TRPinyin::surnameLetter(char32_t(first)))
            initials[0] = char(letter - 'A' + 'a');
    return initials;
}

// True for text made up of letters and combining marks. Ideographs count as letters too; a digit,
// a space, punctuation or a malformed byte makes it false, so "zs" passes and "z3" does not.
bool TRContactsViewController::isLettersOnly(const std::string& source)
{
    if (source.empty())
        return false;
    int32_t i = 0;
    int32_t length = int32_t(source.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(source.data()), i, length, c);
        if (c < 0 || !(U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)))
            return false;
    }
    return true;
}

TRContactsViewController::SearchTexts& TRContactsViewController::searchTexts()
{
    // A list assigned without `setupData` is noticed by its members.
    if (_searchTextsValid && _searchTextsFor == friends)
        return _searchTexts;
    // Also discards the initials, which belong to the old texts and are built again when a search
    // needs them.
    _searchTexts = {};
    _searchTexts.texts.reserve(friends.size());
    auto& lowered = _searchTexts.lowered;
    lowered.starts.reserve(friends.size() * 3 + 1);
    for (auto& user : friends) {
        std::array<std::string, 3> texts { text(user->name()), text(user->enterpriseName()),
            text(user->profession()) };
        for (auto& field : texts) {
            // Fields are joined without a separator and starts tells where each begins, three per
            // member. Li, Acme and an empty profession give "liacme" with starts 0, 2, 6, and the
            // closing entry added after the loop is 6.
            lowered.starts.push_back(lowered.bytes.size());
            lowered.bytes += lowercaseString(field);
        }
        _searchTexts.texts.push_back(std::move(texts));
    }
    // The closing entry gives the last field an end, so membersContaining can read starts[field +
    // 1] for any field a match begins in.
    lowered.starts.push_back(lowered.bytes.size());
    // Keeps the exact list the indexes refer to; results must be looked up in it.
    _searchTextsFor = friends;
    _searchTextsValid = true;
    return _searchTexts;
}

// Returns member indexes in ascending order, one per member, by searching the joined bytes once
// instead of field by field. An empty query finds nobody, and so does an empty list, which has one
// start at most.
std::vector<size_t> TRContactsViewController::SearchFields::membersContaining(std::string_view query) const
{
    std::vector<size_t> members;
    if (query.empty() || starts.size() < 2)
        return members;
    std::string_view all(bytes);
    size_t at = 0;
    while ((at = all.find(query, at)) != std::string_view::npos) {
        // The field the match begins in; a match running on into the next field is none.
        size_t field = size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        if (at + query.size() > starts[field + 1]) {
            // "ia" matches at 1 but would end at 3, past the field's end at 2. The search goes on
            // one byte later, not after the match, since a real match may overlap this one.
            ++at;
            continue;
        }
        size_t member = field / 3;
        members.push_back(member);
        // The member is found: its other fields need no look.
        at = starts[std::min(member * 3 + 3, starts.size() - 1)];
    }
    return members;
}

// Puts members whose text contains the query first, then those whose initials do. A query that is
// blank after trimming leaves the result empty.
void TRContactsViewController::filterContentForSearchText(const std::string& searchText)
{
    std::vector<std::shared_ptr<User>> result;
    std::string query = lowercaseString(stringByTrimmingCharactersInSet(searchText, NSCharacterSet::whitespaceAndNewline));
    if (!query.empty()) {
        auto& entries = searchTexts();
        // Bound after searchTexts has run, so the indexes returned below refer to the list that
        // was indexed.
        const auto& all = _searchTextsFor;
        std::vector<bool> found(all.size(), false);
        // Text typed as it is stored finds its member whatever its case: the query is lower-cased,
        // so the fields are compared lower-cased too.
        for (size_t i : entries.lowered.membersContaining(query)) {
            result.push_back(all[i]);
            found[i] = true;
        }
        // The initials are worked out at the first query made up of letters and kept until the
        // texts change. A name whose characters read as Z and S is then found by "zs".
        if (isLettersOnly(query)) {
            if (!entries.initials) {
                SearchFields initials;
                initials.starts.reserve(entries.texts.size() * 3 + 1);
                for (auto& texts : entries.texts)
                    for (size_t field = 0; field < texts.size(); ++field) {
                        // A start is recorded for an empty field as well; leaving it out would
                        // break the three per member by which membersContaining gets from field to
                        // member.
                        initials.starts.push_back(initials.bytes.size());
                        if (!texts[field].empty())
                            initials.bytes += field == 0 ? abbreviationForName(texts[field])
                                                         : abbreviationForString(texts[field]);
                    }
                initials.starts.push_back(initials.bytes.size());
                entries.initials = std::move(initials);
            }
            // The same member twice in the list is listed once.
            std::unordered_set<const User*> listed;
            for (auto& user : result)
                listed.insert(user.get());
            for (size_t i : entries.initials->membersContaining(query)) {
                // Skips members already found by text, and objects already listed under another
                // index, which insert reports by returning false.
                if (found[i] || !listed.insert(all[i].get()).second)
                    continue;
                result.push_back(all[i]);
            }
        }
    }
    searchedContactors = std::move(result);
}

void TRContactsViewController::trSearchBarTextDidChange(TRSearchBar*, std::string searchText) { filterContentForSearchText(searchText); }

bool TRContactsViewController::isSearching() const { return trSearchBar && trSearchBar->isSearching(); }

// ---- Table ----

long TRContactsViewController::numberOfSectionsInTableView(UITableView*)
{
    // The table methods share one layout. A search has a single section of results. Otherwise the
    // fixed rows, if enabled, take section 0 and push the letters down by one: with the sections A
    // and # there are three, and table section 1 is contactors[0]. A change to this shift has to
    // be made in each of these methods.
    if (isSearching())
        return 1;
    return long(contactors.size()) + (hasFixedSection() ? 1 : 0);
}

long TRContactsViewController::tableViewNumberOfRowsInSection(UITableView*, long section)
{
    if (isSearching())
        return long(searchedContactors.size());
    if (hasFixedSection()) {
        if (section == 0)
            return (enableFavourite && enableGroup) ? 2 : 1;
        --section;
    }
    return section >= 0 && section < long(contactors.size()) ? long(contactors[size_t(section)].size()) : 0;
}

std::shared_ptr<UITableViewCell> TRContactsViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    long section = indexPath.section;
    std::shared_ptr<User> user;
    if (isSearching()) {
        user = searchedContactors.at(size_t(indexPath.row));
    } else {
        if (hasFixedSection()) {
            if (section == 0) {
                auto cell = std::dynamic_pointer_cast<TRContactGroupCell>(
                    tableView->dequeueReusableCellWithIdentifier(TRContactGroupCellIdentifier, indexPath));
                // With favourites enabled, row 0 is favourites and row 1 the groups; with groups
                // alone, row 0 is the groups.
                cell->type = (indexPath.row == 0 && enableFavourite) ? 0 : 1;
                cell->showLayout();
                return cell;
            }
            --section;
        }
        user = contactors.at(size_t(section)).at(size_t(indexPath.row));
    }
    auto cell = std::dynamic_pointer_cast<TRContactsTableViewCell>(
        tableView->dequeueReusableCellWithIdentifier(TRContactsTableViewCellIdentifier, indexPath));
    // The order matters. user comes before showLayout, which reads it, and delegate and user come
    // before setIsSelected, which may call back. A reused cell whose old state differs does call
    // back, but the new state was taken from selectedUsers, so that list already agrees.
    cell->delegate = std::static_pointer_cast<TRContactsTableViewCellDelegate>(self());
    cell->user = user;
    cell->showLayout();
    cell->setIsSelectable(enableSelect);
    cell->setIsSelected(isUserSelected(user));
    return cell;
}

std::vector<std::string> TRContactsViewController::sectionIndexTitlesForTableView(UITableView*)
{
    if (isSearching())
        return {};
    return contactorsIndex;
}

long TRContactsViewController::tableViewSectionForSectionIndexTitleAtIndex(UITableView*, const std::string&, long index)
{
    // The side strip lists the letters alone, so with fixed rows its entry 0 leads to table
    // section 1.
    return index + (hasFixedSection() ? 1 : 0);
}

std::optional<CGFloat> TRContactsViewController::tableViewHeightForRowAtIndexPath(UITableView*, NSIndexPath) { return kRowHeight; }

std::optional<CGFloat> TRContactsViewController::tableViewHeightForHeaderInSection(UITableView*, long section)
{
    // The search results and the fixed rows have no header; a height of 0 goes with the null view
    // returned for them below.
    if (isSearching() || (hasFixedSection() && section == 0))
        return 0;
    return kHeaderHeight;
}

std::shared_ptr<UIView> TRContactsViewController::tableViewViewForHeaderInSection(UITableView*, long section)
{
    if (isSearching())
        return nullptr;
    if (hasFixedSection()) {
        if (section == 0)
            return nullptr;
        --section;
    }
    if (section < 0 || section >= long(contactorsIndex.size()))
        return nullptr;
    auto header = UINib::firstObject<TRContactSectionHeaderView>(UINib::loadNibNamed("TRContactSectionHeaderView", nullptr));
    if (!header)
        header = TRContactSectionHeaderView::make();
    if (auto label = header->label.lock())
        label->setText(contactorsIndex[size_t(section)]);
    return header;
}

// Gives null for a path outside the lists, where tableViewCellForRowAtIndexPath would throw, so a
// tap on a row that is no longer there does nothing.
std::shared_ptr<User> TRContactsViewController::userAtIndexPath(NSIndexPath indexPath) const
{
    if (isSearching())
        return indexPath.row >= 0 && size_t(indexPath.row) < searchedContactors.size() ? searchedContactors[size_t(indexPath.row)] : nullptr;
    long section = indexPath.section - (hasFixedSection() ? 1 : 0);
    if (section < 0 || section >= long(contactors.size()) || indexPath.row < 0 || size_t(indexPath.row) >= contactors[size_t(section)].size())
        return nullptr;
    return contactors[size_t(section)][size_t(indexPath.row)];
}

void TRContactsViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, false);
    auto navigation = navigationController();
    if (!navigation)
        return;
    // The search test is needed because results are in section 0 too and would otherwise be taken
    // for the fixed rows.
    if (!isSearching() && hasFixedSection() && indexPath.section == 0) {
        bool favourite = indexPath.row == 0 && enableFavourite;
        if (favourite) {
            auto list = TRContactsViewController::make();
            list->enableSelect = enableSelect;
            list->enableSingleSelection = enableSingleSelection;
            list->enableToolbar = enableToolbar;
            list->enableFavouriteOnly = true;
            list->enableBack = true;
            // The nested list gets the same vector, not a copy, and the same delegate. Choices
            // made there are therefore this screen's choices, and submitting there reaches the
            // same receiver.
            list->selectedUsers = selectedUsers;
            list->delegate = delegate;
            list->setTitle("特别关注");
            list->setHidesBottomBarWhenPushed(true);
            navigation->pushViewController(list, true);
        } else {
            openGroups();
        }
        return;
    }
    auto user = userAtIndexPath(indexPath);
    if (!user)
        return;
    // In picker mode a tap changes the choice; otherwise it opens the contact's details,
    // read-only.
    if (enableSelect) {
        toggleRow(tableView, indexPath, user);
        return;
    }
    auto detail = TRContactorDetailViewController::make();
    detail->setUserID(text(user->identifier()));
    detail->setIsEditable(false);
    detail->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(detail, true);
}

void TRContactsViewController::openGroups()
{
    auto groups = TRContactGroupViewController::make();
    groups->enableSearch = enableSearch;
    groups->enableTabbar = enableTabbar;
    groups->enableToolbar = enableToolbar;
    if (!enableTabbar)
        groups->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController())
        navigation->pushViewController(groups, true);
}

// ---- Picker ----

bool TRContactsViewController::isUserAEqualsToUserB(const std::shared_ptr<User>& a, const std::shared_ptr<User>& b)
{
    // Null equals nothing, not even null. Two different objects count as the same user when their
    // identifiers are equal strings, so a choice survives a refetch that yields new objects.
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    Value left = a->identifier();
    Value right = b->identifier();
    return left.isString() && right.isString() && left.stringValue() == right.stringValue();
}

bool TRContactsViewController::isUserSelected(const std::shared_ptr<User>& user) const
{
    if (!selectedUsers)
        return false;
    return std::any_of(selectedUsers->begin(), selectedUsers->end(), [&](auto& chosen) { return isUserAEqualsToUserB(chosen, user); });
}

// Removes the user from the toolbar and from the shared vector, which must stay in step. The
// vector is changed here, so do not call this while iterating over it or with a reference to one
// of its elements.
void TRContactsViewController::unchoose(const std::shared_ptr<User>& user)
{
    if (trToolBar)
        trToolBar->deselectUser(user);
    if (selectedUsers)
        std::erase_if(*selectedUsers, [&](auto& chosen) { return isUserAEqualsToUserB(chosen, user); });
}

// Flips the choice of one row. The choice is read from selectedUsers, not from the cell, which may
// be off screen. In single mode a new choice first clears the earlier ones.
void TRContactsViewController::toggleRow(UITableView* tableView, NSIndexPath indexPath, const std::shared_ptr<User>& user)
{
    auto cell = std::dynamic_pointer_cast<TRContactsTableViewCell>(tableView->cellForRowAtIndexPath(indexPath));
    bool chosen = isUserSelected(user);
    if (enableSingleSelection && !chosen && selectedUsers) {
        // One choice at a time, whichever list or search made the earlier one: the chosen
        // contacts are known by identifier, not by a row that a refresh may have moved.
        auto others = *selectedUsers;
        // Runs over a copy, because unchoose erases from selectedUsers.
        for (auto& other : others)
            unchoose(other);
        for (auto& visible : tableView->visibleCells())
            if (auto row = std::dynamic_pointer_cast<TRContactsTableViewCell>(visible); row && row != cell && row->isSelected()) {
                // The earlier choices are already gone from the list, so the delegate is taken off
                // while the box is redrawn, which avoids a second round of unchoose. Rows out of
                // sight get their state when their cell is next filled.
                row->delegate.reset();
                row->setIsSelected(false);
                row->delegate = std::static_pointer_cast<TRContactsTableViewCellDelegate>(self());
            }
    }
    if (cell) {
        // The list and the toolbar are updated by the cell's callback to its delegate; the two
        // branches below do the same work directly when the row has no cell.
        cell->setIsSelected(!chosen);
    } else if (chosen) {
        unchoose(user);
    } else {
        TRContactCellDidSelect(nullptr, user);
    }
    if (enableSingleSelection)
        selectedIndexPath = chosen ? std::nullopt : std::optional<NSIndexPath>(indexPath);
}

void TRContactsViewController::TRContactCellDidSelect(TRContactsTableViewCell*, const std::shared_ptr<User>& user)
{
    if (!user)
        return;
    if (trToolBar)
        trToolBar->selectUser(user);
    // Checked by identifier, so the same contact under another object is not added twice. The
    // toolbar makes its own check.
    if (selectedUsers && !isUserSelected(user))
        selectedUsers->push_back(user);
}

void TRContactsViewController::TRContactCellDidDeselect(TRContactsTableViewCell*, const std::shared_ptr<User>& user)
{
    if (user)
        unchoose(user);
}

void TRContactsViewController::TRContactsToolbarDidClickSubmit(TRContactsToolbar*)
{
    // Delegate, screen and choice are secured before the pop, which may release this screen and
    // whatever it alone holds.
    auto target = delegate.lock();
    auto keep = self();
    std::vector<std::shared_ptr<User>> chosen = selectedUsers ? *selectedUsers : std::vector<std::shared_ptr<User>> {};
    if (auto navigation = navigationController()) {
        // When the delegate is itself a screen, the stack goes straight back to it, past any
        // nested list. A delegate that is not a screen gets the choice without a pop from here.
        if (auto opener = std::dynamic_pointer_cast<UIViewController>(target))
            navigation->popToViewController(opener, true);
    }
    // Called after the pop has been started, and with an empty list when nobody is chosen.
    if (target)
        target->TRContactsViewControllerDidSelectUsers(chosen);
}
