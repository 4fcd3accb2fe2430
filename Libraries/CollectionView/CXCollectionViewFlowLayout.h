// CXCollectionViewFlowLayout: flows each section's items into lines across the collection view,
// one line after another in the scroll direction, with an optional header before and footer after
// each section. Sizes, spacings and insets come from its properties or, per item or section, from
// the collection view's delegate when it adopts CXCollectionViewDelegateFlowLayout and answers.
// The grid model (CXGridLayoutInfo) computes the frames; the model is rebuilt on every preparation
// and dropped by invalidateLayout. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewLayout.h"
#include "Libraries/CollectionView/CXGridLayoutInfo.h"

enum CXCollectionViewScrollDirection : int32_t {
    CXCollectionViewScrollDirectionVertical = 0,
    CXCollectionViewScrollDirectionHorizontal = 1,
};

class CXCollectionViewFlowLayout : public CXCollectionViewLayout {
public:
    static std::shared_ptr<CXCollectionViewFlowLayout> make();

    // Setters store without invalidating, except setSectionInset (when the insets change).
    CGFloat minimumLineSpacing() const { return _lineSpacing; }
    void setMinimumLineSpacing(CGFloat spacing) { _lineSpacing = spacing; }
    CGFloat minimumInteritemSpacing() const { return _interitemSpacing; }
    void setMinimumInteritemSpacing(CGFloat spacing) { _interitemSpacing = spacing; }
    CGSize itemSize() const { return _itemSize; }
    void setItemSize(CGSize size) { _itemSize = size; }
    int32_t scrollDirection() const { return _scrollDirection; }
    void setScrollDirection(int32_t direction) { _scrollDirection = direction; }
    CGSize headerReferenceSize() const { return _headerReferenceSize; }
    void setHeaderReferenceSize(CGSize size) { _headerReferenceSize = size; }
    CGSize footerReferenceSize() const { return _footerReferenceSize; }
    void setFooterReferenceSize(CGSize size) { _footerReferenceSize = size; }
    UIEdgeInsets sectionInset() const { return _sectionInset; }
    void setSectionInset(UIEdgeInsets inset);
    const CXRowAlignmentOptions& rowAlignmentOptions() const { return _rowAlignmentsOptionsDictionary; }
    void setRowAlignmentOptions(CXRowAlignmentOptions options)
    {
        _rowAlignmentsOptionsDictionary = std::move(options);
    }

    // The seven properties under "UIItemSize", "UIInteritemSpacing", "UILineSpacing",
    // "UIFooterReferenceSize", "UIHeaderReferenceSize", "UISectionInset", "UIScrollDirection";
    // absent keys keep the defaults. Alignment options are not archived.
    bool initWithCoder(NSCoder& coder) override;
    void encodeWithCoder(NSCoder& coder) const override;

    void prepareLayout() override;
    void invalidateLayout() override;
    bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) override;
    CGSize collectionViewContentSize() override;
    std::vector<CXLayoutAttributesPtr> layoutAttributesForElementsInRect(CGRect rect) override;
    CXLayoutAttributesPtr layoutAttributesForItemAtIndexPath(NSIndexPath indexPath) override;
    CXLayoutAttributesPtr layoutAttributesForSupplementaryViewOfKind(
        const std::string& kind, NSIndexPath indexPath) override;
    CXLayoutAttributesPtr layoutAttributesForDecorationViewOfKind(const std::string&, NSIndexPath) override
    {
        return nullptr;
    }

    // The model of the last preparation (nil before it and after invalidation).
    const std::shared_ptr<CXGridLayoutInfo>& data() const { return _data; }

protected:
    CXCollectionViewFlowLayout() = default;
    void commonInit();

private:
    void fetchItemsInfo();
    void getSizingInfos();
    void updateItemsLayout();
    // A fixed-size section's rectangles: one array for its lines but the last, one for its last
    // line, each computed once per preparation, so single-item and rectangle queries agree.
    const std::vector<CGRect>& fixedRowRects(long sectionIndex, CXGridLayoutSection& section, bool lastRow);
    CXLayoutAttributesPtr cellAttributes(NSIndexPath path, CGRect frame) const;

    CGFloat _lineSpacing { 10 };
    CGFloat _interitemSpacing { 10 };
    CGSize _itemSize { 50, 50 };
    int32_t _scrollDirection { CXCollectionViewScrollDirectionVertical };
    CGSize _headerReferenceSize;
    CGSize _footerReferenceSize;
    UIEdgeInsets _sectionInset;
    CXRowAlignmentOptions _rowAlignmentsOptionsDictionary;
    std::shared_ptr<CXGridLayoutInfo> _data;
    CGRect _visibleBounds;
    // Section → rectangles of its lines but the last (first) and of its last line (second).
    std::map<long, std::pair<std::optional<std::vector<CGRect>>, std::optional<std::vector<CGRect>>>>
        _rectCache;
    [[maybe_unused]] char filler[200] {};
};
