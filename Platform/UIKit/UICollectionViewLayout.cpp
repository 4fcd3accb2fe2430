/*
 * Computes the frames of a collection view's items, headers and footers and answers queries about
 * them. The first query after an invalidation runs prepareLayout, which reads counts from the
 * collection view and sizes from its delegate, then fills _sections and _contentSize; later
 * queries read that cache until the next invalidation. One running cursor moves along the scroll
 * direction through the sections, so each frame depends on everything placed before it. Axes lets
 * the same arithmetic serve vertical and horizontal scrolling.
 */
#include "Platform/UIKit/UICollectionViewLayout.h"

#include "Platform/UIKit/UICollectionView.h"

#include <algorithm>

void UICollectionViewLayout::prepareIfNeeded()
{
    // While a pass is running this also returns at once, so a query made from a delegate callback
    // sees only the sections placed so far and a zero content size.
    if (_valid)
        return;
    // Marked first: the layout asks the collection view for counts, which must not re-enter.
    _valid = true;
    prepareLayout();
}

namespace {
// The flow's two axes: "along" is the scroll direction, "across" the one lines fill.
struct Axes {
    bool vertical;
    CGRect rect(CGFloat across, CGFloat along, CGFloat acrossSize, CGFloat alongSize) const
    {
        // With across 10, along 200 and sizes 80 and 50, vertical scrolling gives x 10, y 200, 80
        // wide, 50 high; horizontal gives x 200, y 10, 50 wide, 80 high.
        return vertical ? CGRectMake(across, along, acrossSize, alongSize) : CGRectMake(along, across, alongSize, acrossSize);
    }
    CGFloat acrossOf(CGSize s) const { return vertical ? s.width : s.height; }
    CGFloat alongOf(CGSize s) const { return vertical ? s.height : s.width; }
    CGFloat alongStart(UIEdgeInsets i) const { return vertical ? i.top : i.left; }
    CGFloat alongEnd(UIEdgeInsets i) const { return vertical ? i.bottom : i.right; }
    CGFloat acrossStart(UIEdgeInsets i) const { return vertical ? i.left : i.top; }
    CGFloat acrossEnd(UIEdgeInsets i) const { return vertical ? i.right : i.bottom; }
};
}

void UICollectionViewFlowLayout::prepareLayout()
{
    // Cleared before the view check, so a layout without a collection view answers with no
    // elements and a zero size instead of old frames.
    _sections.clear();
    _contentSize = CGSizeZero;
    UICollectionView* view = collectionView();
    if (!view)
        return;
    // The cast yields null when the delegate is unset, gone or a plain UICollectionViewDelegate;
    // every value then comes from the layout's own properties. The shared pointer keeps the
    // delegate alive through the pass.
    auto delegate = std::dynamic_pointer_cast<UICollectionViewDelegateFlowLayout>(view->collectionDelegate());
    Axes axes { _scrollDirection == UICollectionViewScrollDirectionVertical };
    UIEdgeInsets contentInset = view->contentInset();
    // Bounds 320 wide with content insets of 10 on both sides leave an extent of 300.
    CGFloat extent = axes.acrossOf(view->bounds().size) - axes.acrossStart(contentInset) - axes.acrossEnd(contentInset);
    extent = std::max<CGFloat>(0, extent);

    CGFloat cursor = 0;
    long sectionCount = view->numberOfSections();
    _sections.resize(size_t(sectionCount));
    for (long s = 0; s < sectionCount; ++s) {
        Section& section = _sections[size_t(s)];
        auto answer = [&](auto asked, auto own) { return asked ? *asked : own; };
        UIEdgeInsets inset = answer(delegate ? delegate->collectionViewLayoutInsetForSectionAtIndex(view, this, s) : std::nullopt, _sectionInset);
        CGFloat lineSpacing = answer(delegate ? delegate->collectionViewLayoutMinimumLineSpacingForSectionAtIndex(view, this, s) : std::nullopt,
            _minimumLineSpacing);
        CGFloat itemSpacing = answer(
            delegate ? delegate->collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(view, this, s) : std::nullopt,
            _minimumInteritemSpacing);
        CGSize headerSize = answer(
            delegate ? delegate->collectionViewLayoutReferenceSizeForHeaderInSection(view, this, s) : std::nullopt, _headerReferenceSize);
        CGSize footerSize = answer(
            delegate ? delegate->collectionViewLayoutReferenceSizeForFooterInSection(view, this, s) : std::nullopt, _footerReferenceSize);

        CGFloat sectionStart = cursor;
        // A size of zero along the scroll direction leaves the optional empty, so the queries
        // report no header. The header spans the whole extent, outside the section inset.
        if (axes.alongOf(headerSize) > 0) {
            section.header = axes.rect(0, cursor, extent, axes.alongOf(headerSize));
            cursor += axes.alongOf(headerSize);
        }
        cursor += axes.alongStart(inset);
        CGFloat lineStart = axes.acrossStart(inset);
        CGFloat available = std::max<CGFloat>(0, extent - lineStart - axes.acrossEnd(inset));

        long count = view->numberOfItemsInSection(s);
        // All sizes are gathered first because breaking lines looks ahead to the next item's size.
        std::vector<CGSize> sizes(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i)
            sizes[size_t(i)] = answer(
                delegate ? delegate->collectionViewLayoutSizeForItemAtIndexPath(view, this, NSIndexPath { s, i }) : std::nullopt, _itemSize);
        section.items.resize(size_t(count));
        size_t first = 0;
        bool firstLine = true;
        while (first < sizes.size()) {
            // As many items as fit, at least one.
            size_t end = first + 1;
            // With 280 available, spacing 10 and items 80 across, used goes 80, 170, 260; a fourth
            // item would need 350, so the line takes three.
            CGFloat used = axes.acrossOf(sizes[first]);
            while (end < sizes.size() && used + itemSpacing + axes.acrossOf(sizes[end]) <= available) {
                used += itemSpacing + axes.acrossOf(sizes[end]);
                ++end;
            }
            // Spacing goes only between lines, never before the first or after the last.
            if (!firstLine)
                cursor += lineSpacing;
            firstLine = false;
            CGFloat lineThickness = 0;
            CGFloat itemsAcross = 0;
            for (size_t i = first; i < end; ++i) {
                lineThickness = std::max(lineThickness, axes.alongOf(sizes[i]));
                itemsAcross += axes.acrossOf(sizes[i]);
            }
            size_t n = end - first;
            // Lines are justified; a lone item sits in the middle.
            CGFloat gap = n > 1 ? (available - itemsAcross) / CGFloat(n - 1) : 0;
            // Three items of 80 in 280 get gaps of 20; a last line of two gets one gap of 120, as
            // it is justified too. A lone item of 80 is shifted by 100, and one wider than the
            // line starts at lineStart.
            CGFloat across = lineStart + (n == 1 ? std::max<CGFloat>(0, (available - itemsAcross) / 2) : 0);
            for (size_t i = first; i < end; ++i) {
                CGFloat along = cursor + (lineThickness - axes.alongOf(sizes[i])) / 2;
                section.items[i] = axes.rect(across, along, axes.acrossOf(sizes[i]), axes.alongOf(sizes[i]));
                across += axes.acrossOf(sizes[i]) + gap;
            }
            cursor += lineThickness;
            first = end;
        }
        // Both insets count even when the section has no items.
        cursor += axes.alongEnd(inset);
        if (axes.alongOf(footerSize) > 0) {
            section.footer = axes.rect(0, cursor, extent, axes.alongOf(footerSize));
            cursor += axes.alongOf(footerSize);
        }
        section.frame = axes.rect(0, sectionStart, extent, cursor - sectionStart);
    }
    _contentSize = axes.vertical ? CGSizeMake(extent, cursor) : CGSizeMake(cursor, extent);
}

std::vector<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) const
{
    prepareIfNeeded();
    std::vector<UICollectionViewLayoutAttributes> result;
    // An element touching the rect only at an edge is not in it; an empty item still counts
    // when its position lies inside.
    auto meets = [&](CGRect frame) {
        return CGRectIntersectsRect(frame, rect) || (CGRectIsEmpty(frame) && CGRectContainsPoint(rect, frame.origin));
    };
    for (size_t s = 0; s < _sections.size(); ++s) {
        const Section& section = _sections[s];
        // Passes over a section outside the rect without testing its items. A section with an
        // empty frame still has its elements tested one by one.
        if (!meets(section.frame) && !CGRectIsEmpty(section.frame))
            continue;
        if (section.header && meets(*section.header))
            result.push_back({ { long(s), 0 }, UICollectionElementCategorySupplementaryView, UICollectionElementKindSectionHeader, *section.header });
        for (size_t i = 0; i < section.items.size(); ++i)
            if (meets(section.items[i]))
                result.push_back({ { long(s), long(i) }, UICollectionElementCategoryCell, "", section.items[i] });
        if (section.footer && meets(*section.footer))
            result.push_back({ { long(s), 0 }, UICollectionElementCategorySupplementaryView, UICollectionElementKindSectionFooter, *section.footer });
    }
    return result;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) const
{
    prepareIfNeeded();
    if (indexPath.section < 0 || indexPath.section >= long(_sections.size()))
        return std::nullopt;
    const Section& section = _sections[size_t(indexPath.section)];
    if (indexPath.item() < 0 || indexPath.item() >= long(section.items.size()))
        return std::nullopt;
    return UICollectionViewLayoutAttributes { indexPath, UICollectionElementCategoryCell, "", section.items[size_t(indexPath.item())] };
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, NSIndexPath indexPath) const
{
    prepareIfNeeded();
    if (indexPath.section < 0 || indexPath.section >= long(_sections.size()))
        return std::nullopt;
    const Section& section = _sections[size_t(indexPath.section)];
    // The nullopt branch makes this expression a temporary copy, which the const reference keeps
    // alive until the function returns. An unknown kind ends up empty, like an absent header or
    // footer.
    const std::optional<CGRect>& frame = kind == UICollectionElementKindSectionHeader ? section.header
        : kind == UICollectionElementKindSectionFooter                                ? section.footer
                                                                                      : std::nullopt;
    if (!frame)
        return std::nullopt;
    // Only the section is checked; the caller's index path is returned unchanged, whatever its
    // item.
    return UICollectionViewLayoutAttributes { indexPath, UICollectionElementCategorySupplementaryView, kind, *frame };
}
