/*
 * Runs a fetch request on a context, splits the objects into sections and keeps both current. The
 * first successful performFetch registers a change listener; from then on a notice from the
 * context leads to contextChanged, which fetches again if needed between its two delegate calls.
 * The list and the sections hold the same object pointers and are rebuilt together. The destructor
 * removes the listener.
 */
#include "Platform/CoreData/NSFetchedResultsController.h"

#include <atomic>

namespace {
// Relaxed order is enough, as the count only hands out distinct numbers and no other data is
// published through it.
std::atomic<uint64_t> fetches { 0 };
}

uint64_t NSFetchedResultsController::latestFetchNumber() { return fetches.load(std::memory_order_relaxed); }

std::shared_ptr<NSFetchedResultsController> NSFetchedResultsController::make(std::shared_ptr<NSFetchRequest> fetchRequest,
    std::shared_ptr<NSManagedObjectContext> context, std::string sectionNameKeyPath, std::string cacheName)
{
    auto controller = std::shared_ptr<NSFetchedResultsController>(new NSFetchedResultsController());
    controller->_fetchRequest = std::move(fetchRequest);
    controller->_context = std::move(context);
    controller->_sectionNameKeyPath = std::move(sectionNameKeyPath);
    controller->_cacheName = std::move(cacheName);
    return controller;
}

NSFetchedResultsController::~NSFetchedResultsController()
{
    if (_listening && _context)
        _context->removeChangeListener(this);
}

Result<void> NSFetchedResultsController::performFetch()
{
    if (!_fetchRequest || !_context)
        return Error::make(NSCocoaErrorDomain, 134060, "A fetched-results controller needs a request and a context");
    // Taken before the fetch: a change while it runs leaves the stamp behind, never ahead.
    uint64_t stamp = _context->changeStamp();
    auto objects = _context->executeFetchRequest(*_fetchRequest);
    if (!objects) {
        // Without a stamp the next notice is sure to fetch again. The objects, sections and fetch
        // number of the last good fetch stay in place.
        _fetchedStamp.reset();
        return objects.error();
    }
    _fetchedStamp = stamp;
    _fetchedObjects = std::move(*objects);
    // fetch_add returns the count before the addition, so the first fetch of the process gets
    // number 1.
    _fetchNumber = fetches.fetch_add(1, std::memory_order_relaxed) + 1;
    _sections.clear();
    if (_sectionNameKeyPath.empty()) {
        // Without a key path there is one section even when nothing was fetched; with one, an
        // empty result gives no sections.
        _sections.push_back({ "", _fetchedObjects });
    } else {
        // Sections in the order their first object comes.
        for (auto& object : _fetchedObjects) {
            std::string name = object->valueForKey(_sectionNameKeyPath).stringValue();
            // Objects of one section need not be neighbours: the names A, B, A give section A with
            // two objects and B with one.
            auto it = std::find_if(_sections.begin(), _sections.end(), [&](auto& s) { return s.name == name; });
            if (it == _sections.end())
                _sections.push_back({ name, { object } });
            else
                it->objects.push_back(object);
        }
    }
    if (!_listening) {
        _listening = true;
        // The block holds a weak pointer so that it does not itself keep the controller alive.
        auto weakSelf = std::weak_ptr<NSFetchedResultsController>(
            std::static_pointer_cast<NSFetchedResultsController>(shared_from_this()));
        _context->addChangeListener(shared_from_this(), [weakSelf] {
            if (auto self = weakSelf.lock())
                self->contextChanged();
        });
    }
    return {};
}

void NSFetchedResultsController::contextChanged()
{
    // Locked once for both calls, so the delegate told of the start is also told of the end, even
    // if setDelegate runs in between.
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->controllerWillChangeContent(*this);
    // A notice of a change this controller's last fetch already saw (typically a save made
    // just before the screen fetched) would fetch the same objects again.
    if (!_fetchedStamp || *_fetchedStamp != _context->changeStamp())
        (void)performFetch();
    // Called even when the fetch was skipped or failed, so the two calls stay paired; the objects
    // are then the earlier ones.
    if (delegate)
        delegate->controllerDidChangeContent(*this);
}

std::shared_ptr<NSManagedObject> NSFetchedResultsController::objectAtIndexPath(size_t section, size_t row) const
{
    if (section >= _sections.size() || row >= _sections[section].objects.size())
        return nullptr;
    return _sections[section].objects[row];
}
