// CXCollectionViewController: a view controller that owns one collection view, is its data source
// and delegate unless others are set, reloads it on its first appearance and, unless told not to,
// clears its selection on every appearance. Subclasses override the two data source operations.
// Main thread only.
#pragma once

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Platform/UIKit/UIViewController.h"

class CXCollectionViewController : public UIViewController,
                                   public CXCollectionViewDelegateFlowLayout,
                                   public CXCollectionViewDataSource {
public:
    static std::shared_ptr<CXCollectionViewController> make(
        std::shared_ptr<CXCollectionViewLayout> layout = nullptr);

    // Made on first use (with the main screen's bounds) when the view has not made it.
    std::shared_ptr<CXCollectionView> collectionView();
    void setCollectionView(std::shared_ptr<CXCollectionView> view) { _collectionView = std::move(view); }
    const std::shared_ptr<CXCollectionViewLayout>& layout() const { return _layout; }
    void setLayout(std::shared_ptr<CXCollectionViewLayout> layout) { _layout = std::move(layout); }
    bool clearsSelectionOnViewWillAppear() const
    {
        return _collectionViewControllerFlags.clearsSelectionOnViewWillAppear;
    }
    void setClearsSelectionOnViewWillAppear(bool clears)
    {
        _collectionViewControllerFlags.clearsSelectionOnViewWillAppear = clears;
    }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    long collectionViewNumberOfItemsInSection(CXCollectionView* collectionView, long section) override;
    // Subclasses override it: throws NSException (NSInvalidArgumentException) naming the missing override.
    std::shared_ptr<CXCollectionViewCell> collectionViewCellForItemAtIndexPath(
        CXCollectionView* collectionView, NSIndexPath indexPath) override;

protected:
    CXCollectionViewController() = default;
    // initWithCollectionViewLayout: the layout, clearing selections, first appearance ahead.
    void initWithCollectionViewLayout(std::shared_ptr<CXCollectionViewLayout> layout);
    // The interface-file road: a flow layout with its defaults.
    void initFromInterfaceFile();

private:
    std::shared_ptr<CXCollectionViewController> selfController()
    {
        return std::static_pointer_cast<CXCollectionViewController>(shared_from_this());
    }
    void adopt(const std::shared_ptr<CXCollectionView>& view);

    std::shared_ptr<CXCollectionViewLayout> _layout;
    std::shared_ptr<CXCollectionView> _collectionView;
    struct {
        unsigned clearsSelectionOnViewWillAppear : 1;
        unsigned appearsFirstTime : 1;
    } _collectionViewControllerFlags {};
    [[maybe_unused]] char filler[100] {};
};
