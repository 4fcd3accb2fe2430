// CXCollectionReusableView: the base of every view the collection view places from layout
// attributes (cells, supplementary and decoration views) and recycles through its reuse queues.
// Position and size come only from the attributes' centre and size (never the frame directly).
// Holds its collection view weakly. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewLayoutAttributes.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/UIKit/UIView.h"

class CXCollectionView;
class CXCollectionViewLayout;

class CXCollectionReusableView : public UIView, public NSCoding {
public:
    static std::shared_ptr<CXCollectionReusableView> make(CGRect frame = CGRectZero);

    const std::string& reuseIdentifier() const { return _reuseIdentifier; }
    void setReuseIdentifier(std::string identifier) { _reuseIdentifier = std::move(identifier); }
    std::shared_ptr<CXCollectionView> collectionView() const { return _collectionView.lock(); }
    void setCollectionView(const std::shared_ptr<CXCollectionView>& view) { _collectionView = view; }
    const CXLayoutAttributesPtr& layoutAttributes() const { return _layoutAttributes; }
    void setLayoutAttributes(CXLayoutAttributesPtr attributes) { _layoutAttributes = std::move(attributes); }

    // Archives: the view's properties and "UIReuseIdentifier".
    bool initWithCoder(NSCoder& coder) override;
    void encodeWithCoder(NSCoder& coder) const override;
    // Stores the reuse identifier again (as a nib's key-value coding left it).
    void awakeFromNib() override;

    // Clears the attributes (nothing is applied).
    virtual void prepareForReuse();
    // Keeps and applies new attributes; the very object already held changes nothing.
    virtual void applyLayoutAttributes(const CXLayoutAttributesPtr& attributes);
    virtual void willTransitionFromLayout(
        CXCollectionViewLayout* oldLayout, CXCollectionViewLayout* newLayout);
    virtual void didTransitionFromLayout(
        CXCollectionViewLayout* oldLayout, CXCollectionViewLayout* newLayout);
    bool isInUpdateAnimation() const { return _reusableViewFlags.inUpdateAnimation; }
    void setInUpdateAnimation(bool value) { _reusableViewFlags.inUpdateAnimation = value; }

protected:
    CXCollectionReusableView() = default;

private:
    CXLayoutAttributesPtr _layoutAttributes;
    std::string _reuseIdentifier;
    std::weak_ptr<CXCollectionView> _collectionView;
    struct {
        unsigned inUpdateAnimation : 1;
    } _reusableViewFlags {};
    [[maybe_unused]] char filler[50] {};
};
