// CXGridLayoutSection: one section of the grid model. computeLayout fills its rows with its items
// (or, for a fixed-size section, with counts of items of one size), places header, rows and footer
// along the scroll direction and gives the section's frame (header, footer and the margins in the
// scroll direction included, the margins across the rows not).
#pragma once

#include "Libraries/CollectionView/CXGridLayoutRow.h"
#include "Platform/Graphics/UIGeometry.h"

#include <map>
#include <new>
#include <string>

class CXGridLayoutInfo;

using CXRowAlignmentOptions = std::map<std::string, long>;
inline constexpr const char* CXFlowLayoutCommonRowHorizontalAlignmentKey
    = "UIFlowLayoutCommonRowHorizontalAlignmentKey";
inline constexpr const char* CXFlowLayoutLastRowHorizontalAlignmentKey
    = "UIFlowLayoutLastRowHorizontalAlignmentKey";
inline constexpr const char* CXFlowLayoutRowVerticalAlignmentKey = "UIFlowLayoutRowVerticalAlignmentKey";

class CXGridLayoutSection final : public Object {
public:
    static std::shared_ptr<CXGridLayoutSection> make()
    {
        return std::shared_ptr<CXGridLayoutSection>(new CXGridLayoutSection());
    }

    CXGridLayoutItem* addItem();
    // Appends `count` items made in one block (a large sized section would otherwise allocate each).
    void addItems(size_t count);
    // The same, each item sized `sizeOf(i)` as it is made: one pass over the block.
    template <typename SizeOf> void addItems(size_t count, SizeOf&& sizeOf)
    {
        if (count == 0)
            return;
        CXGridLayoutItem* block = newItemBlock(count);
        size_t first = _items.size();
        for (size_t i = 0; i < count; ++i) {
            CXGridLayoutItem* item = ::new (block + i) CXGridLayoutItem;
            item->_section = this;
            item->_index = first + i;
            item->_itemFrame = { CGPointZero, sizeOf(i) };
            _items.push_back(item);
        }
    }
    std::shared_ptr<CXGridLayoutRow> addRow();
    void invalidate();
    void computeLayout();
    void recomputeFromIndex(long)
    {
        invalidate();
        computeLayout();
    }
    std::shared_ptr<CXGridLayoutSection> snapshot() const;
    std::string description() const override;

    const std::vector<CXGridLayoutItem*>& items() const { return _items; }
    const std::vector<std::shared_ptr<CXGridLayoutRow>>& rows() const { return _rows; }
    bool isValid() const { return _isValid; }
    bool fixedItemSize() const { return _fixedItemSize; }
    void setFixedItemSize(bool fixed) { _fixedItemSize = fixed; }
    bool lastRowIncomplete() const { return _lastRowIncomplete; }
    void setLastRowIncomplete(bool incomplete) { _lastRowIncomplete = incomplete; }
    long itemsCount() const { return _fixedItemSize ? _itemsCount : long(_items.size()); }
    void setItemsCount(long count) { _itemsCount = count; }
    CGFloat verticalInterstice() const { return _verticalInterstice; }
    void setVerticalInterstice(CGFloat value) { _verticalInterstice = value; }
    CGFloat horizontalInterstice() const { return _horizontalInterstice; }
    void setHorizontalInterstice(CGFloat value) { _horizontalInterstice = value; }
    CGFloat headerDimension() const { return _headerDimension; }
    void setHeaderDimension(CGFloat value) { _headerDimension = value; }
    CGFloat footerDimension() const { return _footerDimension; }
    void setFooterDimension(CGFloat value) { _footerDimension = value; }
    CXGridLayoutInfo* layoutInfo() const { return _layoutInfo; }
    void setLayoutInfo(CXGridLayoutInfo* info) { _layoutInfo = info; }
    const CXRowAlignmentOptions& rowAlignmentOptions() const { return _rowAlignmentOptions; }
    void setRowAlignmentOptions(CXRowAlignmentOptions options);
    // The horizontal alignment of the common rows and of the last row (0 when absent).
    long commonRowAlignment() const { return _commonRowAlignment; }
    long lastRowAlignment() const { return _lastRowAlignment; }
    void reserveItems(size_t count) { _items.reserve(count); }
    long itemsByRowCount() const { return _itemsByRowCount; }
    void setItemsByRowCount(long count) { _itemsByRowCount = count; }
    long indexOfImcompleteRow() const { return _indexOfImcompleteRow; }
    void setIndexOfImcompleteRow(long index) { _indexOfImcompleteRow = index; }
    CGSize itemSize() const { return _itemSize; }
    void setItemSize(CGSize size) { _itemSize = size; }
    UIEdgeInsets sectionMargins() const { return _sectionMargins; }
    void setSectionMargins(UIEdgeInsets margins) { _sectionMargins = margins; }
    CGRect frame() const { return _frame; }
    void setFrame(CGRect frame) { _frame = frame; }
    CGRect headerFrame() const { return _headerFrame; }
    void setHeaderFrame(CGRect frame) { _headerFrame = frame; }
    CGRect footerFrame() const { return _footerFrame; }
    void setFooterFrame(CGRect frame) { _footerFrame = frame; }
    // Stored and copied only.
    CGFloat otherMargin() const { return _otherMargin; }
    void setOtherMargin(CGFloat v) { _otherMargin = v; }
    CGFloat beginMargin() const { return _beginMargin; }
    void setBeginMargin(CGFloat v) { _beginMargin = v; }
    CGFloat endMargin() const { return _endMargin; }
    void setEndMargin(CGFloat v) { _endMargin = v; }
    CGFloat actualGap() const { return _actualGap; }
    void setActualGap(CGFloat v) { _actualGap = v; }
    CGFloat lastRowBeginMargin() const { return _lastRowBeginMargin; }
    void setLastRowBeginMargin(CGFloat v) { _lastRowBeginMargin = v; }
    CGFloat lastRowEndMargin() const { return _lastRowEndMargin; }
    void setLastRowEndMargin(CGFloat v) { _lastRowEndMargin = v; }
    CGFloat lastRowActualGap() const { return _lastRowActualGap; }
    void setLastRowActualGap(CGFloat v) { _lastRowActualGap = v; }

private:
    CXGridLayoutSection() = default;
    // Storage for `count` more items, kept with the section's blocks; room for them in `_items`.
    CXGridLayoutItem* newItemBlock(size_t count);

    // The items in order; their storage, in blocks (shared with snapshots).
    std::vector<CXGridLayoutItem*> _items;
    std::vector<std::shared_ptr<CXGridLayoutItem[]>> _itemBlocks;
    std::vector<std::shared_ptr<CXGridLayoutRow>> _rows;
    // Rows are made in blocks: a large section makes thousands.
    std::shared_ptr<void> _rowBlock;
    size_t _rowBlockLeft { 0 };
    bool _isValid { false };
    bool _fixedItemSize { false };
    bool _lastRowIncomplete { false };
    long _itemsCount { 0 };
    CGFloat _verticalInterstice { 0 };
    CGFloat _horizontalInterstice { 0 };
    CGFloat _headerDimension { 0 };
    CGFloat _footerDimension { 0 };
    CXGridLayoutInfo* _layoutInfo { nullptr };
    CXRowAlignmentOptions _rowAlignmentOptions;
    long _commonRowAlignment { 0 };
    long _lastRowAlignment { 0 };
    CGFloat _otherMargin { 0 }, _beginMargin { 0 }, _endMargin { 0 }, _actualGap { 0 };
    CGFloat _lastRowBeginMargin { 0 }, _lastRowEndMargin { 0 }, _lastRowActualGap { 0 };
    long _itemsByRowCount { 0 };
    long _indexOfImcompleteRow { 0 };
    CGSize _itemSize;
    UIEdgeInsets _sectionMargins;
    CGRect _frame;
    CGRect _headerFrame;
    CGRect _footerFrame;
};
