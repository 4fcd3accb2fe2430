// Registration of view classes and nibs, dequeuing and the reuse queues.
#include "Libraries/CollectionView/CXCollectionView.h"

#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UINib.h"

namespace {

// Stores the classes and nibs that can build views and hands views out by identifier. A dequeue
// takes the last view of the matching queue when there is one, and otherwise builds one from the
// nib or, failing that, from the class factory. Views return through the reuse methods, which
// strip them and push them onto the queue the dequeue will look in. Cells are filed by identifier,
// supplementary views by kind and identifier, decoration views by kind, and both directions must
// form the same key or a recycled view is not found again.
std::string combinedKey(const std::string& kind, const std::string& identifier)
{
    // Kind "header" with identifier "title" gives "header/title". Registration, dequeue and reuse
    // of supplementary views all build their key here, which keeps the tables and the queues in
    // step.
    return stringWithFormat("%@/%@", kind, identifier);
}

// The platform's own class names stand for the engine's classes.
CXReusableViewClass substituted(const CXReusableViewClass& viewClass, bool cell)
{
    // Each name is replaced only for its own category, so the cell name registered for a
    // supplementary view passes through unchanged.
    if (cell && viewClass.name == "UICollectionViewCell")
        return CXViewClass<CXCollectionViewCell>("CXCollectionViewCell");
    if (!cell && viewClass.name == "UICollectionReusableView")
        return CXViewClass<CXCollectionReusableView>("CXCollectionReusableView");
    // An empty class also comes through as it is; the dequeues recognise it by its missing
    // factory.
    return viewClass;
}

} // namespace

void CXCollectionView::registerClassForCellWithReuseIdentifier(
    CXReusableViewClass viewClass, const std::string& identifier)
{
    // A second registration replaces the first. A non-null nib under the same identifier wins over
    // the class, since the dequeue looks at nibs first.
    _cellClassDict[identifier] = std::move(viewClass);
}

void CXCollectionView::registerClassForSupplementaryViewOfKindWithReuseIdentifier(
    CXReusableViewClass viewClass, const std::string& kind, const std::string& identifier)
{
    _supplementaryViewClassDict[combinedKey(kind, identifier)] = std::move(viewClass);
}

void CXCollectionView::registerNibForCellWithReuseIdentifier(
    std::shared_ptr<UINib> nib, const std::string& identifier)
{
    // A null nib may be stored: the dequeue tests the pointer as well as the entry and then falls
    // back to the class, so registering null switches the nib off.
    _cellNibDict[identifier] = std::move(nib);
}

void CXCollectionView::registerNibForSupplementaryViewOfKindWithReuseIdentifier(
    std::shared_ptr<UINib> nib, const std::string& kind, const std::string& identifier)
{
    _supplementaryViewNibDict[combinedKey(kind, identifier)] = std::move(nib);
}

// Returns a view of the wanted type or throws, so callers need no null check. Linking the view to
// the collection view and naming its identifier is left to the caller.
std::shared_ptr<CXCollectionReusableView> CXCollectionView::makeFromNib(const std::shared_ptr<UINib>& nib,
    const std::shared_ptr<Object>& external, const std::string& key, bool cell)
{
    // The external objects travel as the options (the UI kit hands them to the builder).
    std::shared_ptr<Object> options = external;
    auto objects = nib->instantiateWithOwner(shared_from_this(), options.get());
    std::shared_ptr<CXCollectionReusableView> view
        = objects.empty() ? nullptr : std::dynamic_pointer_cast<CXCollectionReusableView>(objects.front());
    // The cell dequeue ends in an unchecked static cast, so a reusable view that is not a cell
    // must be turned away here.
    if (cell && view && !std::dynamic_pointer_cast<CXCollectionViewCell>(view))
        view = nullptr;
    if (!view)
        throw NSException(NSInvalidArgumentException,
            stringWithFormat("CXCollectionView: the nib registered for %@ does not give a reusable view as "
                             "its first top-level object",
                key));
    // Counted after the checks, so a nib that is refused does not add to the number of views made.
    ++_viewsCreated;
    return view;
}

std::shared_ptr<CXCollectionViewCell> CXCollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& identifier, NSIndexPath indexPath)
{
    auto queue = _cellReuseQueues.find(identifier);
    bool queued = queue != _cellReuseQueues.end() && !queue->second.empty();
    // Looked up before a view is chosen because both ways need it: the factory takes its frame and
    // the final step applies it. Without a layout it is null and the factory gets a zero
    // rectangle.
    auto attributes = _layout ? _layout->layoutAttributesForItemAtIndexPath(indexPath) : nullptr;
    std::shared_ptr<CXCollectionReusableView> view;
    if (queued) {
        // Last in, first out: the cell recycled most recently is the first to go out again.
        view = queue->second.back();
        queue->second.pop_back();
    } else {
        auto nib = _cellNibDict.find(identifier);
        if (nib != _cellNibDict.end() && nib->second) {
            auto external = _ext->nibCellsExternalObjects().find(identifier);
            view = makeFromNib(nib->second,
                external == _ext->nibCellsExternalObjects().end() ? nullptr : external->second, identifier,
                true);
        } else {
            auto registered = _cellClassDict.find(identifier);
            CXReusableViewClass viewClass = registered == _cellClassDict.end()
                ? CXReusableViewClass {}
                : substituted(registered->second, true);
            if (!viewClass.factory)
                throw NSException(NSInvalidArgumentException,
                    stringWithFormat("Class not registered for identifier %@", identifier));
            view = viewClass.factory(attributes ? attributes->frame() : CGRectZero);
            // A factory that returns null fails this test too, because casting a null pointer
            // gives null.
            if (!std::dynamic_pointer_cast<CXCollectionViewCell>(view))
                throw NSException(NSInvalidArgumentException,
                    stringWithFormat("Class not registered for identifier %@", identifier));
            ++_viewsCreated;
        }
        // Done for new cells only. A cell from the queue was given both when it was made, and its
        // identifier is what brought it to this queue.
        view->setCollectionView(self());
        view->setReuseIdentifier(identifier);
    }
    view->applyLayoutAttributes(attributes);
    return std::static_pointer_cast<CXCollectionViewCell>(view);
}

// Unlike the cell and decoration dequeues, no attributes are applied here; the caller has to do
// that. The result can also be null, when the layout has no attributes for the element or the
// factory makes nothing.
std::shared_ptr<CXCollectionReusableView> CXCollectionView::dequeueReusableSupplementaryViewOfKind(
    const std::string& kind, const std::string& identifier, NSIndexPath indexPath)
{
    std::string key = combinedKey(kind, identifier);
    auto queue = _supplementaryViewReuseQueues.find(key);
    // A queued view goes out before the layout is asked, so the null return for missing attributes
    // concerns class-built views only.
    if (queue != _supplementaryViewReuseQueues.end() && !queue->second.empty()) {
        auto view = queue->second.back();
        queue->second.pop_back();
        return view;
    }
    std::shared_ptr<CXCollectionReusableView> view;
    auto nib = _supplementaryViewNibDict.find(key);
    if (nib != _supplementaryViewNibDict.end() && nib->second) {
        auto external = _ext->supplementaryViewsExternalObjects().find(key);
        view = makeFromNib(nib->second,
            external == _ext->supplementaryViewsExternalObjects().end() ? nullptr : external->second, key,
            false);
    } else {
        auto registered = _supplementaryViewClassDict.find(key);
        CXReusableViewClass viewClass = registered == _supplementaryViewClassDict.end()
            ? CXReusableViewClass {}
            : substituted(registered->second, false);
        if (!viewClass.factory)
            throw NSException(NSInvalidArgumentException,
                stringWithFormat("Class not registered for kind/identifier %@", key));
        if (_layout) {
            auto attributes = _layout->layoutAttributesForSupplementaryViewOfKind(kind, indexPath);
            if (!attributes)
                return nullptr;
            view = viewClass.factory(attributes->frame());
        } else {
            view = viewClass.factory(CGRectZero);
        }
        if (!view)
            return nullptr;
        ++_viewsCreated;
    }
    view->setCollectionView(self());
    // The plain identifier is stored, not the combined key; reuseSupplementaryView joins it with
    // the kind again when the view comes back.
    view->setReuseIdentifier(identifier);
    return view;
}

std::shared_ptr<CXCollectionReusableView> CXCollectionView::dequeueReusableOrCreateDecorationViewOfKind(
    const std::string& kind, NSIndexPath indexPath)
{
    auto queue = _decorationViewReuseQueues.find(kind);
    bool queued = queue != _decorationViewReuseQueues.end() && !queue->second.empty();
    auto attributes = _layout ? _layout->layoutAttributesForDecorationViewOfKind(kind, indexPath) : nullptr;
    std::shared_ptr<CXCollectionReusableView> view;
    if (queued) {
        view = queue->second.back();
        queue->second.pop_back();
    } else {
        // Decoration views are registered with the layout, not with the collection view, so with
        // an empty queue and no layout there is nowhere to look up a class or nib.
        if (!_layout)
            throw NSException(
                NSInvalidArgumentException, stringWithFormat("Class not registered for identifier %@", kind));
        auto& nibs = _layout->decorationViewNibDict();
        auto nib = nibs.find(kind);
        if (nib != nibs.end() && nib->second) {
            auto& tables = _layout->decorationViewExternalObjectsTables();
            auto external = tables.find(kind);
            view = makeFromNib(
                nib->second, external == tables.end() ? nullptr : external->second, kind, false);
        } else {
            auto& classes = _layout->decorationViewClassDict();
            auto registered = classes.find(kind);
            CXReusableViewClass viewClass = registered == classes.end()
                ? CXReusableViewClass {}
                : substituted(registered->second, false);
            if (!viewClass.factory)
                throw NSException(NSInvalidArgumentException,
                    stringWithFormat("Class not registered for identifier %@", kind));
            view = viewClass.factory(attributes ? attributes->frame() : CGRectZero);
            if (!view)
                throw NSException(NSInvalidArgumentException,
                    stringWithFormat("Class not registered for identifier %@", kind));
            ++_viewsCreated;
        }
        view->setCollectionView(self());
        // The kind serves as the identifier, since reuseDecorationView files the view under its
        // identifier and this method searches by kind.
        view->setReuseIdentifier(kind);
    }
    view->applyLayoutAttributes(attributes);
    return view;
}

void CXCollectionView::queueReusableView(
    const std::shared_ptr<CXCollectionReusableView>& view, ReuseQueues& queues, const std::string& key)
{
    // Leaving the superview may drop another owner, and both the view and the key can be
    // references to storage that goes with it. The local copy keeps the view alive until the queue
    // holds it.
    auto keep = view;
    view->removeFromSuperview();
    view->prepareForReuse();
    queues[key].push_back(view);
}

void CXCollectionView::reuseCell(const std::shared_ptr<CXCollectionReusableView>& cell)
{
    queueReusableView(cell, _cellReuseQueues, cell->reuseIdentifier());
}

void CXCollectionView::reuseSupplementaryView(const std::shared_ptr<CXCollectionReusableView>& view)
{
    // Read before queueing, because prepareForReuse clears the attributes and the kind would be
    // lost with them.
    std::string kind
        = view->layoutAttributes() ? view->layoutAttributes()->elementKind().value_or("") : std::string();
    queueReusableView(view, _supplementaryViewReuseQueues, combinedKey(kind, view->reuseIdentifier()));
}

void CXCollectionView::reuseDecorationView(const std::shared_ptr<CXCollectionReusableView>& view)
{
    queueReusableView(view, _decorationViewReuseQueues, view->reuseIdentifier());
}
