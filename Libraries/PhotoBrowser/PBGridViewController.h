// PBGridViewController: the browser's grid of square thumbnails on the collection view engine,
// one PBGridCell per photo, from the browser's thumbnail photos. Choosing a cell makes its photo
// current and slides the grid away. The browser owns the grid (the back reference is weak).
// Main thread only; progress reaches cells on the download's thread and is applied on the main
// queue after checking there that the photo is still the cell's.
#pragma once

#include "Libraries/CollectionView/CXCollectionViewCell.h"
#include "Libraries/CollectionView/CXCollectionViewController.h"
#include "Libraries/PhotoBrowser/PBPhoto.h"

#include <optional>

class PBPhotoBrowser;
class PBGridViewController;
class PBCircularProgressView;
class UIButton;
class UIImageView;

// One cell object serves different photos in turn as the grid scrolls, so whatever it shows or
// remembers for one photo has to be replaced or cleared before the next one is set.
class PBGridCell : public CXCollectionViewCell {
public:
    static std::shared_ptr<PBGridCell> make(CGRect frame = CGRectZero);
    ~PBGridCell() override;

    void setPhoto(std::shared_ptr<PBPhotoProtocol> photo);
    const std::shared_ptr<PBPhotoProtocol>& photo() const { return _photo; }
    void displayImage();
    void showLoadingIndicator();
    void hideLoadingIndicator();
    void showImageFailure();
    void hideImageFailure();
    // The notification's object is a PBPhotoProgress that wraps the photo, so the comparison with
    // the cell's own photo goes through its photo() member. In PBPhoto only web downloads of known
    // length post it; 50 of 200 bytes arrives as 0.25.
    void setProgressFromNotification(const NSNotification& notification);
    // Here the object is the photo itself. PBPhoto posts this after failed loads too, so only the
    // photo's underlying image tells a picture from a failure.
    void handlePBPhotoLoadingDidEndNotification(const NSNotification& notification);
    void selectionButtonPressed();
    bool selectionMode() const { return _selectionMode; }
    // Only stores the flag. No subview is touched here, so calling it on a visible cell does not
    // by itself change what is drawn.
    void setSelectionMode(bool mode) { _selectionMode = mode; }
    bool isPhotoSelected() const { return _isSelected; }
    void setIsSelected(bool selected);
    size_t index() const { return _index; }
    // Zero is both the default and a valid position, so an index that was never set cannot be told
    // from the first photo's.
    void setIndex(size_t index) { _index = index; }
    void setGridController(const std::shared_ptr<PBGridViewController>& controller);

    // These accessors return references to the cell's own pointers. Copy the pointer to keep a
    // view beyond the life of the cell.
    const std::shared_ptr<UIImageView>& imageView() const { return _imageView; }
    const std::shared_ptr<PBCircularProgressView>& loadingIndicator() const { return _loadingIndicator; }
    const std::shared_ptr<UIImageView>& loadingError() const { return _loadingError; }
    const std::shared_ptr<UIButton>& selectedButton() const { return _selectedButton; }

    void layoutSubviews() override;
    void prepareForReuse() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

protected:
    PBGridCell() = default;
    // Setup runs here and not in the constructor, because virtual calls do not reach an override
    // and shared_from_this does not work while the object is still being constructed.
    void initWithFrame(CGRect frame) override;

private:
    std::shared_ptr<UIImageView> _imageView;
    std::shared_ptr<UIImageView> _loadingError;
    std::shared_ptr<PBCircularProgressView> _loadingIndicator;
    std::shared_ptr<UIButton> _selectedButton;
    bool _selectionMode { false };
    bool _isSelected { false };
    // Weak, so a cell never keeps the grid alive. Lock it at each use and expect null once the
    // grid is gone.
    std::weak_ptr<PBGridViewController> _gridController;
    size_t _index { 0 };
    std::shared_ptr<PBPhotoProtocol> _photo;
    // Two observers are held because the two notifications carry different objects: the end of a
    // load carries the photo, progress carries a wrapper around it.
    std::shared_ptr<Object> _progressObserver;
    std::shared_ptr<Object> _endObserver;
};

class PBGridViewController : public CXCollectionViewController {
public:
    static std::shared_ptr<PBGridViewController> make();

    // Returns null once the browser has been destroyed, so hold the result in a local and test it
    // before use.
    std::shared_ptr<PBPhotoBrowser> browser() const { return _browser.lock(); }
    void setBrowser(const std::shared_ptr<PBPhotoBrowser>& browser) { _browser = browser; }
    bool selectionMode() const { return _selectionMode; }
    // Sets the grid's flag alone. Cells have a flag of their own, which this call does not change.
    void setSelectionMode(bool mode) { _selectionMode = mode; }
    std::optional<CGPoint> initialContentOffset() const { return _initialContentOffset; }
    void setInitialContentOffset(std::optional<CGPoint> offset) { _initialContentOffset = offset; }

    CGFloat getColumns() const;
    CGFloat getMargin() const;
    CGFloat getGutter() const;
    void performLayout();

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation to, double duration) override;

    long collectionViewNumberOfItemsInSection(CXCollectionView* collectionView, long section) override;
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(CXCollectionView* collectionView, NSIndexPath indexPath) override;
    void collectionViewDidSelectItemAtIndexPath(CXCollectionView* collectionView, NSIndexPath indexPath) override;
    // The cell arrives as the base type, so reaching its photo takes a cast to PBGridCell.
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(
        CXCollectionView* collectionView, CXCollectionViewCell* cell, NSIndexPath indexPath) override;
    std::optional<CGSize> collectionViewLayoutSizeForItemAtIndexPath(
        CXCollectionView* collectionView, CXCollectionViewLayout* layout, NSIndexPath indexPath) override;
    std::optional<CGFloat> collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(
        CXCollectionView* collectionView, CXCollectionViewLayout* layout, long section) override;
    std::optional<CGFloat> collectionViewLayoutMinimumLineSpacingForSectionAtIndex(
        CXCollectionView* collectionView, CXCollectionViewLayout* layout, long section) override;
    std::optional<UIEdgeInsets> collectionViewLayoutInsetForSectionAtIndex(
        CXCollectionView* collectionView, CXCollectionViewLayout* layout, long section) override;

protected:
    PBGridViewController() = default;
    void init();

private:
    bool isPortrait() const;

    // The column counts are CGFloat like the margins and gutters, so dividing a width by them does
    // not truncate.
    CGFloat _margin { 0 }, _gutter { 1 }, _marginL { 0 }, _gutterL { 2 }, _columns { 3 }, _columnsL { 5 };
    bool _selectionMode { false };
    std::weak_ptr<PBPhotoBrowser> _browser;
    // Empty means no offset was given, which differs from a stored (0, 0), itself a valid scroll
    // position.
    std::optional<CGPoint> _initialContentOffset;
};
