/*
 * Breaks a section's items into rows and computes the frames of items, rows, header, footer and
 * section. computeLayout walks the items once, opening and closing rows; a closing row reads
 * margins, gaps and alignment back from its section, then measures and places its own items.
 * Sections with a fixed item size work from counts alone, while others keep sizes and positions in
 * item objects. Rows reach their section, and sections their model, through raw pointers, so the
 * owner must still exist whenever a layout runs.
 */
#include "Libraries/CollectionView/CXGridLayoutInfo.h"

#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIKitGeometry.h"

#include <algorithm>
#include <new>
#include <type_traits>

// Items and rows.

std::string CXGridLayoutItem::description() const
{
    return stringWithFormat("<%@: %p itemFrame:%@>", "CXGridLayoutItem", static_cast<const void*>(this),
        NSStringFromCGRect(_itemFrame));
}

// A row owns no items: it views a run of the section's item array. The first item sets the start
// through its index and each later call just lengthens the run by one, so items must be added in
// array order without gaps. The view holds only while that array is not reallocated.
void CXGridLayoutRow::addItem(CXGridLayoutItem* item)
{
    if (!item || !_section)
        return;
    auto& all = _section->items();
    if (_items.empty())
        _items = std::span<CXGridLayoutItem* const>(all.data() + item->index(), 1);
    else
        _items = std::span<CXGridLayoutItem* const>(_items.data(), _items.size() + 1);
    item->setRowObject(this);
    invalidate();
}

void CXGridLayoutRow::invalidate()
{
    _isValid = false;
    _rowSize = CGSizeZero;
    _rowFrame = CGRectZero;
}

namespace {
// A row's two passes, one function per kind of row: they run once per item of a large section and
// keep their running values in registers.

// How many items fit across `space` (taken off it). Past the row's own items, the last one stands
// for the rest. Bounded, since zero extents never use the space up.
template <bool Fixed, bool Horizontal>
long fitAcross(std::span<CXGridLayoutItem* const> items, CGSize fixedSize, CGFloat gap, long bound, CGFloat& space)
{
    // With 340 of space, items 100 wide and a gap of 10, the first takes 100 and the next two 110
    // each. That leaves 20, a fourth does not fit, and the answer is 3 with space set to 20.
    long last = long(items.size()) - 1;
    CGFloat left = space;
    long fit = 0;
    for (; fit < bound; ++fit) {
        CGSize size = Fixed ? fixedSize : (last < 0 ? CGSizeZero : items[size_t(std::min(fit, last))]->itemFrame().size);
        // The gap is charged to the item after it, so the first item pays none and no gap is
        // counted behind the last.
        CGFloat extent = (Horizontal ? size.height : size.width) + (fit >= 1 ? gap : 0);
        if (left < extent)
            break;
        left -= extent;
    }
    space = left;
    return fit;
}

// Places the row's items one after the other from `position`, each `gap` and `extra` past the last;
// answers the size they cover.
template <bool Fixed, bool Horizontal>
CGSize placeAcross(std::span<CXGridLayoutItem* const> items, long count, CGSize fixedSize, CGFloat position,
    CGFloat gap, CGFloat extra, std::vector<CGRect>* rects)
{
    // The maxima are edges measured from zero, not from the starting position, so the size
    // answered includes any offset that alignment put before the first item.
    CGFloat maxX = 0, maxY = 0;
    for (long i = 0; i < count; ++i) {
        CGRect rect;
        if constexpr (Fixed)
            rect = Horizontal ? CGRect { { 0, position }, fixedSize } : CGRect { { position, 0 }, fixedSize };
        else {
            // Only the coordinate along the row is replaced. The item keeps its own size and its
            // other coordinate, and the result is written back into the item.
            CGRect own = items[size_t(i)]->itemFrame();
            rect = Horizontal ? CGRect { { own.origin.x, position }, own.size }
                              : CGRect { { position, own.origin.y }, own.size };
            items[size_t(i)]->setItemFrame(rect);
        }
        position += (Horizontal ? rect.size.height : rect.size.width) + gap + extra;
        if (rects)
            rects->push_back(rect);
        // Compared by value: std::max's references would keep the maxima in memory.
        CGFloat right = CGRectGetMaxX(rect), bottom = CGRectGetMaxY(rect);
        if (maxX < right)
            maxX = right;
        if (maxY < bottom)
            maxY = bottom;
    }
    return { maxX, maxY };
}
}

std::optional<std::vector<CGRect>> CXGridLayoutRow::layoutRowAndGenerateRectArray(bool generate)
{
    // A valid row is skipped only when no rectangles are wanted. They are not stored, so a caller
    // asking for them makes both passes run again.
    if (!generate && _isValid)
        return std::nullopt;
    CXGridLayoutSection* section = _section;
    CXGridLayoutInfo* info = section ? section->layoutInfo() : nullptr;
    bool horizontal = info && info->horizontal();
    CGFloat dimension = info ? info->dimension() : 0;
    bool isLastRow = section && _index == section->indexOfImcompleteRow();
    long alignment = section ? (isLastRow ? section->lastRowAlignment() : section->commonRowAlignment()) : 0;
    UIEdgeInsets margins = section ? section->sectionMargins() : UIEdgeInsets {};
    // Space starts as the model's dimension less the margins on both sides; fitAcross then reduces
    // it to what is left over, which the alignment code below distributes.
    CGFloat space = horizontal ? dimension - (margins.top + margins.bottom)
                               : dimension - (margins.left + margins.right);
    CGFloat gap
        = section ? (horizontal ? section->verticalInterstice() : section->horizontalInterstice()) : 0;
    CGSize fixedSize = section ? section->itemSize() : CGSizeZero;
    long count = itemCount();

    // How many items like this row's fit across: the last row takes the count of a full row, so its
    // items stand in the columns above.
    long fit = 0;
    if (count >= 1 || isLastRow) {
        // Take a last row of 2 items under full rows of 3, with 340 of space, items 100 wide and a
        // gap of 10. The bound is 3, so fit is 3 and the leftover is 20; counting just its own 2
        // items would leave 130 and spread them out of line with the columns above.
        long bound = isLastRow ? std::max(count, section ? section->itemsByRowCount() : 0) : count;
        fit = _fixedItemSize ? (horizontal ? fitAcross<true, true>(_items, fixedSize, gap, bound, space)
                                           : fitAcross<true, false>(_items, fixedSize, gap, bound, space))
                             : (horizontal ? fitAcross<false, true>(_items, fixedSize, gap, bound, space)
                                           : fitAcross<false, false>(_items, fixedSize, gap, bound, space));
    }

    CGFloat start = 0;
    if (alignment == 1)
        start = space / 2;
    else if (alignment == 2)
        start = space;
    else if (alignment == 3)
        start = fit == 1 ? space / 2 : 0;
    // The leftover is shared among the gaps between items, one fewer than the items. With fit 3
    // and 20 left, each gap grows by 10, so items 100 wide with a gap of 10 start at 0, 120 and
    // 240 and the last ends at 340. Requiring two items also avoids a division by zero.
    CGFloat extra = alignment == 3 && fit >= 2 ? space / CGFloat(fit - 1) : 0;

    std::vector<CGRect> rects;
    if (generate)
        rects.reserve(size_t(count));
    std::vector<CGRect>* out = generate ? &rects : nullptr;
    CGFloat origin = horizontal ? 0 : start;
    _rowSize = _fixedItemSize
        ? (horizontal ? placeAcross<true, true>(_items, count, fixedSize, origin, gap, extra, out)
                      : placeAcross<true, false>(_items, count, fixedSize, origin, gap, extra, out))
        : (horizontal ? placeAcross<false, true>(_items, count, fixedSize, origin, gap, extra, out)
                      : placeAcross<false, false>(_items, count, fixedSize, origin, gap, extra, out));
    _isValid = true;
    if (!generate)
        return std::nullopt;
    return rects;
}

// The copy is shallow: it has the same section pointer and the same view of the section's item
// array, so it depends on both staying in place. The validity flag is not carried over.
std::shared_ptr<CXGridLayoutRow> CXGridLayoutRow::snapshot() const
{
    auto row = make();
    row->_section = _section;
    row->_items = _items;
    row->_rowSize = _rowSize;
    row->_rowFrame = _rowFrame;
    row->_index = _index;
    row->_complete = _complete;
    row->_fixedItemSize = _fixedItemSize;
    row->_itemCount = _itemCount;
    return row;
}

std::string CXGridLayoutRow::description() const
{
    return stringWithFormat("<%@: %p frame:%@ index:%ld items:%ld>", className(),
        static_cast<const void*>(this), NSStringFromCGRect(_rowFrame), _index, itemCount());
}

// Sections.

void CXGridLayoutSection::setRowAlignmentOptions(CXRowAlignmentOptions options)
{
    // The two alignments are read out of the map once, so rows can use plain fields during layout.
    // A missing key reads as 0, which adds no offset and no extra gap.
    _rowAlignmentOptions = std::move(options);
    auto read = [this](const char* key) {
        auto it = _rowAlignmentOptions.find(key);
        return it == _rowAlignmentOptions.end() ? 0L : it->second;
    };
    _commonRowAlignment = read(CXFlowLayoutCommonRowHorizontalAlignmentKey);
    _lastRowAlignment = read(CXFlowLayoutLastRowHorizontalAlignmentKey);
}

CXGridLayoutItem* CXGridLayoutSection::addItem()
{
    addItems(1);
    return _items.back();
}

void CXGridLayoutSection::addItems(size_t count)
{
    addItems(count, [](size_t) { return CGSizeZero; });
}

// Hands back unconstructed memory that the section keeps alive through _itemBlocks, so item
// addresses stay fixed as more blocks are added. The caller must construct an item before anything
// reads it.
CXGridLayoutItem* CXGridLayoutSection::newItemBlock(size_t count)
{
    // Items need no destruction: the block is raw storage, each item built as it is added.
    static_assert(std::is_trivially_destructible_v<CXGridLayoutItem>);
    // The memory comes from a plain operator new[], so it needs the matching operator delete[];
    // the default array deleter would treat it as the result of an array new expression.
    std::shared_ptr<CXGridLayoutItem[]> block(
        static_cast<CXGridLayoutItem*>(::operator new[](count * sizeof(CXGridLayoutItem))),
        [](CXGridLayoutItem* items) { ::operator delete[](items); });
    // This may move the pointer array that existing rows view, so rows built earlier must not be
    // used after items are added.
    _items.reserve(_items.size() + count);
    _itemBlocks.push_back(block);
    return block.get();
}

namespace {
// Rows made in one allocation, each when it is asked for (only the rows used are built, without
// clearing the whole block first); they share the block's lifetime.
struct RowBlock {
    struct Made : CXGridLayoutRow { };
    static constexpr size_t kRows = 64;
    alignas(Made) unsigned char storage[kRows * sizeof(Made)];
    size_t made { 0 };

    RowBlock() = default;
    RowBlock(const RowBlock&) = delete;
    RowBlock& operator=(const RowBlock&) = delete;
    ~RowBlock()
    {
        // The storage is plain bytes, so no row is destroyed automatically. Only the first `made`
        // slots hold rows, and they are destroyed in reverse order of construction.
        for (size_t i = made; i-- > 0;)
            std::launder(reinterpret_cast<Made*>(storage + i * sizeof(Made)))->~Made();
    }
    // There is no bounds check here: addRow counts the free slots and starts a new block before a
    // 65th row would be asked for.
    CXGridLayoutRow* next() { return ::new (storage + made++ * sizeof(Made)) Made; }
};
}

std::shared_ptr<CXGridLayoutRow> CXGridLayoutSection::addRow()
{
    if (_rowBlockLeft == 0) {
        _rowBlock = std::make_shared<RowBlock>();
        _rowBlockLeft = RowBlock::kRows;
    }
    --_rowBlockLeft;
    // This shared pointer points at the row but counts references on the whole block, so one row
    // still held elsewhere keeps all 64 slots alive.
    std::shared_ptr<CXGridLayoutRow> row(_rowBlock, static_cast<RowBlock*>(_rowBlock.get())->next());
    row->setSection(this);
    _rows.push_back(row);
    return row;
}

void CXGridLayoutSection::invalidate()
{
    _isValid = false;
    // Rows held elsewhere keep their block alive. The free count must drop to 0 along with the
    // block pointer, or the next addRow would take a slot from a null block.
    _rows.clear();
    _rowBlock = nullptr;
    _rowBlockLeft = 0;
}

// Fills rows greedily in a single pass and stacks them along the scrolling direction, y normally
// and x when the model is horizontal. Positions are relative to the section's own origin. The
// result is kept until the section is invalidated.
void CXGridLayoutSection::computeLayout()
{
    if (_isValid)
        return;
    CGFloat dimension = _layoutInfo ? _layoutInfo->dimension() : 0;
    bool horizontal = _layoutInfo && _layoutInfo->horizontal();
    UIEdgeInsets m = _sectionMargins;
    CGFloat x = 0, y = 0;
    if (!horizontal) {
        _headerFrame = { { 0, 0 }, { dimension, _headerDimension } };
        y = _headerDimension + m.top;
    } else {
        _headerFrame = { { 0, 0 }, { _headerDimension, dimension } };
        x = _headerDimension + m.left;
    }
    CGFloat available = horizontal ? dimension - (m.top + m.bottom) : dimension - (m.left + m.right);
    CGFloat gap = horizontal ? _verticalInterstice : _horizontalInterstice;

    std::shared_ptr<CXGridLayoutRow> row;
    if (_rows.empty() && available > 0 && (horizontal ? _itemSize.height : _itemSize.width) > 0
        && _fixedItemSize) {
        // This only sizes the reservation; the loop below decides the real breaks. With 320
        // available, items 100 wide and a gap of 10, 330 / 110 gives 3 per row, so 10 items
        // reserve 4 rows. The minimum of 1 covers items wider than the space, which would
        // otherwise lead to a division by zero.
        long perRow = std::max(
            1L, long((available + gap) / ((horizontal ? _itemSize.height : _itemSize.width) + gap)));
        _rows.reserve(size_t(itemsCount() / perRow + 1));
    }
    long rowIndex = 0;
    long inRow = 0;
    CGFloat remaining = 0;
    long count = itemsCount();
    // The extra turn at i == count handles no item; it closes the last open row. With no items at
    // all it finds no row and the section gets none.
    for (long i = 0; i <= count; ++i) {
        bool final = i == count;
        // Item objects are read only when sizes vary. With a fixed size the pointer stays null,
        // and rows get a count but no items.
        const CXGridLayoutItem* item = (!_fixedItemSize && !final) ? _items[size_t(i)] : nullptr;
        CGSize size = _fixedItemSize ? _itemSize : (item ? item->itemFrame().size : CGSizeZero);
        CGFloat across = horizontal ? size.height : size.width;
        CGFloat extent = across + (inRow > 0 ? gap : 0);
        // A row opens whenever none is open, so an item of zero extent still gets one.
        if (remaining < extent || final || !row) {
            if (row) {
                // This comes before layoutRow because the last row reads it to learn how many
                // items a full row has. The maximum is kept since rows of varying sizes hold
                // different numbers of items.
                _itemsByRowCount = std::max(_itemsByRowCount, inRow);
                row->setItemCount(inRow);
                // A row closed while items remain is not the last one: it takes the common rows'
                // alignment (the last row's index is known only once it opens).
                if (!final)
                    _indexOfImcompleteRow = rowIndex;
                row->layoutRow();
                CGSize rowSize = row->rowSize();
                if (!horizontal) {
                    row->setRowFrame({ { m.left, y }, rowSize });
                    // The spacing goes between rows only, so the final row adds none before the
                    // margin.
                    y += rowSize.height + (final ? 0 : _verticalInterstice);
                    x = std::max(x, rowSize.width);
                } else {
                    row->setRowFrame({ { x, m.top }, rowSize });
                    x += rowSize.width + (final ? 0 : _horizontalInterstice);
                    y = std::max(y, rowSize.height);
                }
            }
            if (!final) {
                if (row)
                    row->setComplete(true);
                row = addRow();
                row->setFixedItemSize(_fixedItemSize);
                row->setIndex(rowIndex++);
                row->setFirstItemIndex(i);
                _indexOfImcompleteRow = row->index();
                // The break test above may have charged a gap based on the previous row's items.
                // The first item of a new row owes none, so the space is worked out afresh from
                // its bare extent. An item wider than the row makes this negative, which sends the
                // next item to a new row.
                remaining = available - across;
                inRow = 0;
            }
        } else {
            remaining -= extent;
        }
        if (final)
            break;
        if (item)
            row->addItem(_items[size_t(i)]);
        ++inRow;
    }
    if (!horizontal) {
        // With a header of 40, a top margin of 10, two rows of 100 spaced 5 apart and a bottom
        // margin of 10, the footer starts at 265; a footer of 20 brings the section's height to
        // 285.
        y += m.bottom;
        _footerFrame = { { 0, y }, { dimension, _footerDimension } };
        y += _footerDimension;
    } else {
        x += m.right;
        _footerFrame = { { x, 0 }, { _footerDimension, dimension } };
        x += _footerDimension;
    }
    _frame = { { 0, 0 }, { x, y } };
    _isValid = true;
}

// Items and rows are shared, not cloned, and copying _itemBlocks keeps the item memory alive for
// the copy. The shared rows still point to the original section and view its item array, so they
// depend on the original staying in place.
std::shared_ptr<CXGridLayoutSection> CXGridLayoutSection::snapshot() const
{
    auto s = make();
    s->_items = _items;
    s->_itemBlocks = _itemBlocks;
    s->_rows = _rows;
    s->setVerticalInterstice(_verticalInterstice);
    s->setHorizontalInterstice(_horizontalInterstice);
    s->setSectionMargins(_sectionMargins);
    s->setFrame(_frame);
    s->setHeaderFrame(_headerFrame);
    s->setFooterFrame(_footerFrame);
    s->setHeaderDimension(_headerDimension);
    s->setFooterDimension(_footerDimension);
    s->setLayoutInfo(_layoutInfo);
    s->setRowAlignmentOptions(_rowAlignmentOptions);
    s->setFixedItemSize(_fixedItemSize);
    s->setItemSize(_itemSize);
    s->setItemsCount(_itemsCount);
    s->setOtherMargin(_otherMargin);
    s->setBeginMargin(_beginMargin);
    s->setEndMargin(_endMargin);
    s->setActualGap(_actualGap);
    s->setLastRowBeginMargin(_lastRowBeginMargin);
    s->setLastRowEndMargin(_lastRowEndMargin);
    s->setLastRowActualGap(_lastRowActualGap);
    s->setLastRowIncomplete(_lastRowIncomplete);
    s->setItemsByRowCount(_itemsByRowCount);
    s->setIndexOfImcompleteRow(_indexOfImcompleteRow);
    return s;
}

std::string CXGridLayoutSection::description() const
{
    return stringWithFormat("<%@: %p itemCount:%ld frame:%@ rows:%ld>", className(),
        static_cast<const void*>(this), itemsCount(), NSStringFromCGRect(_frame), long(_rows.size()));
}

// The model.

std::shared_ptr<CXGridLayoutSection> CXGridLayoutInfo::addSection()
{
    auto section = CXGridLayoutSection::make();
    // The section starts with the alignment options the model holds at this moment and keeps its
    // own copy. It also gets a raw pointer to the model, which it needs for the dimension and
    // direction.
    section->setRowAlignmentOptions(_rowAlignmentOptions);
    section->setLayoutInfo(this);
    _sections.push_back(section);
    invalidate(false);
    return section;
}

CGRect CXGridLayoutInfo::frameForItemAtIndexPath(long section, long item) const
{
    if (section < 0 || size_t(section) >= _sections.size())
        return CGRectZero;
    auto& s = _sections[size_t(section)];
    // Fixed-size sections answer before the item index is checked, because their items may exist
    // only as a count. The rectangle carries the size alone, with a zero origin; otherwise the
    // position along the row is measured from the row's own start.
    if (s->fixedItemSize())
        return { CGPointZero, s->itemSize() };
    if (item < 0 || size_t(item) >= s->items().size())
        return CGRectZero;
    return s->items()[size_t(item)]->itemFrame();
}

// The list of sections is copied but the sections are shared, so a change inside one shows in both
// models, while adding a section to one leaves the other's list alone. Shared sections keep
// pointing to the model that created them.
std::shared_ptr<CXGridLayoutInfo> CXGridLayoutInfo::snapshot() const
{
    auto info = make();
    info->_sections = _sections;
    info->_rowAlignmentOptions = _rowAlignmentOptions;
    info->_usesFloatingHeaderFooter = _usesFloatingHeaderFooter;
    info->_horizontal = _horizontal;
    info->_leftToRight = _leftToRight;
    info->_dimension = _dimension;
    info->_contentSize = _contentSize;
    return info;
}

std::string CXGridLayoutInfo::description() const
{
    return stringWithFormat("<%@: %p dimension:%.1f horizontal:%d contentSize:%@ sections:%ld>", className(),
        static_cast<const void*>(this), _dimension, int(_horizontal), NSStringFromCGSize(_contentSize),
        long(_sections.size()));
}
