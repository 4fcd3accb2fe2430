/*
 * Shows rows from a data source in a scrolling view, making cells just for the part in view.
 * ensureData pulls counts and heights into _sections, computeOffsets turns them into positions and
 * a content size, and layoutSubviews places cells, headers, footers and the section index from
 * those. Changes mark the data stale through _needsReload, and the next query or layout reads it
 * again. Cells move between _visible, keyed by row, and _pool, keyed by reuse identifier. A touch
 * highlights a row first and selects it when the finger lifts, with the delegate consulted at both
 * steps.
 */
#include "Platform/UIKit/UITableView.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIStandInView.h"
#include "Platform/UIKit/UITouch.h"

#include <algorithm>

namespace {
// The column of section index titles at the table's right edge.
class UITableViewIndex final : public UIView {
public:
    static std::shared_ptr<UITableViewIndex> make(UITableView* table)
    {
        auto view = std::shared_ptr<UITableViewIndex>(new UITableViewIndex());
        view->initWithFrame(CGRectZero);
        // A plain pointer, since the table holds this view and a shared one back to it would form
        // a cycle.
        view->_table = table;
        return view;
    }
    // Replaces all labels. The subviews must stay exactly the labels in title order, as
    // layoutSubviews and pick use a subview's position as its title's index.
    void setTitles(const std::vector<std::string>& titles, const std::shared_ptr<UIColor>& color)
    {
        // Iterates over a copy because each removal changes the list of subviews.
        for (auto s : std::vector(subviews()))
            s->removeFromSuperview();
        _count = titles.size();
        for (auto& title : titles) {
            auto label = UILabel::make();
            label->setText(title);
            label->setFont(UIFont::boldSystemFontOfSize(11));
            label->setTextAlignment(NSTextAlignmentCenter);
            label->setTextColor(color ? color : UIView::defaultTintColor());
            addSubview(label);
        }
        setNeedsLayout();
    }
    void layoutSubviews() override
    {
        CGRect b = bounds();
        // Titles get 14 points each, or less when they would not fit, and the block is centred.
        // Five titles in 400 points take 70 and start at 165; forty titles in 400 points get 10
        // each and start at 0.
        CGFloat h = _count ? std::min<CGFloat>(14, b.size.height / _count) : 0;
        CGFloat top = (b.size.height - h * _count) / 2;
        for (size_t i = 0; i < subviews().size(); ++i)
            subviews()[i]->setFrame(CGRectMake(0, top + h * i, b.size.width, h));
    }
    // Picking on both the first touch and each move lets a finger slide along the titles while the
    // table follows.
    void touchesBegan(const UITouchSet& touches, UIEvent*) override { pick(touches); }
    void touchesMoved(const UITouchSet& touches, UIEvent*) override { pick(touches); }
    void touchesEnded(const UITouchSet&, UIEvent*) override { }
    void touchesCancelled(const UITouchSet&, UIEvent*) override { }

private:
    // Takes the first label whose lower edge is below the finger. A finger above the block
    // therefore picks the first title, and one below it picks the last.
    void pick(const UITouchSet& touches)
    {
        if (touches.empty() || !_count)
            return;
        CGPoint p = touches.front()->locationInView(this);
        for (size_t i = 0; i < subviews().size(); ++i)
            if (p.y < CGRectGetMaxY(subviews()[i]->frame()) || i + 1 == subviews().size()) {
                // The table scrolls and lays itself out inside this call, which replaces these
                // labels through setTitles. The loop must not go on afterwards.
                _table->tapSectionIndexTitle(long(i));
                return;
            }
    }
    UITableView* _table { nullptr };
    size_t _count { 0 };
};
}

std::shared_ptr<UITableView> UITableView::make(CGRect frame, UITableViewStyle style)
{
    auto table = std::shared_ptr<UITableView>(new UITableView());
    // Must be set before initWithFrame, which chooses section heights and the background by style.
    table->_style = style;
    table->initWithFrame(frame);
    return table;
}

void UITableView::initWithFrame(CGRect frame)
{
    UIScrollView::initWithFrame(frame);
    setAlwaysBounceVertical(true);
    setShowsHorizontalScrollIndicator(false);
    if (_style == UITableViewStyleGrouped) {
        _sectionHeaderHeight = 10;
        _sectionFooterHeight = 10;
        setBackgroundColor(UIColor::colorWithRed(0.94, 0.94, 0.96, 1));
    } else {
        setBackgroundColor(UIColor::whiteColor());
    }
}

void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> delegate)
{
    _tableDelegate = delegate;
    // The base class gets the same object for its scrolling callbacks. An expired pointer leaves
    // it with an empty one.
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate.lock()));
    // Heights, estimates and header views come from the delegate, so what was read from the old
    // one is stale.
    setNeedsReload();
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> view)
{
    if (_tableHeaderView)
        _tableHeaderView->removeFromSuperview();
    _tableHeaderView = std::move(view);
    if (_tableHeaderView)
        addSubview(_tableHeaderView);
    // The header's height shifts every section, so the offsets are rebuilt at once. Its width is
    // set later, in layoutSubviews.
    computeOffsets();
    setNeedsLayout();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view)
{
    if (_tableFooterView)
        _tableFooterView->removeFromSuperview();
    _tableFooterView = std::move(view);
    if (_tableFooterView)
        addSubview(_tableFooterView);
    // The footer does not move any row, but its height is part of the content size.
    computeOffsets();
    setNeedsLayout();
}

// Cells.

void UITableView::registerClass(std::function<std::shared_ptr<UITableViewCell>(const std::string&)> factory, const std::string& reuseIdentifier)
{
    // A later registration for the same identifier replaces the earlier one, whether that was a
    // class or a nib.
    _registered[reuseIdentifier] = std::move(factory);
}

void UITableView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier)
{
    if (!nib) {
        _registered.erase(reuseIdentifier);
        return;
    }
    // The factory shares ownership of the nib and unpacks it again for each new cell.
    _registered[reuseIdentifier] = [nib](const std::string&) { return UINib::firstObject<UITableViewCell>(nib->instantiateWithOwner(nullptr)); };
}

// Prefers a pooled cell, then one from the registered factory. With neither it returns null, so
// the data source can build a cell itself.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier)
{
    auto& pool = _pool[reuseIdentifier];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        // Only recycled cells pass through here; a cell fresh from its factory does not get this
        // call.
        cell->prepareForReuse();
        return cell;
    }
    auto it = _registered.find(reuseIdentifier);
    if (it == _registered.end())
        return nullptr;
    auto cell = it->second(reuseIdentifier);
    // Counts cells made by the factories. Reused cells leave the number alone, so it shows how
    // well the pool works.
    if (cell)
        ++_cellsCreated;
    return cell;
}

// The index path is not used. Unlike the method above, this one throws when no cell can be
// supplied, so callers need no null check.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier, NSIndexPath)
{
    auto cell = dequeueReusableCellWithIdentifier(reuseIdentifier);
    if (!cell)
        throw NSException("NSInternalInconsistencyException",
            "unable to dequeue a cell with identifier " + reuseIdentifier + " - must register a nib or a class for the identifier");
    return cell;
}

size_t UITableView::reusePoolSize() const
{
    size_t n = 0;
    for (auto& [id, pool] : _pool)
        n += pool.size();
    return n;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath indexPath) const
{
    // Holds just the rows laid out in view, so a row scrolled away gives null even though it
    // exists.
    auto it = _visible.find(indexPath);
    return it == _visible.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const
{
    std::vector<std::shared_ptr<UITableViewCell>> result;
    for (auto& [path, cell] : _visible)
        result.push_back(cell);
    return result;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const
{
    std::vector<NSIndexPath> result;
    for (auto& [path, cell] : _visible)
        result.push_back(path);
    return result;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const
{
    // Compares identity. A cell that has gone back to the pool stands for no row and gives
    // nullopt.
    for (auto& [path, c] : _visible)
        if (c.get() == cell)
            return path;
    return std::nullopt;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(long section) const
{
    auto it = _headers.find(section);
    return it == _headers.end() ? nullptr : it->second;
}

std::shared_ptr<UIView> UITableView::footerViewForSection(long section) const
{
    auto it = _footers.find(section);
    return it == _footers.end() ? nullptr : it->second;
}

// Data.

void UITableView::setNeedsReload()
{
    // Marks the data stale but keeps the cells on screen: the next layout reads counts and heights
    // again and moves them. Use reloadData when the cells' contents must be made anew.
    _needsReload = true;
    setNeedsLayout();
}

// The caller takes the cell out of _visible. The highlight is cleared so that the cell does not
// come back looking pressed for another row.
void UITableView::enqueue(const std::shared_ptr<UITableViewCell>& cell)
{
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    // A cell without an identifier could not be found again, so it is let go here.
    if (!cell->reuseIdentifier().empty())
        _pool[cell->reuseIdentifier()].push_back(cell);
}

// Returns every cell to the pool, drops headers and footers, and forgets the selection and
// highlight. The counts and heights are read again before it returns; the new cells come with the
// next layout.
void UITableView::reloadData()
{
    // Delegate callbacks may release the table, so it holds itself until the method ends.
    auto keep = sharedView();
    auto delegate = tableDelegate();
    for (auto& [path, cell] : _visible) {
        if (delegate)
            delegate->tableViewDidEndDisplayingCellForRowAtIndexPath(this, cell.get(), path);
        enqueue(cell);
    }
    _visible.clear();
    for (auto& [section, header] : _headers)
        header->removeFromSuperview();
    _headers.clear();
    for (auto& [section, footer] : _footers)
        footer->removeFromSuperview();
    _footers.clear();
    _selected.reset();
    _highlighted.reset();
    _needsReload = true;
    ensureData();
    setNeedsLayout();
}

namespace {

// How long rows take to fade into their new places on screen.
constexpr double kRowFadeSeconds = 0.3;

// Has to run before the reload, while the old rows are still on screen to fade from.
void fadeRowsOnScreen(UITableView& table, UITableViewRowAnimation animation)
{
    if (animation != UITableViewRowAnimationNone)
        UIStandInView::crossFade(table, kRowFadeSeconds);
}

} // namespace

// The given sections are not used: the whole table is reloaded, selection included. The three row
// methods below work the same way, and none of them waits for endUpdates.
void UITableView::reloadSections(const std::vector<long>&, UITableViewRowAnimation animation)
{
    fadeRowsOnScreen(*this, animation);
    reloadData();
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation animation)
{
    fadeRowsOnScreen(*this, animation);
    reloadData();
}

// The data source must already hold the new rows, as the reload asks it for the counts straight
// away.
void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation animation)
{
    fadeRowsOnScreen(*this, animation);
    reloadData();
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>&, UITableViewRowAnimation animation)
{
    fadeRowsOnScreen(*this, animation);
    reloadData();
}

void UITableView::endUpdates()
{
    // Update blocks can nest, and only the outermost end measures again: at depth 2 the first call
    // does nothing more than count down. A call at depth 0 is ignored.
    if (_updateDepth > 0 && --_updateDepth == 0) {
        // Heights may have changed: measure again, keep the cells.
        _needsReload = true;
        ensureData();
        setNeedsLayout();
    }
}

void UITableView::ensureData()
{
    // The data source and delegate may query the table while it is being filled. Without the
    // _reloading check such a query would start over and clear _sections under the loop below.
    if (!_needsReload || _reloading)
        return;
    auto source = dataSource();
    auto delegate = tableDelegate();
    _reloading = true;
    // Cleared before any callback, so a reload requested from inside one stays pending for the
    // next call.
    _needsReload = false;
    _sections.clear();
    // A negative count is taken as zero, which keeps the conversion to size_t below from producing
    // a huge size.
    long count = source ? std::max(0L, source->numberOfSectionsInTableView(this)) : 0;
    _sections.resize(size_t(count));
    bool estimating = _estimatedRowHeight > 0;
    for (long s = 0; s < count; ++s) {
        Section& section = _sections[size_t(s)];
        section.rows = std::max(0L, source->tableViewNumberOfRowsInSection(this, s));
        bool hasHeader = source->tableViewTitleForHeaderInSection(this, s).has_value();
        bool hasFooter = source->tableViewTitleForFooterInSection(this, s).has_value();
        std::optional<CGFloat> header = delegate ? delegate->tableViewHeightForHeaderInSection(this, s) : std::nullopt;
        std::optional<CGFloat> footer = delegate ? delegate->tableViewHeightForFooterInSection(this, s) : std::nullopt;
        bool grouped = _style == UITableViewStyleGrouped;
        // The delegate's height wins, even when it is 0. Otherwise a title or the grouped style
        // gives the table's own height, and an untitled section of a plain table gets none.
        section.headerHeight = header ? *header : (hasHeader || grouped ? _sectionHeaderHeight : 0);
        section.footerHeight = footer ? *footer : (hasFooter || grouped ? _sectionFooterHeight : 0);
        section.heights.assign(size_t(section.rows), _rowHeight);
        // Rows count as measured unless the table has an estimate; the loop below clears the mark
        // for rows the delegate estimates.
        section.measured.assign(size_t(section.rows), !estimating);
        for (long r = 0; r < section.rows; ++r) {
            NSIndexPath path { s, r };
            // A row with an estimate, the table's own or the delegate's, is measured only when
            // it comes into view.
            auto estimate = delegate ? delegate->tableViewEstimatedHeightForRowAtIndexPath(this, path) : std::nullopt;
            // The delegate's estimate goes before the table's. With either one the real height is
            // not asked for here, which keeps loading a long table cheap.
            if (estimate || estimating) {
                section.heights[size_t(r)] = estimate ? *estimate : _estimatedRowHeight;
                section.measured[size_t(r)] = false;
            } else if (delegate) {
                // Without an estimate the exact height is asked for now, for every row. No answer
                // leaves _rowHeight in place.
                if (auto h = delegate->tableViewHeightForRowAtIndexPath(this, path))
                    section.heights[size_t(r)] = *h;
            }
        }
    }
    _indexTitles = source ? source->sectionIndexTitlesForTableView(this) : std::vector<std::string> {};
    _reloading = false;
    computeOffsets();
}

CGFloat UITableView::contentTop() const { return _tableHeaderView ? _tableHeaderView->frame().size.height : 0; }

// Row tops are relative to their section, so only section.top depends on what lies above. With no
// header view, a section with a 20-point header, two 44-point rows and a 10-point footer has row
// tops 20 and 64 and height 118, and the next section starts at 118.
void UITableView::computeOffsets()
{
    CGFloat y = contentTop();
    for (auto& section : _sections) {
        section.top = y;
        section.rowTops.resize(section.heights.size());
        CGFloat rowY = section.headerHeight;
        for (size_t r = 0; r < section.heights.size(); ++r) {
            section.rowTops[r] = rowY;
            rowY += section.heights[r];
        }
        section.height = rowY + section.footerHeight;
        y += section.height;
    }
    CGFloat footer = _tableFooterView ? _tableFooterView->frame().size.height : 0;
    setContentSize({ bounds().size.width, y + footer });
}

// Swaps an estimated height for the real one, once per row until the next load. The path must be
// valid, as nothing is checked here. A changed height moves everything below the row, while the
// row's own top stays.
void UITableView::measureRow(NSIndexPath path)
{
    Section& section = _sections[size_t(path.section)];
    if (section.measured[size_t(path.row)])
        return;
    // Marked before the delegate is asked, so a nested call for the same row returns at once.
    section.measured[size_t(path.row)] = true;
    auto delegate = tableDelegate();
    auto h = delegate ? delegate->tableViewHeightForRowAtIndexPath(this, path) : std::nullopt;
    CGFloat height = h ? *h : _rowHeight;
    if (height != section.heights[size_t(path.row)]) {
        section.heights[size_t(path.row)] = height;
        computeOffsets();
    }
}

// Loads stale data first, so the answer matches the data source even before any layout.
long UITableView::numberOfSections()
{
    ensureData();
    return long(_sections.size());
}

long UITableView::numberOfRowsInSection(long section)
{
    ensureData();
    return section >= 0 && section < long(_sections.size()) ? _sections[size_t(section)].rows : 0;
}

// Needs loaded data and a valid path; rectForRowAtIndexPath checks both before calling it.
CGFloat UITableView::rowTop(NSIndexPath path) const
{
    const Section& section = _sections[size_t(path.section)];
    return section.top + section.rowTops[size_t(path.row)];
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath path)
{
    ensureData();
    if (path.section < 0 || path.section >= long(_sections.size()) || path.row < 0 || path.row >= _sections[size_t(path.section)].rows)
        return CGRectZero;
    // The height may still be an estimate if the row has not been in view yet.
    return CGRectMake(0, rowTop(path), bounds().size.width, _sections[size_t(path.section)].heights[size_t(path.row)]);
}

CGRect UITableView::rectForSection(long s)
{
    ensureData();
    if (s < 0 || s >= long(_sections.size()))
        return CGRectZero;
    return CGRectMake(0, _sections[size_t(s)].top, bounds().size.width, _sections[size_t(s)].height);
}

// The header's resting place. In a plain table layoutHeaders may draw it lower while it is held at
// the top.
CGRect UITableView::rectForHeaderInSection(long s)
{
    ensureData();
    if (s < 0 || s >= long(_sections.size()))
        return CGRectZero;
    return CGRectMake(0, _sections[size_t(s)].top, bounds().size.width, _sections[size_t(s)].headerHeight);
}

// Being const, it does not load stale data but works on the offsets last computed. Points in a
// header or footer give nullopt.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const
{
    for (size_t s = 0; s < _sections.size(); ++s) {
        const Section& section = _sections[s];
        if (point.y < section.top || point.y >= section.top + section.height)
            continue;
        CGFloat y = point.y - section.top;
        // Finds the first row starting below y; the row before it is the candidate. With row tops
        // 20 and 64 and 44-point rows, y 70 gives row 1, y 10 lies in the header, and y 110 is
        // past the last row.
        auto it = std::upper_bound(section.rowTops.begin(), section.rowTops.end(), y);
        if (it == section.rowTops.begin())
            return std::nullopt;
        size_t r = size_t(it - section.rowTops.begin()) - 1;
        if (y < section.rowTops[r] + section.heights[r])
            return NSIndexPath { long(s), long(r) };
        return std::nullopt;
    }
    return std::nullopt;
}

// Layout.

// A grouped table's cells are white cards on its opaque ground; over a see-through table, and in
// plain tables, a cell is of the table's colour.
static bool cellsTakeTheBackground(UITableViewStyle style, const std::shared_ptr<UIColor>& color)
{
    return style == UITableViewStylePlain || !color || color->CGColor().alpha() < 1;
}

// A missing data source fails in the same way as a null cell, so the layout code can use the
// result without a check.
std::shared_ptr<UITableViewCell> UITableView::makeCell(NSIndexPath path)
{
    auto source = dataSource();
    auto cell = source ? source->tableViewCellForRowAtIndexPath(this, path) : nullptr;
    if (!cell)
        throw NSException("NSInternalInconsistencyException", "UITableView dataSource must return a cell from tableView:cellForRowAtIndexPath:");
    return cell;
}

// Finds the rows in view, recycles cells that left it, then moves the remaining cells and makes
// the missing ones. The data must be loaded first, as layoutSubviews does.
void UITableView::layoutCells()
{
    CGRect visible = bounds();
    CGFloat top = visible.origin.y, bottom = top + visible.size.height;
    CGFloat width = visible.size.width;
    // The rows in view, measured first when their heights were only estimated.
    std::vector<NSIndexPath> wanted;
    for (size_t s = 0; s < _sections.size(); ++s) {
        Section& section = _sections[s];
        if (section.top + section.height <= top || section.top >= bottom || section.rows == 0)
            continue;
        CGFloat local = top - section.top;
        auto it = std::upper_bound(section.rowTops.begin(), section.rowTops.end(), local);
        // Starts at the row that holds the top edge and skips those above it. With row tops 20, 64
        // and 108 and the edge at 70 that is row 1; an edge above or inside the header gives row
        // 0.
        size_t r = it == section.rowTops.begin() ? 0 : size_t(it - section.rowTops.begin()) - 1;
        for (; r < size_t(section.rows); ++r) {
            // Measured before the position of the next row is read, since a real height moves all
            // later rows. If rows prove shorter than estimated, more of them fit and the loop goes
            // on to measure those too.
            measureRow({ long(s), long(r) });
            CGFloat y = section.top + section.rowTops[r];
            if (y >= bottom)
                break;
            // Checked after measuring, because a row that proves shorter than its estimate may now
            // end above the view.
            if (y + section.heights[r] > top)
                wanted.push_back({ long(s), long(r) });
        }
    }
    auto delegate = tableDelegate();
    // Cells that left the view go to the pool first, so the new rows can reuse them.
    for (auto it = _visible.begin(); it != _visible.end();) {
        // The binary search relies on wanted being sorted, which holds because it is filled by
        // ascending section and row.
        if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            // The cell and path are copied out first, as erasing the entry destroys both.
            auto cell = it->second;
            NSIndexPath path = it->first;
            it = _visible.erase(it);
            if (delegate)
                delegate->tableViewDidEndDisplayingCellForRowAtIndexPath(this, cell.get(), path);
            enqueue(cell);
        } else {
            ++it;
        }
    }
    bool separators = _separatorStyle != UITableViewCellSeparatorStyleNone;
    for (auto& path : wanted) {
        CGRect frame = CGRectMake(0, rowTop(path), width, _sections[size_t(path.section)].heights[size_t(path.row)]);
        auto it = _visible.find(path);
        if (it != _visible.end()) {
            // A row that stays in view keeps its cell and is only moved. The data source is not
            // asked again.
            it->second->setFrame(frame);
            continue;
        }
        auto cell = makeCell(path);
        cell->setFrame(frame);
        cell->setSeparatorShown(separators);
        if (cellsTakeTheBackground(_style, backgroundColor()))
            cell->setTableBackgroundColor(backgroundColor());
        // The selection belongs to the table and not to the cell, so a recycled cell takes the
        // state of its new row.
        cell->setSelected(_selected == path);
        // Recorded before the delegate is told, so cellForRowAtIndexPath already finds the cell
        // during that callback.
        _visible[path] = cell;
        // At the back, so headers, footers and the index stay above the cells.
        insertSubviewAtIndex(cell, 0);
        if (delegate)
            delegate->tableViewWillDisplayCellForRowAtIndexPath(this, cell.get(), path);
    }
}

// The delegate's view, else a label with the data source's title, else none.
std::shared_ptr<UIView> UITableView::makeHeaderOrFooter(long s, bool isHeader, CGFloat height)
{
    auto source = dataSource();
    auto delegate = tableDelegate();
    std::shared_ptr<UIView> view;
    if (delegate)
        view = isHeader ? delegate->tableViewViewForHeaderInSection(this, s) : delegate->tableViewViewForFooterInSection(this, s);
    if (view)
        return view;
    std::optional<std::string> title;
    if (source)
        title = isHeader ? source->tableViewTitleForHeaderInSection(this, s) : source->tableViewTitleForFooterInSection(this, s);
    if (!title)
        return nullptr;
    CGFloat width = bounds().size.width;
    // Made at its own size: a label that follows the view's height would otherwise grow by the
    // height again when the table sizes the view, and its text would sit on the band's lower edge.
    view = UIView::make(CGRectMake(0, 0, width, height));
    // Plain tables draw their titles on a band; a grouped table's titles stand on its background.
    if (_style == UITableViewStylePlain)
        view->setBackgroundColor(UIColor::colorWithRed(0.97, 0.97, 0.97, 1));
    // Leaves 15 points on each side: in a table 320 points wide the label is 290 wide.
    auto label = UILabel::make(CGRectMake(15, 0, width - 30, height));
    label->setText(*title);
    bool bold = isHeader;
    CGFloat size = isHeader ? (_style == UITableViewStylePlain ? 14 : 13) : 13;
    label->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
    // layoutHeaders sets the view's frame on each pass, and the label has to follow it when the
    // width changes.
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(label);
    return view;
}

// Places a header and footer for each section in view, reusing those already shown. Views still
// needed are collected in the kept maps, and whatever is left over is removed at the end.
void UITableView::layoutHeaders()
{
    CGRect visible = bounds();
    UIEdgeInsets inset = contentInset();
    // The top is taken below the content inset, so a held header is not covered by a bar lying
    // over that strip.
    CGFloat top = visible.origin.y + inset.top, bottom = visible.origin.y + visible.size.height;
    CGFloat visibleBottom = bottom - inset.bottom;
    bool plain = _style == UITableViewStylePlain;
    std::map<long, std::shared_ptr<UIView>> keptHeaders, keptFooters;
    auto place = [&](std::map<long, std::shared_ptr<UIView>>& current, std::map<long, std::shared_ptr<UIView>>& kept, long s, bool isHeader,
                     CGFloat height, CGFloat y) {
        std::shared_ptr<UIView> view;
        if (auto it = current.find(s); it != current.end()) {
            view = it->second;
        } else {
            view = makeHeaderOrFooter(s, isHeader, height);
            // Neither a view nor a title: the section keeps its reserved space, but nothing is
            // drawn there.
            if (!view)
                return;
            addSubview(view);
        }
        view->setFrame(CGRectMake(0, y, visible.size.width, height));
        // New cells go to the back and headers to the front, so the rows slide underneath.
        bringSubviewToFront(view.get());
        kept[s] = view;
    };
    for (size_t s = 0; s < _sections.size(); ++s) {
        Section& section = _sections[s];
        if (section.top + section.height <= visible.origin.y || section.top >= bottom)
            continue;
        CGFloat rowsEnd = section.top + section.height - section.footerHeight;
        if (section.headerHeight > 0) {
            // For a section at 100 with a 20-point header and rows ending at 300, a view top of
            // 150 puts the header at 150. A view top of 290 gives 280, so the end of the rows
            // pushes the header out.
            CGFloat y = section.top;
            // Plain tables keep the header of the section in view at the top...
            if (plain)
                y = std::min(std::max(y, top), rowsEnd - section.headerHeight);
            place(_headers, keptHeaders, long(s), true, section.headerHeight, y);
        }
        if (section.footerHeight > 0) {
            // With the same section and a 20-point footer, a visible bottom of 250 puts the footer
            // at 230. A visible bottom of 130 would give 110, but it stops at 120, just under the
            // header's resting place.
            CGFloat y = rowsEnd;
            // ...and its footer at the bottom.
            if (plain)
                y = std::max(std::min(y, visibleBottom - section.footerHeight), section.top + section.headerHeight);
            place(_footers, keptFooters, long(s), false, section.footerHeight, y);
        }
    }
    // These views are not pooled: when the section comes back into view, the delegate is asked for
    // a new one.
    for (auto& [s, header] : _headers)
        if (!keptHeaders.count(s))
            header->removeFromSuperview();
    for (auto& [s, footer] : _footers)
        if (!keptFooters.count(s))
            footer->removeFromSuperview();
    _headers = std::move(keptHeaders);
    _footers = std::move(keptFooters);
}

void UITableView::layoutIndex()
{
    if (_indexTitles.empty()) {
        if (_indexView)
            _indexView->removeFromSuperview();
        _indexView = nullptr;
        return;
    }
    if (!_indexView) {
        _indexView = UITableViewIndex::make(this);
        addSubview(_indexView);
    }
    // The cast holds because _indexView is created just above, as a UITableViewIndex.
    std::static_pointer_cast<UITableViewIndex>(_indexView)->setTitles(_indexTitles, _sectionIndexColor);
    if (_sectionIndexBackgroundColor)
        _indexView->setBackgroundColor(_sectionIndexBackgroundColor);
    CGRect b = bounds();
    UIEdgeInsets inset = contentInset();
    // The bounds origin moves with the scrolling, so placing the strip relative to it keeps the
    // index still on screen. In a table 320 points wide it covers x 304 to 320.
    _indexView->setFrame(CGRectMake(CGRectGetMaxX(b) - 16, b.origin.y + inset.top, 16, b.size.height - inset.top - inset.bottom));
    bringSubviewToFront(_indexView.get());
}

// The data comes first, as all positions depend on it. Headers are placed after the cells and the
// index last, and each is brought to the front in turn, so the index ends up on top.
void UITableView::layoutSubviews()
{
    // The data source and delegate are called throughout the layout, and one of them may let go of
    // the table.
    auto keep = sharedView();
    // A data source that went away leaves nothing to show.
    if (!dataSource() && !_sections.empty())
        reloadData();
    ensureData();
    CGFloat width = bounds().size.width;
    if (_tableHeaderView) {
        CGRect f = _tableHeaderView->frame();
        _tableHeaderView->setFrame(CGRectMake(0, 0, width, f.size.height));
    }
    if (_tableFooterView) {
        CGRect f = _tableFooterView->frame();
        CGFloat y = _sections.empty() ? contentTop() : _sections.back().top + _sections.back().height;
        _tableFooterView->setFrame(CGRectMake(0, y, width, f.size.height));
    }
    // Follows a change of the table's width. The height stays as computeOffsets left it.
    if (contentSize().width != width)
        setContentSize({ width, contentSize().height });
    layoutCells();
    layoutHeaders();
    layoutIndex();
}

// Scrolling and selection.

void UITableView::scrollToRowAtIndexPath(NSIndexPath path, UITableViewScrollPosition position, bool animated)
{
    // Rows whose heights were estimated are measured as they come into view, which moves the rows
    // below them: scroll again until the row stands where it was asked to.
    for (int pass = 0; pass < 8; ++pass) {
        CGPoint before = contentOffset();
        CGSize size = contentSize();
        if (!scrollToRowOnce(path, position, animated))
            return;
        // Nothing moved and no height changed in this pass, so another one would end at the same
        // place.
        if (contentOffset() == before && contentSize() == size)
            return;
    }
}

bool UITableView::scrollToRowOnce(NSIndexPath path, UITableViewScrollPosition position, bool animated)
{
    ensureData();
    // The target's real height is needed before the middle and bottom positions can be worked out.
    if (path.section >= 0 && path.section < long(_sections.size()) && path.row >= 0 && path.row < _sections[size_t(path.section)].rows)
        measureRow(path);
    CGRect row = rectForRowAtIndexPath(path);
    if (row.size.height == 0 && row.origin.y == 0 && !(path.section == 0 && path.row == 0))
        return false;
    CGRect b = bounds();
    UIEdgeInsets inset = contentInset();
    CGFloat visibleHeight = b.size.height - inset.top - inset.bottom;
    CGFloat y = b.origin.y;
    switch (position) {
    case UITableViewScrollPositionTop:
        // A plain table holds the section's header at the top, so the row has to stop below it: a
        // row at 500 under a 20-point header scrolls to 480.
        y = row.origin.y - inset.top;
        if (_style == UITableViewStylePlain)
            y -= _sections[size_t(path.section)].headerHeight;
        break;
    case UITableViewScrollPositionMiddle:
        y = CGRectGetMidY(row) - inset.top - visibleHeight / 2;
        break;
    case UITableViewScrollPositionBottom:
        // Lines up the row's lower edge with that of the visible area. A row from 500 to 544 in
        // 400 visible points, without insets, gives 144.
        y = CGRectGetMaxY(row) - inset.top - visibleHeight;
        break;
    case UITableViewScrollPositionNone:
        scrollRectToVisible(row, animated);
        layoutIfNeeded();
        return true;
    }
    // Rows near either end of the content may not reach the requested position, since the offset
    // stops at its limits.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({ b.origin.x, y }, animated);
    // Laying out now measures the rows that came into view, and the caller compares the resulting
    // content size to decide on another pass.
    layoutIfNeeded();
    return true;
}

// Selects from code, without telling the delegate; touchesEnded does that for taps. Passing
// nullopt clears the selection. If the row is out of view just the path is stored, and layoutCells
// applies it when its cell is made.
void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> path, bool animated, UITableViewScrollPosition position)
{
    if (_selected)
        if (auto cell = cellForRowAtIndexPath(*_selected))
            cell->setSelected(false, animated);
    _selected = path;
    if (!path)
        return;
    if (auto cell = cellForRowAtIndexPath(*path))
        cell->setSelected(true, animated);
    if (position != UITableViewScrollPositionNone)
        scrollToRowAtIndexPath(*path, position, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath path, bool animated)
{
    // Does nothing unless this very row is selected, so an outdated path cannot clear a newer
    // selection.
    if (_selected != path)
        return;
    _selected.reset();
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setSelected(false, animated);
}

void UITableView::tapSectionIndexTitle(long index)
{
    if (index < 0 || index >= long(_indexTitles.size()))
        return;
    auto source = dataSource();
    // The data source maps titles to sections, as there may be fewer titles than sections. Without
    // one, the title's index is taken as the section.
    long section = source ? source->tableViewSectionForSectionIndexTitleAtIndex(this, _indexTitles[size_t(index)], index) : index;
    if (section < 0 || section >= long(_sections.size()))
        return;
    // Subtracting the inset puts the section's top at the start of the visible area, limited to
    // the range the table can scroll.
    CGFloat y = std::clamp(_sections[size_t(section)].top - contentInset().top, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({ contentOffset().x, y });
    layoutIfNeeded();
}

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*)
{
    // One finger at a time: others are ignored while it is down.
    if (!_allowsSelection || touches.empty() || _tracking.following())
        return;
    // Clears any highlight left over from earlier, so two rows are not highlighted at once.
    endHighlight();
    auto path = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (!path)
        return;
    auto delegate = tableDelegate();
    // A refusal here leaves the finger unfollowed, so lifting it does not select the row either.
    if (delegate && !delegate->tableViewShouldHighlightRowAtIndexPath(this, *path))
        return;
    _tracking.follow(touches.front());
    _highlighted = path;
    if (auto cell = cellForRowAtIndexPath(*path))
        cell->setHighlighted(true);
    if (delegate)
        delegate->tableViewDidHighlightRowAtIndexPath(this, *path);
}

// Ends the tracking even when no row is highlighted, so it can be called at any time.
void UITableView::endHighlight()
{
    _tracking.end();
    if (!_highlighted)
        return;
    NSIndexPath path = *_highlighted;
    // Cleared before the cell and delegate are told, so a nested call finds nothing left to end.
    // That is why the path was copied first.
    _highlighted.reset();
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setHighlighted(false);
    if (auto delegate = tableDelegate())
        delegate->tableViewDidUnhighlightRowAtIndexPath(this, path);
}

// A cancelled touch takes the highlight away without selecting; other fingers are ignored.
void UITableView::touchesCancelled(const UITouchSet& touches, UIEvent*)
{
    if (_tracking.in(touches))
        endHighlight();
}

// Turns the highlight into a selection. The delegate hears, in order, of the unhighlight, the
// coming selection, the old row's deselection and the finished selection.
void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*)
{
    if (!_tracking.in(touches) || !_highlighted)
        return;
    auto keep = sharedView();
    NSIndexPath path = *_highlighted;
    endHighlight();
    auto delegate = tableDelegate();
    // The delegate may refuse with nullopt or name another row, and that row is then the one
    // selected. Without a delegate the touched row is used.
    std::optional<NSIndexPath> target = delegate ? delegate->tableViewWillSelectRowAtIndexPath(this, path) : path;
    if (!target)
        return;
    // A tap on the row already selected skips the deselection but still reports the selection
    // again below.
    if (_selected && _selected != target) {
        // Copied because deselecting resets _selected, and the delegate still needs the old path.
        NSIndexPath old = *_selected;
        deselectRowAtIndexPath(old, false);
        if (delegate)
            delegate->tableViewDidDeselectRowAtIndexPath(this, old);
    }
    // The touched row was in view, so no scrolling is asked for.
    selectRowAtIndexPath(target, false, UITableViewScrollPositionNone);
    if (delegate)
        delegate->tableViewDidSelectRowAtIndexPath(this, *target);
}
