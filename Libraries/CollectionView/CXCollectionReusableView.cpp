/*
 * Implements the reusable views of a collection view and the cells built on them. A layout's
 * attributes object is applied to geometry, visibility and layer, and remembered until the view is
 * prepared for reuse. A cell stacks a background, an optional selected background and a content
 * view, whether it is made by frame or from an archive. Its selected and highlighted setters keep
 * separate flags but drive the same display through updateBackgroundView, which sets the selected
 * background's alpha and passes the highlight down the content view's subviews.
 */
#include "Libraries/CollectionView/CXCollectionReusableView.h"

#include "Libraries/CollectionView/CXCollectionViewCell.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/UIKit/UIAccessibility.h"
#include "Platform/UIKit/UIControl.h"
#include "Platform/UIKit/UIGestureRecognizers.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UIKitCoding.h"
#include "Platform/UIKit/UILabel.h"

std::shared_ptr<CXCollectionReusableView> CXCollectionReusableView::make(CGRect frame)
{
    auto view = std::shared_ptr<CXCollectionReusableView>(new CXCollectionReusableView());
    view->initWithFrame(frame);
    return view;
}

bool CXCollectionReusableView::initWithCoder(NSCoder& coder)
{
    decodeViewProperties(*this, coder);
    setReuseIdentifier(coder.decodeStringForKey("UIReuseIdentifier").value_or(""));
    return true;
}

void CXCollectionReusableView::encodeWithCoder(NSCoder& coder) const
{
    encodeViewProperties(*this, coder);
    coder.encodeObject(_reuseIdentifier, "UIReuseIdentifier");
}

void CXCollectionReusableView::awakeFromNib()
{
    UIView::awakeFromNib();
    setReuseIdentifier(std::string(_reuseIdentifier));
}

void CXCollectionReusableView::prepareForReuse()
{
    // Forgetting the attributes lets the next applyLayoutAttributes take effect even when it is
    // given the same object as before.
    _layoutAttributes = nullptr;
}

void CXCollectionReusableView::applyLayoutAttributes(const CXLayoutAttributesPtr& attributes)
{
    // Compares the pointers, not the values: an object that was applied and then changed is
    // skipped when it is passed again. A null one is remembered but leaves the view's geometry
    // alone.
    if (attributes == _layoutAttributes)
        return;
    _layoutAttributes = attributes;
    if (!attributes)
        return;
    CGRect b = bounds();
    // Keeps the bounds origin and changes the size only. The position goes through the center, not
    // the frame, because a frame is not dependable once the layer has a transform.
    setBounds({ b.origin, attributes->size() });
    setCenter(attributes->center());
    setHidden(attributes->isHidden());
    layer()->setTransform(attributes->transform3D());
    layer()->setZPosition(CGFloat(attributes->zIndex()));
    layer()->setOpacity(attributes->alpha());
}

void CXCollectionReusableView::willTransitionFromLayout(CXCollectionViewLayout*, CXCollectionViewLayout*)
{
    // The flag stays set from here until didTransitionFromLayout clears it, so the two calls must
    // come in pairs.
    setInUpdateAnimation(true);
}
void CXCollectionReusableView::didTransitionFromLayout(CXCollectionViewLayout*, CXCollectionViewLayout*)
{
    setInUpdateAnimation(false);
}

// Cells.

static constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

std::shared_ptr<CXCollectionViewCell> CXCollectionViewCell::make(CGRect frame)
{
    // The cell needs its owning pointer first, since initWithFrame asks for a shared pointer to it
    // when it sets the gesture's target.
    auto cell = std::shared_ptr<CXCollectionViewCell>(new CXCollectionViewCell());
    cell->initWithFrame(frame);
    return cell;
}

void CXCollectionViewCell::initWithFrame(CGRect frame)
{
    CXCollectionReusableView::initWithFrame(frame);
    // Added before the content view, so the background lies behind it.
    _backgroundView = UIView::make(bounds());
    _backgroundView->setAutoresizingMask(kFlexibleSize);
    _backgroundView->setBackgroundColor(nullptr);
    addSubview(_backgroundView);
    _contentView = UIView::make(bounds());
    _contentView->setAutoresizingMask(kFlexibleSize);
    _contentView->setBackgroundColor(nullptr);
    addSubview(_contentView);
    _menuGesture = UILongPressGestureRecognizer::make();
    _menuGesture->addTarget(
        std::static_pointer_cast<CXCollectionViewCell>(sharedView()), &CXCollectionViewCell::menuGesture);
}

bool CXCollectionViewCell::initWithCoder(NSCoder& coder)
{
    CXCollectionReusableView::initWithCoder(coder);
    // A cell made by name has its own views already; an archived one is built from its subviews.
    for (auto* view : { _backgroundView.get(), _contentView.get() })
        if (view)
            view->removeFromSuperview();
    _contentView = nullptr;
    initFromInterfaceFile();
    return true;
}

void CXCollectionViewCell::initFromInterfaceFile()
{
    // The first subview is taken as the content view. This relies on initWithCoder having removed
    // the cell's own two views, or one of those could be taken instead of the archived one.
    if (!subviews().empty()) {
        _contentView = subviews().front();
    } else {
        _contentView = UIView::make(bounds());
        _contentView->setAutoresizingMask(kFlexibleSize);
        addSubview(_contentView);
    }
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = UIView::make(bounds());
    _backgroundView->setAutoresizingMask(kFlexibleSize);
    insertSubviewBelowSubview(_backgroundView, _contentView.get());
    _menuGesture = UILongPressGestureRecognizer::make();
    _menuGesture->addTarget(
        std::static_pointer_cast<CXCollectionViewCell>(sharedView()), &CXCollectionViewCell::menuGesture);
}

void CXCollectionViewCell::prepareForReuse()
{
    setLayoutAttributes(nullptr);
    // Going through the setters clears more than the flags: the selected background goes to alpha
    // 0 and the highlighted subviews return to normal.
    setSelected(false);
    setHighlighted(false);
    setAccessibilityTraits(UIAccessibilityTraitNone);
}

void CXCollectionViewCell::setSelected(bool selected)
{
    _collectionCellFlags.selected = selected;
    // Replaces the whole set of traits, so others given to the cell earlier do not outlast a
    // change of selection.
    setAccessibilityTraits(selected ? UIAccessibilityTraitSelected : UIAccessibilityTraitNone);
    updateBackgroundView(selected);
}

void CXCollectionViewCell::setHighlighted(bool highlighted)
{
    _collectionCellFlags.highlighted = highlighted;
    updateBackgroundView(highlighted);
}

void CXCollectionViewCell::updateBackgroundView(bool highlight)
{
    if (_selectedBackgroundView)
        _selectedBackgroundView->setAlpha(highlight ? 1.0 : 0.0);
    if (_contentView)
        setHighlightedForViews(highlight, _contentView->subviews());
}

void CXCollectionViewCell::setHighlightedForViews(
    bool highlighted, const std::vector<std::shared_ptr<UIView>>& views)
{
    for (auto& view : views) {
        // A skipped view is skipped with all its subviews. Plain views have user interaction on by
        // default, so a label inside one is not reached, while labels and image views have it off
        // by default and pass.
        if (view->isUserInteractionEnabled() || dynamic_cast<UIControl*>(view.get()))
            continue;
        // The views that can show a highlight.
        if (auto label = dynamic_cast<UILabel*>(view.get()))
            label->setHighlighted(highlighted);
        else if (auto image = dynamic_cast<UIImageView*>(view.get()))
            image->setHighlighted(highlighted);
        else if (auto cell = dynamic_cast<CXCollectionViewCell*>(view.get()))
            cell->setHighlighted(highlighted);
        else
            continue;
        // Goes deeper only below a view that took the highlight itself; the other kinds have
        // already left through continue.
        setHighlightedForViews(highlighted, view->subviews());
    }
}

void CXCollectionViewCell::setBackgroundView(std::shared_ptr<UIView> view)
{
    if (view == _backgroundView)
        return;
    if (_backgroundView)
        _backgroundView->removeFromSuperview();
    _backgroundView = std::move(view);
    if (!_backgroundView)
        return;
    _backgroundView->setFrame(bounds());
    _backgroundView->setAutoresizingMask(kFlexibleSize);
    // Index 0 puts the new background behind everything, including a selected background that is
    // already there.
    insertSubviewAtIndex(_backgroundView, 0);
}

void CXCollectionViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view)
{
    if (view == _selectedBackgroundView)
        return;
    if (_selectedBackgroundView)
        _selectedBackgroundView->removeFromSuperview();
    _selectedBackgroundView = std::move(view);
    if (!_selectedBackgroundView)
        return;
    _selectedBackgroundView->setFrame(bounds());
    _selectedBackgroundView->setAutoresizingMask(kFlexibleSize);
    // A view given to an already selected cell shows at once; otherwise it waits, transparent, for
    // updateBackgroundView.
    _selectedBackgroundView->setAlpha(isSelected() ? 1.0 : 0.0);
    // Placing it above the background needs that view to be a subview of this cell. Otherwise the
    // back of the cell is used, which still keeps it behind the content.
    if (_backgroundView && _backgroundView->superview().get() == this)
        insertSubviewAboveSubview(_selectedBackgroundView, _backgroundView.get());
    else
        insertSubviewAtIndex(_selectedBackgroundView, 0);
}

void CXCollectionViewCell::menuGesture(UILongPressGestureRecognizer*)
{
    NSLog("Not yet implemented: %@", "menuGesture:");
}

void CXCollectionViewCell::performSelectionSegue()
{
    // Passes an owning pointer to the cell as the sender; without a template the call does
    // nothing.
    if (_selectionSegueTemplate)
        _selectionSegueTemplate->perform(shared_from_this());
}
