// UITableView: rows in sections over a scroll view. Row heights come from the delegate (or
// rowHeight) for every row when the table reloads; with an estimated height, the table's or the
// delegate's for a row, they are asked for as rows come on screen instead. Only the rows in view have cells: cells leaving the view go to
// a reuse pool by identifier, where the data source's dequeue finds them. Tapping a row
// highlights it (if the delegate lets it) and selects it. Main thread only.
#pragma once

#include "Platform/UIKit/NSIndexPath.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITouch.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

class UITableView;
class UINib;

enum UITableViewStyle { UITableViewStylePlain, UITableViewStyleGrouped };
enum UITableViewScrollPosition { UITableViewScrollPositionNone, UITableViewScrollPositionTop, UITableViewScrollPositionMiddle,
    UITableViewScrollPositionBottom };
// Values count up from 0 for Fade, so None is 5 and Middle is 6. Automatic is pinned at 100, so a
// value added after Middle would not move it.
enum UITableViewRowAnimation { UITableViewRowAnimationFade, UITableViewRowAnimationRight, UITableViewRowAnimationLeft,
    UITableViewRowAnimationTop, UITableViewRowAnimationBottom, UITableViewRowAnimationNone, UITableViewRowAnimationMiddle,
    UITableViewRowAnimationAutomatic = 100 };
enum UITableViewCellSeparatorStyle { UITableViewCellSeparatorStyleNone, UITableViewCellSeparatorStyleSingleLine };

// Negative, so it can't be confused with a real height, zero included. Test for it before using a
// height in arithmetic, or offsets would come out one point short.
inline constexpr CGFloat UITableViewAutomaticDimension = -1;

// A source must supply the row count and the cell, the two pure virtual methods. The rest have
// defaults that describe a single section with no titles and no index.
class UITableViewDataSource {
public:
    // Virtual, so that deleting a source through a pointer to this interface runs the destructor
    // of the class that implements it.
    virtual ~UITableViewDataSource() = default;
    virtual long numberOfSectionsInTableView(UITableView* tableView) { (void)tableView; return 1; }
    virtual long tableViewNumberOfRowsInSection(UITableView* tableView, long section) = 0;
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) = 0;
    // No value means no title at all, which an implementer can keep apart from a title that is
    // present but empty.
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return std::nullopt;
    }
    virtual std::vector<std::string> sectionIndexTitlesForTableView(UITableView* tableView) { (void)tableView; return {}; }
    // The default pairs titles and sections one to one, so title 2 leads to section 2. A source
    // whose index skips or merges sections must override this, or the numbers won't correspond.
    virtual long tableViewSectionForSectionIndexTitleAtIndex(UITableView* tableView, const std::string& title, long index)
    {
        (void)tableView;
        (void)title;
        return index;
    }
};

// Deriving from the scroll view's delegate lets one object receive both scrolling and row
// callbacks. Each method declared here has a default body, so an implementer overrides just the
// ones it cares about.
class UITableViewDelegate : public UIScrollViewDelegate {
public:
    // An empty optional means the delegate has no answer for this row, which differs from
    // returning 0, a real height. The other height methods below use the same convention.
    virtual std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
    {
        (void)tableView;
        (void)indexPath;
        return std::nullopt;
    }
    virtual std::optional<CGFloat> tableViewEstimatedHeightForRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
    {
        (void)tableView;
        (void)indexPath;
        return std::nullopt;
    }
    virtual std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return std::nullopt;
    }
    // The default gives no view. The result is a shared pointer, so the delegate may build a view
    // here and hand it over without keeping a reference of its own.
    virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return nullptr;
    }
    virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView* tableView, long section)
    {
        (void)tableView;
        (void)section;
        return nullptr;
    }
    // Allows highlighting by default, so a delegate overrides this just to rule out particular
    // rows.
    virtual bool tableViewShouldHighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
    {
        (void)tableView;
        (void)indexPath;
        return true;
    }
    virtual void tableViewDidHighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) { (void)tableView; (void)indexPath; }
    virtual void tableViewDidUnhighlightRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) { (void)tableView; (void)indexPath; }
    // The row to select instead, or none to select nothing; the default keeps the row.
    virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath)
    {
        (void)tableView;
        return indexPath;
    }
    virtual void tableViewDidSelectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) { (void)tableView; (void)indexPath; }
    virtual void tableViewDidDeselectRowAtIndexPath(UITableView* tableView, NSIndexPath indexPath) { (void)tableView; (void)indexPath; }
    // The cell comes as a raw pointer that carries no ownership. Since cells are reused for other
    // rows, a delegate should not keep the pointer as a way to refer to this row.
    virtual void tableViewWillDisplayCellForRowAtIndexPath(UITableView* tableView, UITableViewCell* cell, NSIndexPath indexPath)
    {
        (void)tableView;
        (void)cell;
        (void)indexPath;
    }
    virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(UITableView* tableView, UITableViewCell* cell, NSIndexPath indexPath)
    {
        (void)tableView;
        (void)cell;
        (void)indexPath;
    }
};

// Rows are described twice: _sections holds the geometry of the rows, while _visible holds cells
// for just those in view. Code that changes the number or order of rows has to keep both in step,
// along with the index paths in _selected and _highlighted.
class UITableView : public UIScrollView {
public:
    static std::shared_ptr<UITableView> make(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStylePlain);

    UITableViewStyle style() const { return _style; }
    // Null once the source has been destroyed, or if none was set, so check the result. Holding
    // the returned pointer keeps the source alive during a call into it.
    std::shared_ptr<UITableViewDataSource> dataSource() const { return _dataSource.lock(); }
    // Asks for a reload because the counts and heights held in _sections describe the previous
    // source. The table does not keep the new source alive, so some other owner must.
    void setDataSource(std::weak_ptr<UITableViewDataSource> dataSource) { _dataSource = std::move(dataSource); setNeedsReload(); }
    std::shared_ptr<UITableViewDelegate> tableDelegate() const { return _tableDelegate.lock(); }
    void setDelegate(std::weak_ptr<UITableViewDelegate> delegate);

    CGFloat rowHeight() const { return _rowHeight; }
    // Asks for a reload, since a new row height shifts the offset of the rows that follow in the
    // table.
    void setRowHeight(CGFloat height) { _rowHeight = height; setNeedsReload(); }
    CGFloat estimatedRowHeight() const { return _estimatedRowHeight; }
    // Just stores the value, as do the section header and footer height setters below; none of
    // them asks for a reload as setRowHeight does. Set them before the reload that should use
    // them.
    void setEstimatedRowHeight(CGFloat height) { _estimatedRowHeight = height; }
    CGFloat sectionHeaderHeight() const { return _sectionHeaderHeight; }
    void setSectionHeaderHeight(CGFloat height) { _sectionHeaderHeight = height; }
    CGFloat sectionFooterHeight() const { return _sectionFooterHeight; }
    void setSectionFooterHeight(CGFloat height) { _sectionFooterHeight = height; }
    UITableViewCellSeparatorStyle separatorStyle() const { return _separatorStyle; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style) { _separatorStyle = style; }
    std::shared_ptr<UIColor> separatorColor() const { return _separatorColor; }
    void setSeparatorColor(std::shared_ptr<UIColor> color) { _separatorColor = std::move(color); }
    UIEdgeInsets separatorInset() const { return _separatorInset; }
    void setSeparatorInset(UIEdgeInsets insets) { _separatorInset = insets; }
    std::shared_ptr<UIView> tableHeaderView() const { return _tableHeaderView; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    std::shared_ptr<UIView> tableFooterView() const { return _tableFooterView; }
    void setTableFooterView(std::shared_ptr<UIView> view);
    std::shared_ptr<UIColor> sectionIndexColor() const { return _sectionIndexColor; }
    void setSectionIndexColor(std::shared_ptr<UIColor> color) { _sectionIndexColor = std::move(color); }
    std::shared_ptr<UIColor> sectionIndexBackgroundColor() const { return _sectionIndexBackgroundColor; }
    void setSectionIndexBackgroundColor(std::shared_ptr<UIColor> color) { _sectionIndexBackgroundColor = std::move(color); }
    bool allowsSelection() const { return _allowsSelection; }
    void setAllowsSelection(bool allows) { _allowsSelection = allows; }

    // Cells.
    void registerClass(std::function<std::shared_ptr<UITableViewCell>(const std::string& reuseIdentifier)> factory,
        const std::string& reuseIdentifier);
    void registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier);
    // A pooled cell, else a registered one, else nullptr.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier);
    // Always a cell: throws NSException (NSInternalInconsistencyException) when nothing is registered.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier, NSIndexPath indexPath);
    // The cell of a row on screen, nullptr otherwise.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath indexPath) const;
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    // Searches by cell, the reverse of cellForRowAtIndexPath. The result is empty when there is no
    // row to name, so test it before use.
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point) const;
    // Header and footer views made for sections on screen.
    std::shared_ptr<UIView> headerViewForSection(long section) const;
    std::shared_ptr<UIView> footerViewForSection(long section) const;

    // Data.
    void reloadData();
    void reloadSections(const std::vector<long>& sections, UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    // Counts depth instead of setting a flag, so update blocks can nest: two calls in a row leave
    // the depth at 2. Each call needs a matching endUpdates.
    void beginUpdates() { ++_updateDepth; }
    void endUpdates();
    long numberOfSections();
    long numberOfRowsInSection(long section);
    CGRect rectForRowAtIndexPath(NSIndexPath indexPath);
    CGRect rectForSection(long section);
    CGRect rectForHeaderInSection(long section);

    // Scrolling and selection.
    void scrollToRowAtIndexPath(NSIndexPath indexPath, UITableViewScrollPosition position, bool animated);
    // The index path is optional, so a caller can pass no row as well as a row.
    void selectRowAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated, UITableViewScrollPosition position);
    void deselectRowAtIndexPath(NSIndexPath indexPath, bool animated);
    // One optional holds the selection, so at most one row is selected at a time.
    std::optional<NSIndexPath> indexPathForSelectedRow() const { return _selected; }
    // What a tap on a section index title does.
    void tapSectionIndexTitle(long index);
    // Returns a reference to the table's own list, not a copy. Copy it if it must outlive the
    // table or stay the same across a reload.
    const std::vector<std::string>& sectionIndexTitles() const { return _indexTitles; }

    // Counts for tests and benchmarks: cells the table made through registrations, and
    // cellForRow calls.
    size_t cellsCreatedCount() const { return _cellsCreated; }
    size_t reusePoolSize() const;

    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    // Overridden to do nothing, so the base class's handling of moves does not run for touches
    // delivered here, and moving a finger does not by itself change the highlighted row.
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override { (void)touches; (void)event; }

protected:
    // Protected, so outside code creates tables through make, which returns them already owned by
    // a shared pointer.
    UITableView() = default;
    void initWithFrame(CGRect frame) override;

private:
    // Unhighlights the row the followed finger holds and lets the finger go.
    void endHighlight();
    // Geometry of one section, kept so that positions can be found without asking the delegate
    // again. The two vectors heights and measured run in parallel, indexed by row, and must change
    // size together with rows.
    struct Section {
        long rows { 0 };
        CGFloat headerHeight { 0 };
        CGFloat footerHeight { 0 };
        std::vector<CGFloat> heights;
        // Packed bits: an element is read and written through a proxy, so it can't be bound to a
        // bool reference.
        std::vector<bool> measured;
        CGFloat top { 0 };
        // Heights of 44, 60 and 44 give tops of 0, 44 and 104. When a section above grows, these
        // stay valid and just the section's own top has to move.
        std::vector<CGFloat> rowTops; // relative to the section's first row
        CGFloat height { 0 };
    };
    void setNeedsReload();
    void ensureData();
    void computeOffsets();
    CGFloat contentTop() const;
    CGFloat rowTop(NSIndexPath indexPath) const;
    void measureRow(NSIndexPath indexPath);
    bool scrollToRowOnce(NSIndexPath indexPath, UITableViewScrollPosition position, bool animated);
    void enqueue(const std::shared_ptr<UITableViewCell>& cell);
    void layoutCells();
    void layoutHeaders();
    std::shared_ptr<UIView> makeHeaderOrFooter(long section, bool header, CGFloat height);
    void layoutIndex();
    std::shared_ptr<UITableViewCell> makeCell(NSIndexPath indexPath);

    UITableViewStyle _style { UITableViewStylePlain };
    // Weak, because the object that owns the table is often its source too, and a strong pointer
    // back would keep both alive forever. The same holds for the delegate.
    std::weak_ptr<UITableViewDataSource> _dataSource;
    std::weak_ptr<UITableViewDelegate> _tableDelegate;
    // Matches the 44 point height that UITableViewCell::initWithStyle gives a new cell.
    CGFloat _rowHeight { 44 };
    CGFloat _estimatedRowHeight { 0 };
    CGFloat _sectionHeaderHeight { 22 };
    CGFloat _sectionFooterHeight { 22 };
    UITableViewCellSeparatorStyle _separatorStyle { UITableViewCellSeparatorStyleSingleLine };
    std::shared_ptr<UIColor> _separatorColor;
    // Insets run top, left, bottom, right, so just the left side is inset. The 15 points equal the
    // margin where a cell's layout starts its image or text, which lines the separator up with
    // them.
    UIEdgeInsets _separatorInset { 0, 15, 0, 0 };
    std::shared_ptr<UIView> _tableHeaderView;
    std::shared_ptr<UIView> _tableFooterView;
    std::shared_ptr<UIColor> _sectionIndexColor;
    std::shared_ptr<UIColor> _sectionIndexBackgroundColor;
    bool _allowsSelection { true };

    // Factories by reuse identifier. Each receives the identifier as its argument, so one function
    // can serve several identifiers.
    std::map<std::string, std::function<std::shared_ptr<UITableViewCell>(const std::string&)>> _registered;
    // Cells waiting for reuse, kept alive by these pointers. Keeping a list per identifier
    // prevents a row from getting a cell built for another kind of row.
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> _pool;
    // Keyed by position and iterated in index path order. Inserting or deleting a row changes the
    // positions after it, so entries must not be carried over under their old keys.
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> _visible;
    // Keyed by section number, so sections without a header view need no entry.
    std::map<long, std::shared_ptr<UIView>> _headers;
    std::map<long, std::shared_ptr<UIView>> _footers;
    std::shared_ptr<UIView> _indexView;
    std::vector<std::string> _indexTitles;
    std::vector<Section> _sections;
    // Starts true, so a new table counts as not yet loaded.
    bool _needsReload { true };
    bool _reloading { false };
    int _updateDepth { 0 };
    // Held as a position, not a cell, so the selection survives when its row scrolls away and the
    // cell is reused.
    std::optional<NSIndexPath> _selected;
    std::optional<NSIndexPath> _highlighted;
    UITouchTracking _tracking;
    size_t _cellsCreated { 0 };
};
