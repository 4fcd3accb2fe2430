// CXGridLayoutRow: one line of items across the scroll direction. It places its items by the
// section's row alignment options (start, centre, end, justify); frames are relative to the row,
// the row's frame relative to its section. In a fixed-size section the row holds only a count.
#pragma once

#include "Libraries/CollectionView/CXGridLayoutItem.h"

#include <optional>
#include <vector>

class CXGridLayoutRow final : public Object {
public:
    static std::shared_ptr<CXGridLayoutRow> make() { return std::shared_ptr<CXGridLayoutRow>(new CXGridLayoutRow()); }

    void addItem(const std::shared_ptr<CXGridLayoutItem>& item);
    void invalidate();
    // Places the items; with generation on, answers their rectangles (one per item, row-relative).
    // Without it, a valid row answers nothing at once.
    std::optional<std::vector<CGRect>> layoutRowAndGenerateRectArray(bool generate);
    void layoutRow() { layoutRowAndGenerateRectArray(false); }
    std::vector<CGRect> itemRects() { return *layoutRowAndGenerateRectArray(true); }
    std::shared_ptr<CXGridLayoutRow> snapshot() const;
    std::shared_ptr<CXGridLayoutRow> copyFromSection(CXGridLayoutSection*) const { return nullptr; }
    std::string description() const override;

    const std::vector<std::shared_ptr<CXGridLayoutItem>>& items() const { return _items; }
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

private:
    CXGridLayoutRow() = default;

    std::vector<std::shared_ptr<CXGridLayoutItem>> _items;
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
