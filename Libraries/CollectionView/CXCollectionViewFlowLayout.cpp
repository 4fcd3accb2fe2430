/*
 * Turns item counts, sizes and spacings into a grid model and answers frame questions from it.
 * prepareLayout builds the model in two passes: getSizingInfos copies the inputs into sections,
 * then updateItemsLayout has each section compute its lines and stacks the sections along the
 * scroll direction. The frame queries prepare on demand when there is no model. Frames are nested:
 * an item's is relative to its line, a line's to its section, and only the section's is in content
 * coordinates, so the queries add the origins up. The model and _rectCache belong to one
 * preparation and are dropped together.
 */
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Platform/UIKit/UIKitCoding.h"

#include <algorithm>

std::shared_ptr<CXCollectionViewFlowLayout> CXCollectionViewFlowLayout::make()
{
    auto layout = std::shared_ptr<CXCollectionViewFlowLayout>(new CXCollectionViewFlowLayout());
    layout->commonInit();
    // Set here and not in commonInit, so decoding, which runs commonInit again, leaves the
    // alignment options as they were.
    layout->_rowAlignmentsOptionsDictionary = {
        { CXFlowLayoutCommonRowHorizontalAlignmentKey, 3 },
        { CXFlowLayoutLastRowHorizontalAlignmentKey, 3 },
        { CXFlowLayoutRowVerticalAlignmentKey, 1 },
    };
    return layout;
}

void CXCollectionViewFlowLayout::commonInit()
{
    _itemSize = { 50, 50 };
    _lineSpacing = 10;
    _interitemSpacing = 10;
    _sectionInset = {};
    _scrollDirection = CXCollectionViewScrollDirectionVertical;
    _headerReferenceSize = CGSizeZero;
    _footerReferenceSize = CGSizeZero;
}

// Resets to the defaults once the base class has read its part, so a key missing from the archive
// leaves the default and not a value set earlier.
bool CXCollectionViewFlowLayout::initWithCoder(NSCoder& coder)
{
    CXCollectionViewLayout::initWithCoder(coder);
    commonInit();
    if (coder.containsValueForKey("UIItemSize"))
        setItemSize(decodeCGSizeForKey(coder, "UIItemSize"));
    if (coder.containsValueForKey("UIInteritemSpacing"))
        setMinimumInteritemSpacing(coder.decodeDoubleForKey("UIInteritemSpacing"));
    if (coder.containsValueForKey("UILineSpacing"))
        setMinimumLineSpacing(coder.decodeDoubleForKey("UILineSpacing"));
    if (coder.containsValueForKey("UIFooterReferenceSize"))
        setFooterReferenceSize(decodeCGSizeForKey(coder, "UIFooterReferenceSize"));
    if (coder.containsValueForKey("UIHeaderReferenceSize"))
        setHeaderReferenceSize(decodeCGSizeForKey(coder, "UIHeaderReferenceSize"));
    if (coder.containsValueForKey("UISectionInset"))
        setSectionInset(decodeUIEdgeInsetsForKey(coder, "UISectionInset"));
    if (coder.containsValueForKey("UIScrollDirection"))
        setScrollDirection(int32_t(coder.decodeIntegerForKey("UIScrollDirection")));
    return true;
}

void CXCollectionViewFlowLayout::encodeWithCoder(NSCoder& coder) const
{
    CXCollectionViewLayout::encodeWithCoder(coder);
    encodeCGSize(coder, _itemSize, "UIItemSize");
    coder.encodeDouble(_interitemSpacing, "UIInteritemSpacing");
    coder.encodeDouble(_lineSpacing, "UILineSpacing");
    encodeCGSize(coder, _footerReferenceSize, "UIFooterReferenceSize");
    encodeCGSize(coder, _headerReferenceSize, "UIHeaderReferenceSize");
    encodeUIEdgeInsets(coder, _sectionInset, "UISectionInset");
    coder.encodeInteger(_scrollDirection, "UIScrollDirection");
}

void CXCollectionViewFlowLayout::setSectionInset(UIEdgeInsets inset)
{
    if (inset.top == _sectionInset.top && inset.left == _sectionInset.left
        && inset.bottom == _sectionInset.bottom && inset.right == _sectionInset.right)
        return;
    _sectionInset = inset;
    invalidateLayout();
}

// The base class marks the collection view's cached data stale and requests layout; clearing the
// model here makes the next query run prepareLayout. The rectangles must go with it, being
// computed from its lines.
void CXCollectionViewFlowLayout::invalidateLayout()
{
    CXCollectionViewLayout::invalidateLayout();
    _rectCache.clear();
    _data = nullptr;
}

// Only the size across the scroll direction matters, so scrolling or a change along that direction
// keeps the model. With vertical scrolling, going from 320 x 480 to 320 x 600 answers false and to
// 480 x 320 answers true. The comparison is with the bounds recorded by the last preparation or
// true answer.
bool CXCollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(CGRect newBounds)
{
    bool invalidate = false;
    if (_scrollDirection == CXCollectionViewScrollDirectionVertical)
        invalidate = newBounds.size.width != _visibleBounds.size.width;
    else if (_scrollDirection == CXCollectionViewScrollDirectionHorizontal)
        invalidate = newBounds.size.height != _visibleBounds.size.height;
    if (invalidate)
        if (auto view = collectionView())
            _visibleBounds = view->bounds();
    return invalidate;
}

// The direction, the dimension across it and the alignment options go into the model before
// fetchItemsInfo, which reads the direction back. Without a collection view the model has no
// sections but still exists, so queries answer empty instead of preparing again.
void CXCollectionViewFlowLayout::prepareLayout()
{
    _rectCache.clear();
    _data = CXGridLayoutInfo::make();
    bool horizontal = _scrollDirection == CXCollectionViewScrollDirectionHorizontal;
    _data->setHorizontal(horizontal);
    auto view = collectionView();
    _visibleBounds = view ? view->bounds() : CGRectZero;
    _data->setDimension(horizontal ? _visibleBounds.size.height : _visibleBounds.size.width);
    _data->setRowAlignmentOptions(_rowAlignmentsOptionsDictionary);
    fetchItemsInfo();
}

void CXCollectionViewFlowLayout::fetchItemsInfo()
{
    getSizingInfos();
    updateItemsLayout();
}

void CXCollectionViewFlowLayout::getSizingInfos()
{
    auto view = collectionView();
    if (!view)
        return;
    auto delegate = std::dynamic_pointer_cast<CXCollectionViewDelegateFlowLayout>(view->delegate());
    CXCollectionView* cv = view.get();
    bool horizontal = _data->horizontal();
    long sections = view->numberOfSections();
    for (long s = 0; s < sections; ++s) {
        auto section = _data->addSection();
        CGFloat line = _lineSpacing, interitem = _interitemSpacing;
        if (delegate) {
            line = delegate->collectionViewLayoutMinimumLineSpacingForSectionAtIndex(cv, this, s)
                       .value_or(line);
            interitem = delegate->collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(cv, this, s)
                            .value_or(interitem);
        }
        // The model's interstices are by screen direction; lines run across the scroll direction.
        section->setVerticalInterstice(horizontal ? interitem : line);
        section->setHorizontalInterstice(horizontal ? line : interitem);
        UIEdgeInsets margins = _sectionInset;
        CGSize header = _headerReferenceSize, footer = _footerReferenceSize;
        if (delegate) {
            margins = delegate->collectionViewLayoutInsetForSectionAtIndex(cv, this, s).value_or(margins);
            header
                = delegate->collectionViewLayoutReferenceSizeForHeaderInSection(cv, this, s).value_or(header);
            footer
                = delegate->collectionViewLayoutReferenceSizeForFooterInSection(cv, this, s).value_or(footer);
        }
        section->setSectionMargins(margins);
        // Only the extent along the scroll direction is kept: a header size of 320 x 44 gives 44
        // when scrolling vertically and 320 when scrolling horizontally.
        section->setHeaderDimension(horizontal ? header.width : header.height);
        section->setFooterDimension(horizontal ? footer.width : footer.height);
        long items = view->numberOfItemsInSection(s);
        // A delegate that answers for the section's first item sizes every item of it.
        std::optional<CGSize> first;
        // An empty section skips the question, since item 0 would not exist; it then goes the
        // fixed-size way with a count of 0.
        if (delegate && items > 0)
            first = delegate->collectionViewLayoutSizeForItemAtIndexPath(
                cv, this, NSIndexPath::indexPathForItem(0, s));
        if (first) {
            section->addItems(size_t(items), [&](size_t i) {
                // Item 0 reuses the answer already obtained instead of asking twice; a later item
                // the delegate gives no size for falls back to _itemSize.
                return i == 0 ? *first
                              : delegate
                                    ->collectionViewLayoutSizeForItemAtIndexPath(
                                        cv, this, NSIndexPath::indexPathForItem(long(i), s))
                                    .value_or(_itemSize);
            });
        } else {
            // With one size for the whole section a count is enough: no item objects are added,
            // and the queries find frames by row and column arithmetic.
            section->setFixedItemSize(true);
            section->setItemSize(_itemSize);
            section->setItemsCount(items);
        }
    }
}

// content grows while the loop runs and serves as the offset of the next section. In vertical
// scrolling, sections 100 and 60 high are shifted by 0 and 100 and give a content height of 160.
// Across the scroll direction the largest section wins, with its insets added because the frame
// leaves them out: 300 wide with insets of 10 on both sides counts 320.
void CXCollectionViewFlowLayout::updateItemsLayout()
{
    CGSize content = CGSizeZero;
    bool horizontal = _data->horizontal();
    for (auto& section : _data->sections()) {
        section->computeLayout();
        CGRect frame = section->frame();
        UIEdgeInsets m = section->sectionMargins();
        if (!horizontal) {
            frame.origin.y += content.height;
            content.height += frame.size.height;
            content.width = std::max(content.width, frame.size.width + m.left + m.right);
        } else {
            frame.origin.x += content.width;
            content.width += frame.size.width;
            content.height = std::max(content.height, frame.size.height + m.top + m.bottom);
        }
        // frame is a local copy; if it were not stored back, the queries would read the unshifted
        // one.
        section->setFrame(frame);
    }
    _data->setContentSize(content);
}

CGSize CXCollectionViewFlowLayout::collectionViewContentSize()
{
    if (!_data)
        prepareLayout();
    // prepareLayout is virtual, so a subclass that replaces it without calling this one can leave
    // _data null.
    return _data ? _data->contentSize() : CGSizeZero;
}

// Full lines of a fixed-size section share one set of rectangles, taken from the first line and
// relative to a line's origin; callers shift them by the line they want. The returned reference
// points into _rectCache and lasts until the next preparation or invalidation.
const std::vector<CGRect>& CXCollectionViewFlowLayout::fixedRowRects(
    long sectionIndex, CXGridLayoutSection& section, bool lastRow)
{
    auto& entry = _rectCache[sectionIndex];
    auto& slot = lastRow ? entry.second : entry.first;
    if (!slot) {
        auto& rows = section.rows();
        slot = rows.empty() ? std::vector<CGRect> {} : (lastRow ? rows.back() : rows.front())->itemRects();
    }
    return *slot;
}

CXLayoutAttributesPtr CXCollectionViewFlowLayout::cellAttributes(NSIndexPath path, CGRect frame) const
{
    auto attributes = makeLayoutAttributes();
    attributes->setElementKind(std::string(CXCollectionElementKindCell));
    attributes->setElementCategory(CXCollectionViewItemTypeCell);
    attributes->setIndexPath(path);
    attributes->setFrame(frame);
    return attributes;
}

// Emits header, cells, then footer for each section the rectangle touches. Inside a section a
// binary search finds the first line and the loop stops at the first line past the rectangle, so
// the lines before and after it cost little.
std::vector<CXLayoutAttributesPtr> CXCollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect)
{
    if (!_data)
        prepareLayout();
    std::vector<CXLayoutAttributesPtr> result;
    if (!_data)
        return result;
    bool horizontal = _data->horizontal();
    auto supplementary = [&](const std::string& kind, CGRect frame, long s) {
        if (CGRectIsEmpty(frame) || !CGRectIntersectsRect(frame, rect))
            return;
        auto a = makeLayoutAttributes();
        a->setElementCategory(CXCollectionViewItemTypeSupplementaryView);
        a->setElementKind(kind);
        a->setIndexPath(NSIndexPath::indexPathForItem(0, s));
        a->setFrame(frame);
        result.push_back(std::move(a));
    };
    auto& sections = _data->sections();
    for (long s = 0; s < long(sections.size()); ++s) {
        auto& section = *sections[size_t(s)];
        CGRect sectionFrame = section.frame();
        // The frame leaves out the insets across the lines, where the lines themselves start: the
        // test takes them in, and the header and footer, which span the whole dimension.
        UIEdgeInsets m = section.sectionMargins();
        CGRect reach = sectionFrame;
        if (horizontal)
            reach.size.height += m.top + m.bottom;
        else
            reach.size.width += m.left + m.right;
        reach = CGRectUnion(reach, CGRectOffset(section.headerFrame(), sectionFrame.origin.x, sectionFrame.origin.y));
        reach = CGRectUnion(reach, CGRectOffset(section.footerFrame(), sectionFrame.origin.x, sectionFrame.origin.y));
        if (!CGRectIntersectsRect(reach, rect))
            continue;
        CGPoint origin = sectionFrame.origin;
        supplementary(
            CXCollectionElementKindSectionHeader, CGRectOffset(section.headerFrame(), origin.x, origin.y), s);
        auto& rows = section.rows();
        // Rows follow one another in the scroll direction: skip those that end before the rectangle.
        CGFloat start = horizontal ? CGRectGetMinX(rect) : CGRectGetMinY(rect);
        auto first = std::partition_point(
            rows.begin(), rows.end(), [&](const std::shared_ptr<CXGridLayoutRow>& row) {
                CGRect f = CGRectOffset(row->rowFrame(), origin.x, origin.y);
                return (horizontal ? CGRectGetMaxX(f) : CGRectGetMaxY(f)) <= start;
            });
        long byRow = section.itemsByRowCount();
        for (auto it = first; it != rows.end(); ++it) {
            auto& row = **it;
            CGRect rowFrame = CGRectOffset(row.rowFrame(), origin.x, origin.y);
            if ((horizontal ? CGRectGetMinX(rowFrame) : CGRectGetMinY(rowFrame))
                >= (horizontal ? CGRectGetMaxX(rect) : CGRectGetMaxY(rect)))
                break;
            long count = row.itemCount();
            // Lines that pass the scroll-direction checks can still miss the rectangle sideways.
            if (count < 1 || !CGRectIntersectsRect(rowFrame, rect))
                continue;
            if (section.fixedItemSize()) {
                bool last = row.index() == section.indexOfImcompleteRow();
                auto& rects = fixedRowRects(s, section, last);
                for (long j = 0; j < count && j < long(rects.size()); ++j)
                    result.push_back(cellAttributes(NSIndexPath::indexPathForItem(row.index() * byRow + j, s),
                        CGRectOffset(rects[size_t(j)], rowFrame.origin.x, rowFrame.origin.y)));
            } else {
                auto items = row.items();
                for (long j = 0; j < count; ++j)
                    result.push_back(cellAttributes(
                        NSIndexPath::indexPathForItem(row.firstItemIndex() + j, s),
                        CGRectOffset(items[size_t(j)]->itemFrame(), rowFrame.origin.x, rowFrame.origin.y)));
            }
        }
        supplementary(
            CXCollectionElementKindSectionFooter, CGRectOffset(section.footerFrame(), origin.x, origin.y), s);
    }
    return result;
}

CXLayoutAttributesPtr CXCollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(NSIndexPath indexPath)
{
    if (!_data)
        prepareLayout();
    if (!_data || indexPath.section < 0 || size_t(indexPath.section) >= _data->sections().size()
        || indexPath.item() < 0)
        return nullptr;
    auto& section = *_data->sections()[size_t(indexPath.section)];
    CGRect rect = CGRectZero;
    CGPoint lineOrigin = CGPointZero;
    long item = indexPath.item();
    long byRow = section.itemsByRowCount();
    if (section.fixedItemSize() && byRow != 0 && item / byRow < long(section.rows().size())) {
        auto& row = *section.rows()[size_t(item / byRow)];
        auto& rects
            = fixedRowRects(indexPath.section, section, row.index() == section.indexOfImcompleteRow());
        // An item past the section's end (in its last line's columns) answers the zero rectangle.
        if (size_t(item % byRow) < rects.size() && item % byRow < row.itemCount()) {
            rect = rects[size_t(item % byRow)];
            lineOrigin = row.rowFrame().origin;
        }
    } else if (!section.fixedItemSize() && size_t(item) < section.items().size()) {
        auto& object = *section.items()[size_t(item)];
        rect = object.itemFrame();
        if (auto row = object.rowObject())
            lineOrigin = row->rowFrame().origin;
    }
    CGPoint origin = section.frame().origin;
    return cellAttributes(indexPath, CGRectOffset(rect, lineOrigin.x + origin.x, lineOrigin.y + origin.y));
}

// The item part of indexPath is ignored: a section has one header and one footer, and both are
// given item 0, as in the rectangle query. Another kind leaves the frame zero and so answers null,
// as does a section without that view.
CXLayoutAttributesPtr CXCollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, NSIndexPath indexPath)
{
    if (!_data)
        prepareLayout();
    if (!_data || indexPath.section < 0 || size_t(indexPath.section) >= _data->sections().size())
        return nullptr;
    auto& section = *_data->sections()[size_t(indexPath.section)];
    CGRect frame = CGRectZero;
    if (kind == CXCollectionElementKindSectionHeader)
        frame = section.headerFrame();
    else if (kind == CXCollectionElementKindSectionFooter)
        frame = section.footerFrame();
    if (CGRectIsEmpty(frame))
        return nullptr;
    auto a = makeLayoutAttributes();
    a->setElementCategory(CXCollectionViewItemTypeSupplementaryView);
    a->setElementKind(kind);
    a->setIndexPath(NSIndexPath::indexPathForItem(0, indexPath.section));
    a->setFrame(CGRectOffset(frame, section.frame().origin.x, section.frame().origin.y));
    return a;
}
