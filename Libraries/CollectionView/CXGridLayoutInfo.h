// CXGridLayoutInfo: the grid model of a flow layout: its sections, the extent across which rows
// are filled (dimension), the scroll direction and the total content size. It owns its sections;
// sections own their items and rows; every upward link is unowned.
#pragma once

#include "Libraries/CollectionView/CXGridLayoutSection.h"

class CXGridLayoutInfo final : public Object {
public:
    static std::shared_ptr<CXGridLayoutInfo> make()
    {
        return std::shared_ptr<CXGridLayoutInfo>(new CXGridLayoutInfo());
    }

    std::shared_ptr<CXGridLayoutSection> addSection();
    void invalidate(bool) { _isValid = false; }
    // (0, 0, itemSize) in a fixed-size section, else the item's frame.
    CGRect frameForItemAtIndexPath(long section, long item) const;
    std::shared_ptr<CXGridLayoutInfo> snapshot() const;
    std::string description() const override;

    const std::vector<std::shared_ptr<CXGridLayoutSection>>& sections() const { return _sections; }
    bool usesFloatingHeaderFooter() const { return _usesFloatingHeaderFooter; }
    void setUsesFloatingHeaderFooter(bool v) { _usesFloatingHeaderFooter = v; }
    bool horizontal() const { return _horizontal; }
    void setHorizontal(bool horizontal) { _horizontal = horizontal; }
    bool leftToRight() const { return _leftToRight; }
    void setLeftToRight(bool v) { _leftToRight = v; }
    const CXRowAlignmentOptions& rowAlignmentOptions() const { return _rowAlignmentOptions; }
    void setRowAlignmentOptions(CXRowAlignmentOptions options) { _rowAlignmentOptions = std::move(options); }
    CGFloat dimension() const { return _dimension; }
    void setDimension(CGFloat dimension) { _dimension = dimension; }
    CGSize contentSize() const { return _contentSize; }
    void setContentSize(CGSize size) { _contentSize = size; }
    bool isValid() const { return _isValid; }

private:
    CXGridLayoutInfo() = default;

    std::vector<std::shared_ptr<CXGridLayoutSection>> _sections;
    [[maybe_unused]] CGRect _visibleBounds;
    [[maybe_unused]] CGSize _layoutSize;
    bool _isValid { false };
    bool _usesFloatingHeaderFooter { false };
    bool _horizontal { false };
    bool _leftToRight { false };
    CXRowAlignmentOptions _rowAlignmentOptions;
    CGFloat _dimension { 0 };
    CGSize _contentSize;
};
