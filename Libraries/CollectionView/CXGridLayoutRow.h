// CXGridLayoutRow: one line of items across the scroll direction. It places its items by the
// section's row alignment options (start, centre, end, justify); frames are relative to the row,
// the row's frame relative to its section. In a fixed-size section the row holds only a count.
// The section owns the items; a row (and its snapshot) is a run of the section's items in order,
// valid while the section lives and gains no items.
#pragma once

#include "Libraries/CollectionView/CXGridLayoutItem.h"
#include "Platform/Foundation/Object.h"

#include <memory>

#include <optional>
#include <span>
#include <vector>

class CXGridLayoutRow : public Object {
public:
    // One allocation for the object and its count: a large section makes thousands of rows.
    static std::shared_ptr<CXGridLayoutRow> make()
    {
        struct Made : CXGridLayoutRow { };
        return std::make_shared<Made>();
    }

    // Items join rows in the section's order: a row is the run from its first item.
    void addItem(CXGridLayoutItem* item);
    void invalidate();
    // Places the items; with generation on, answers their rectangles (one per item, row-relative).
    // Without it, a valid row answers nothing at once.
    std::optional<std::vector<CGRect>> layoutRowAndGenerateRectArray(bool generate);
    void layoutRow() { layoutRowAndGenerateRectArray(false); }
    std::vector<CGRect> itemRects() { return *layoutRowAndGenerateRectArray(true); }
    std::shared_ptr<CXGridLayoutRow> snapshot() const;
    std::shared_ptr<CXGridLayoutRow> copyFromSection(CXGridLayoutSection*) const { return nullptr; }
    std::string description() const override;

    std::span<CXGridLayoutItem* const> items() const { return _items; }
    CXGridLayoutSection* section() const { return _section; }
    void setSection(CXGridLayoutSection* section) { _section = section; }
    long index() const { return _index; }
    void setIndex(long index) { _index = index; }
    bool isComplete() const { return _complete; }
    void setComplete(bool complete) { _complete = complete; }
    bool fixedItemSize() const { return _fixedItemSize; }
    void setFixedItemSize(bool fixed) { _fixedItemSize = fixed; }
    long itemCount() const { return _fixedItemSize ? _itemCount : long(_items.size()); }
    void setItemCount(long count) { _itemCount = count; }
    CGSize rowSize() const { return _rowSize; }
    CGRect rowFrame() const { return _rowFrame; }
    void setRowFrame(CGRect frame) { _rowFrame = frame; }
    bool isValid() const { return _isValid; }
    // The section-wide number of the row's first item (set by the section's layout).
    long firstItemIndex() const { return _firstItemIndex; }
    void setFirstItemIndex(long index) { _firstItemIndex = index; }

protected:
    CXGridLayoutRow() = default;

private:
    std::span<CXGridLayoutItem* const> _items;
    bool _isValid { false };
    [[maybe_unused]] int32_t _verticalAlignement { 0 };
    [[maybe_unused]] int32_t _horizontalAlignement { 0 };
    bool _complete { false };
    bool _fixedItemSize { false };
    CXGridLayoutSection* _section { nullptr };
    long _index { 0 };
    long _itemCount { 0 };
    CGSize _rowSize;
    CGRect _rowFrame;
    long _firstItemIndex { 0 };
};
