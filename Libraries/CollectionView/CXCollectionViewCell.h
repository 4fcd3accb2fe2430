// CXCollectionViewCell: the reusable view for items. Clients add their subviews to contentView;
// the background view lies below it and the selected background view shows while the cell is
// selected or highlighted. Highlighting passes to the content's non-interactive views that can
// show it (labels, image views), never to controls. Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionReusableView.h"

class UILongPressGestureRecognizer;

// What a storyboard connects as the cell's selection segue: performed when the cell is selected.
class CXCollectionViewCellSegueTemplate {
public:
    virtual ~CXCollectionViewCellSegueTemplate() = default;
    virtual void perform(const std::shared_ptr<Object>& sender) = 0;
};

class CXCollectionViewCell : public CXCollectionReusableView {
public:
    static std::shared_ptr<CXCollectionViewCell> make(CGRect frame = CGRectZero);

    const std::shared_ptr<UIView>& contentView() const { return _contentView; }
    const std::shared_ptr<UIView>& backgroundView() const { return _backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& selectedBackgroundView() const { return _selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<UIView> view);

    bool isSelected() const { return _collectionCellFlags.selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return _collectionCellFlags.highlighted; }
    virtual void setHighlighted(bool highlighted);

    // Clears attributes, selected and highlighted, without the base's preparation.
    void prepareForReuse() override;
    void performSelectionSegue();
    void setSelectionSegueTemplate(std::shared_ptr<CXCollectionViewCellSegueTemplate> segue)
    {
        _selectionSegueTemplate = std::move(segue);
    }
    // Menus are not supported: logs "Not yet implemented".
    void menuGesture(UILongPressGestureRecognizer* recognizer);
    // Sets the highlight of each non-interactive, highlightable view that is not a control, and of
    // its subviews in turn; a view that fails is skipped with its subtree.
    void setHighlightedForViews(bool highlighted, const std::vector<std::shared_ptr<UIView>>& views);

    // From an archive: the reusable view's keys, then the content and background views.
    bool initWithCoder(NSCoder& coder) override;

    // Builds a cell from an interface file's decoded views: the first subview (if any) becomes the
    // content view and a background view goes below it.
    void initFromInterfaceFile();

protected:
    CXCollectionViewCell() = default;
    void initWithFrame(CGRect frame) override;

private:
    void updateBackgroundView(bool highlight);

    std::shared_ptr<UIView> _contentView;
    std::shared_ptr<UIView> _backgroundView;
    std::shared_ptr<UIView> _selectedBackgroundView;
    std::shared_ptr<UILongPressGestureRecognizer> _menuGesture;
    std::shared_ptr<CXCollectionViewCellSegueTemplate> _selectionSegueTemplate;
    [[maybe_unused]] std::shared_ptr<Object> _highlightingSupport;
    struct {
        unsigned selected : 1;
        unsigned highlighted : 1;
        unsigned showingMenu : 1;
        unsigned clearSelectionWhenMenuDisappears : 1;
        unsigned waitingForSelectionAnimationHalfwayPoint : 1;
    } _collectionCellFlags {};
};
