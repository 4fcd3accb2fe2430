/*
 * Ties one collection view to a view controller's life, whether that view comes from an interface
 * file, from the setter or is built here from the stored layout. loadView settles which view is
 * used and fills in a missing delegate and data source; viewDidLoad then puts it into the root
 * view. The accessor may build it earlier, and viewDidLoad still attaches it. Appearance drives
 * the first reload and the clearing of selections.
 */
#include "Libraries/CollectionView/CXCollectionViewController.h"

#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/UIKit/UIScreen.h"

static constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

std::shared_ptr<CXCollectionViewController> CXCollectionViewController::make(
    std::shared_ptr<CXCollectionViewLayout> layout)
{
    auto controller = std::shared_ptr<CXCollectionViewController>(new CXCollectionViewController());
    controller->initWithCollectionViewLayout(std::move(layout));
    return controller;
}

void CXCollectionViewController::initWithCollectionViewLayout(std::shared_ptr<CXCollectionViewLayout> layout)
{
    initWithNibName("");
    _layout = std::move(layout);
    _collectionViewControllerFlags.clearsSelectionOnViewWillAppear = true;
    _collectionViewControllerFlags.appearsFirstTime = true;
}

void CXCollectionViewController::initFromInterfaceFile()
{
    _layout = CXCollectionViewFlowLayout::make();
    _collectionViewControllerFlags.clearsSelectionOnViewWillAppear = true;
    _collectionViewControllerFlags.appearsFirstTime = true;
}

void CXCollectionViewController::adopt(const std::shared_ptr<CXCollectionView>& view)
{
    // Each role is tested by itself, so a view that has its own delegate but no data source keeps
    // the first and gets this controller for the second.
    if (!view->delegate())
        view->setDelegate(selfController());
    if (!view->dataSource())
        view->setDataSource(selfController());
}

void CXCollectionViewController::loadView()
{
    UIViewController::loadView();
    // An interface file whose root view is the collection view: it goes into a plain container.
    if (auto root = std::dynamic_pointer_cast<CXCollectionView>(view())) {
        _collectionView = root;
        // The container takes over the root's bounds; viewDidLoad then sees two different views
        // and adds the collection view inside.
        setView(UIView::make(root->bounds()));
        root->setAutoresizingMask(kFlexibleSize);
    }
    if (_collectionView)
        adopt(_collectionView);
    if (!_collectionView) {
        _collectionView = CXCollectionView::make(view()->bounds(), _layout);
        _collectionView->setDelegate(selfController());
        _collectionView->setDataSource(selfController());
    }
}

void CXCollectionViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto root = view();
    // If a subclass has made the collection view itself the root, adding it here would make it its
    // own subview.
    if (root != _collectionView) {
        root->addSubview(_collectionView);
        _collectionView->setFrame(root->bounds());
        _collectionView->setAutoresizingMask(kFlexibleSize);
    }
}

std::shared_ptr<CXCollectionView> CXCollectionViewController::collectionView()
{
    if (!_collectionView) {
        // The screen's bounds are provisional: a loaded view's bounds replace them just below,
        // otherwise viewDidLoad sets the frame later.
        _collectionView = CXCollectionView::make(UIScreen::mainScreen()->bounds(), _layout);
        _collectionView->setDelegate(selfController());
        _collectionView->setDataSource(selfController());
        if (isViewLoaded() && view() != _collectionView) {
            view()->addSubview(_collectionView);
            _collectionView->setFrame(view()->bounds());
            _collectionView->setAutoresizingMask(kFlexibleSize);
        }
    }
    return _collectionView;
}

void CXCollectionViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    auto view = collectionView();
    if (_collectionViewControllerFlags.appearsFirstTime) {
        view->reloadData();
        // Cleared only after the reload returns, so an exception from it leaves the reload due at
        // the next appearance.
        _collectionViewControllerFlags.appearsFirstTime = false;
    }
    if (_collectionViewControllerFlags.clearsSelectionOnViewWillAppear)
        for (auto& path : view->indexPathsForSelectedItems())
            view->deselectItemAtIndexPath(path, animated);
}

// With zero items no cell is due, so a subclass has to override this as well as the cell method to
// show anything.
long CXCollectionViewController::collectionViewNumberOfItemsInSection(CXCollectionView*, long)
{
    return 0;
}

std::shared_ptr<CXCollectionViewCell> CXCollectionViewController::collectionViewCellForItemAtIndexPath(
    CXCollectionView*, NSIndexPath)
{
    throw NSException(NSInvalidArgumentException,
        "-[" + className()
            + " collectionView:cellForItemAtIndexPath:]: unrecognized selector sent to instance (subclasses "
              "override it)");
}
