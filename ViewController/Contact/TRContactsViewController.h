// TRContactsViewController: the contacts tab. Lists the stored association (every member marked
// `inContact`) in sections by the pinyin initial of the name, "#" last, with a side index, fixed
// rows for the specially followed contacts and the groups, and a search over name, company,
// profession and their pinyin initials. Mode flags make the same class the nested favourites list
// and a group's member list. Every appearance after the first refreshes the directory from the
// service; the reply is stored on a private store object and the list always shows the store.
// Lists and requests are touched on the main thread only.
#pragma once

#include "DataModel/User.h"
#include "Networking/TRGetContactInfoRequest.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/UIKit/UINib.h"
#include "ViewController/Contact/TRContactsToolbar.h"
#include "Widgets/TRRIImageView.h"
#include "Widgets/TRSearchBar.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* TRContactsTableViewCellIdentifier = "TRContactsTableViewCellIdentifier";
inline constexpr const char* TRContactGroupCellIdentifier = "TRContactGroupCellIdentifier";

class TRContactsTableViewCell;

class TRContactsTableViewCellDelegate {
public:
    virtual ~TRContactsTableViewCellDelegate() = default;
    virtual void TRContactCellDidSelect(TRContactsTableViewCell* cell, const std::shared_ptr<User>& user) = 0;
    virtual void TRContactCellDidDeselect(TRContactsTableViewCell* cell, const std::shared_ptr<User>& user) = 0;
};

// What the screens that open the picker adopt: the chosen members on submit (possibly none).
class TRContactsSelectionDelegate {
public:
    virtual ~TRContactsSelectionDelegate() = default;
    virtual void TRContactsViewControllerDidSelectUsers(const std::vector<std::shared_ptr<User>>& users) = 0;
};

// A contact row (nib "TRContactCell"). In a picker it shows a check box; ticking or unticking it
// tells the delegate, once per change.
class TRContactsTableViewCell : public UITableViewCell {
public:
    static std::shared_ptr<TRContactsTableViewCell> make();

    std::weak_ptr<UIView> infoView;
    std::weak_ptr<UIImageView> checkImageView;
    std::weak_ptr<UILabel> nameLabel;
    std::weak_ptr<UILabel> titleLabel;
    std::weak_ptr<UIImageView> portraitCardImageView;
    std::weak_ptr<TRRIImageView> portraitImageView;
    std::weak_ptr<UIImageView> genderImageView;
    std::weak_ptr<UIImageView> favouriteImageView;

    // The content's leading inset: 50 with the check box, 10 without.
    std::shared_ptr<NSLayoutConstraint> leadingConstraint;
    std::weak_ptr<TRContactsTableViewCellDelegate> delegate;

    std::shared_ptr<User> user;
    bool isSelected() const { return _isSelected; }
    void setIsSelected(bool selected);
    bool isSelectable() const { return _isSelectable; }
    void setIsSelectable(bool selectable);

    void showLayout();

protected:
    TRContactsTableViewCell() = default;

private:
    bool _isSelected { false };
    bool _isSelectable { false };
};

// A fixed row (nib "TRContactGroupCell"): type 0 the favourites, any other the groups.
class TRContactGroupCell : public UITableViewCell {
public:
    static std::shared_ptr<TRContactGroupCell> make();

    std::weak_ptr<UILabel> label;
    std::weak_ptr<UIImageView> portraitCardImageView;
    std::weak_ptr<UIImageView> portraitImageView;
    long type { 0 };

    void showLayout();

protected:
    TRContactGroupCell() = default;
};

// A letter section's header (first object of the nib "TRContactSectionHeaderView").
class TRContactSectionHeaderView : public UIView {
public:
    static std::shared_ptr<TRContactSectionHeaderView> make();
    std::weak_ptr<UILabel> label;

protected:
    TRContactSectionHeaderView() = default;
};

class TRContactsViewController : public UIViewController,
                                 public virtual UITableViewDelegate,
                                 public virtual UITableViewDataSource,
                                 public virtual TRGetContactInfoRequestDelegate,
                                 public virtual TRContactsTableViewCellDelegate,
                                 public virtual TRContactsToolbarDelegate,
                                 public TRSearchBarDelegate {
public:
    static std::shared_ptr<TRContactsViewController> make();
    // The storyboard tab: wakes with the tab's flags and tab item.
    static std::shared_ptr<TRContactsViewController> makeTab();
    ~TRContactsViewController() override;

    bool enableFavourite { false };
    bool enableGroup { false };
    bool enableSearch { false };
    bool enableSelect { false };
    bool enableSingleSelection { false };
    bool enableToolbar { false };
    bool enableTabbar { false };
    bool enableFavouriteOnly { false };
    bool enableTargetGroup { false };
    bool enableBack { false };
    std::string groupName;

    std::vector<std::shared_ptr<User>> friends;
    std::vector<std::vector<std::shared_ptr<User>>> contactors;
    std::vector<std::string> contactorsIndex;
    std::vector<std::shared_ptr<User>> searchedContactors;
    // The chosen contacts in the order chosen; a nested list shares the same array.
    std::shared_ptr<std::vector<std::shared_ptr<User>>> selectedUsers;
    // With single selection, the row of the one chosen contact.
    std::optional<NSIndexPath> selectedIndexPath;
    // The screen that opened the picker; it must be on the same navigation stack.
    std::weak_ptr<TRContactsSelectionDelegate> delegate;
    std::shared_ptr<TRContactsToolbar> trToolBar;

    std::shared_ptr<UITableView> Contactstableview;
    std::shared_ptr<TRSearchBar> trSearchBar;
    const std::vector<std::shared_ptr<TRURLRequest>>& allRequests() const { return _allRequests; }
    // Directory replies stored and shown so far (the store runs on a private queue).
    size_t shownReplies() const { return _shownReplies; }

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void setupData();
    void refreshData();
    void initarrdata_fromfile();
    void filterContentForSearchText(const std::string& text);
    static std::string abbreviationForString(const std::string& text);
    // A member's name: the same initials, but the first character, the family name, takes its
    // reading as a surname (曾国藩 gives zgf, as it is filed under Z).
    static std::string abbreviationForName(const std::string& name);
    // The whole text is letters in the Unicode sense (ideographs included); false when empty.
    static bool isLettersOnly(const std::string& text);
    void back();
    bool isUserSelected(const std::shared_ptr<User>& user) const;
    static bool isUserAEqualsToUserB(const std::shared_ptr<User>& a, const std::shared_ptr<User>& b);

    void TRContactCellDidSelect(TRContactsTableViewCell* cell, const std::shared_ptr<User>& user) override;
    void TRContactCellDidDeselect(TRContactsTableViewCell* cell, const std::shared_ptr<User>& user) override;
    void TRContactsToolbarDidClickSubmit(TRContactsToolbar* toolbar) override;

    // Stores a directory reply on `center` (inside its context's queue): members `inContact`
    // except `signedInUserID`, the groups in first-appearance order under "group". Any thread.
    static void storeContacts(const std::shared_ptr<class TRDataCenter>& center, const Value& contacts, const std::string& signedInUserID);

    void trSearchBarTextDidChange(TRSearchBar* bar, std::string text) override;
    void trGetContactInfoRequestDidReceiveContacts(TRGetContactInfoRequest& request, const Value& contacts) override;
    bool trDataRequestFailedWithError(TRURLDataRequest& request, const std::optional<Error>& error) override;

    long numberOfSectionsInTableView(UITableView* tableView) override;
    long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tableView) override;
    long tableViewSectionForSectionIndexTitleAtIndex(UITableView* tableView, const std::string& title, long index) override;
    std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;
    std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) override;

protected:
    TRContactsViewController() = default;

private:
    bool isSearching() const;
    bool hasFixedSection() const { return enableFavourite || enableGroup; }
    std::shared_ptr<TRContactsViewController> self();
    void setupTabbar();
    void removeRequest(const TRURLRequest* request);
    std::shared_ptr<User> userAtIndexPath(NSIndexPath indexPath) const;
    void toggleRow(UITableView* tableView, NSIndexPath indexPath, const std::shared_ptr<User>& user);
    void unchoose(const std::shared_ptr<User>& user);
    void openGroups();

    // Texts laid end to end, three fields per listed member, with where each field starts (and
    // one more start at the end): a key typed scans one block instead of every member's strings.
    struct SearchFields {
        std::string bytes;
        std::vector<size_t> starts;
        // The list positions, ascending, of the members with a field that holds `query`.
        std::vector<size_t> membersContaining(std::string_view query) const;
    };
    // Each listed member's searched texts (lower-cased, as the query is) and, once a search
    // needed them, their initials: read from the store once per list load instead of on every
    // key typed.
    struct SearchTexts {
        std::vector<std::array<std::string, 3>> texts;
        SearchFields lowered;
        std::optional<SearchFields> initials;
    };
    SearchTexts& searchTexts();
    SearchTexts _searchTexts;
    std::vector<std::shared_ptr<User>> _searchTextsFor;
    bool _searchTextsValid { false };

    // What the listed members were fetched from: the context, its change stamp taken before the
    // fetch, and the filters applied. An appearance (typically the first, right after the load)
    // reads the store again only when any of them differs.
    struct ListedFrom {
        std::weak_ptr<class NSManagedObjectContext> context;
        uint64_t stamp { 0 };
        size_t fetched { 0 };
        bool favouriteOnly { false };
        bool targetGroup { false };
        std::string groupName;
    };
    bool listIsCurrent() const;
    std::optional<ListedFrom> _listedFrom;

    bool _firstAppearance { false };
    bool _isTab { false };
    size_t _shownReplies { 0 };
    std::vector<std::shared_ptr<TRURLRequest>> _allRequests;
};
