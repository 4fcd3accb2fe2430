/*
 * Keeps a list of observations in registration order and runs those that match a posted
 * notification. Registration appends a shared entry under the lock; a post copies the matching
 * entries under the same lock and calls them after releasing it, so an entry can outlive its place
 * in the list. The removed flag covers that gap: taking an entry off the list sets it, and a post
 * or a queued block checks it before calling. Entries taken off the list are destroyed only once
 * the lock is free.
 */
#include "Platform/Foundation/NSNotificationCenter.h"

#include "Platform/Foundation/NSException.h"

#include <algorithm>
#include <atomic>

namespace {

// What a block observer's addObserverForName returns; only its identity matters.
class NSNotificationObserverToken final : public Object {
public:
    static std::shared_ptr<NSNotificationObserverToken> make()
    {
        return std::shared_ptr<NSNotificationObserverToken>(new NSNotificationObserverToken);
    }

private:
    NSNotificationObserverToken() = default;
};

} // namespace

struct NSNotificationCenter::Observation {
    // Identity used for removal; stays valid as a number after the observer is gone.
    const Object* observerIdentity { nullptr };
    std::weak_ptr<Object> observer;
    // Block observers: the centre owns the token until it is removed.
    std::shared_ptr<Object> token;
    std::string name;
    // Null means no object filter. The weak reference alone could not say so, because an empty one
    // and one whose object is gone both read as expired.
    const Object* objectIdentity { nullptr };
    std::weak_ptr<Object> object;
    std::shared_ptr<BlockQueue> queue;
    NSNotificationBlock block;
    // Set under the centre's lock; read without it by posts that took a snapshot earlier.
    std::atomic<bool> removed { false };

    bool isBlockObserver() const { return token != nullptr; }

    // A dead observation can never fire again: its plain observer was destroyed, or the object it
    // filters on was. A block observer without a filter is never dead and leaves the list only
    // through its token.
    bool isDead() const
    {
        if (!isBlockObserver() && observer.expired())
            return true;
        return objectIdentity && object.expired();
    }

    bool matches(const NSNotification& note) const
    {
        if (!name.empty() && name != note.name)
            return false;
        // Comparing addresses is not enough: a new object may be allocated where the filtered one
        // used to live, so the original must also still be alive. A notification posted without an
        // object fails any object filter.
        if (objectIdentity && (objectIdentity != note.object.get() || object.expired()))
            return false;
        return true;
    }
};

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter()
{
    static const std::shared_ptr<NSNotificationCenter> center = make();
    return center;
}

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::make()
{
    // The constructor is private, which puts it out of reach of std::make_shared.
    return std::shared_ptr<NSNotificationCenter>(new NSNotificationCenter);
}

void NSNotificationCenter::addObserver(const std::shared_ptr<Object>& observer, NSNotificationBlock selector,
    const std::string& name, const std::shared_ptr<Object>& object)
{
    if (!observer || !selector)
        throw NSException(NSInvalidArgumentException, "addObserver needs an observer and a callback");
    auto observation = std::make_shared<Observation>();
    observation->observerIdentity = observer.get();
    observation->observer = observer;
    observation->name = name;
    observation->objectIdentity = object.get();
    observation->object = object;
    observation->block = std::move(selector);
    // Declared before the guard so that it is destroyed after it: locals die in reverse order, and
    // releasing the pruned entries may run code that calls the centre. Swapping these two lines
    // could deadlock.
    std::vector<std::shared_ptr<Observation>> dead;
    std::lock_guard guard(_lock);
    dead = prune();
    _observations.push_back(std::move(observation));
}

std::shared_ptr<Object> NSNotificationCenter::addObserverForName(const std::string& name,
    const std::shared_ptr<Object>& object, std::shared_ptr<BlockQueue> queue, NSNotificationBlock block)
{
    if (!block)
        throw NSException(NSInvalidArgumentException, "addObserverForName needs a block");
    auto token = NSNotificationObserverToken::make();
    auto observation = std::make_shared<Observation>();
    // The token's address takes the place of an observer's, so removeObserver finds block
    // observations by the same comparison.
    observation->observerIdentity = token.get();
    observation->token = token;
    observation->name = name;
    observation->objectIdentity = object.get();
    observation->object = object;
    observation->queue = std::move(queue);
    observation->block = std::move(block);
    std::vector<std::shared_ptr<Observation>> dead;
    std::lock_guard guard(_lock);
    dead = prune();
    _observations.push_back(std::move(observation));
    return token;
}

void NSNotificationCenter::removeObserver(const Object* observer)
{
    if (!observer)
        return;
    std::vector<std::shared_ptr<Observation>> removed;
    {
        std::lock_guard guard(_lock);
        // The stable form keeps the remaining entries in registration order, which is the order in
        // which a post calls them.
        auto split = std::stable_partition(_observations.begin(), _observations.end(),
            [&](const auto& observation) { return observation->observerIdentity != observer; });
        for (auto it = split; it != _observations.end(); ++it) {
            (*it)->removed = true;
            removed.push_back(std::move(*it));
        }
        _observations.erase(split, _observations.end());
    }
    // `removed` goes out of scope here, outside the lock: a token's or a block's destructor may
    // come back into the centre.
}

void NSNotificationCenter::removeObserver(const Object* observer, const std::string& name, const Object* object)
{
    if (!observer)
        return;
    std::vector<std::shared_ptr<Observation>> removed;
    {
        std::lock_guard guard(_lock);
        auto split = std::stable_partition(_observations.begin(), _observations.end(), [&](const auto& observation) {
            // An empty name or null object in the arguments accepts any registration, but a given
            // one must equal what was registered. Removing "A" therefore leaves the observer's
            // entry for the empty name in place, and that entry still receives "A".
            bool hit = observation->observerIdentity == observer && (name.empty() || observation->name == name)
                && (!object || observation->objectIdentity == object);
            return !hit;
        });
        for (auto it = split; it != _observations.end(); ++it) {
            (*it)->removed = true;
            removed.push_back(std::move(*it));
        }
        _observations.erase(split, _observations.end());
    }
}

void NSNotificationCenter::postNotification(const NSNotification& notification)
{
    // A snapshot: an observer added by a callback during this post is not in it and first hears
    // the next post.
    std::vector<std::shared_ptr<Observation>> matching;
    {
        std::lock_guard guard(_lock);
        for (const auto& observation : _observations)
            if (observation->matches(notification))
                matching.push_back(observation);
    }
    // Called without the lock, so that observers may post, add and remove.
    for (const auto& observation : matching) {
        // An earlier callback or another thread may have removed the entry since the snapshot. A
        // removal that comes after this test does not stop the call.
        if (observation->removed)
            continue;
        if (!observation->isBlockObserver()) {
            // Gives null if the observer was destroyed after the snapshot was taken.
            auto observer = observation->observer.lock();
            if (!observer)
                continue;
            observation->block(notification);
            continue;
        }
        if (observation->queue) {
            // The closure owns the observation and a copy of the notification, so both last until
            // the queue has run it. The flag is tested again inside because the token may be
            // removed while the block waits.
            observation->queue->addOperationWithBlock([observation, notification] {
                if (!observation->removed)
                    observation->block(notification);
            });
        } else {
            observation->block(notification);
        }
    }
}

void NSNotificationCenter::postNotificationName(
    const std::string& name, const std::shared_ptr<Object>& object, const Value& userInfo)
{
    postNotification(NSNotification { name, object, userInfo });
}

size_t NSNotificationCenter::observationCount() const
{
    std::lock_guard guard(_lock);
    // Dead entries stay listed until the next registration prunes them, so the list's size could
    // be too high.
    return std::count_if(_observations.begin(), _observations.end(),
        [](const auto& observation) { return !observation->isDead(); });
}

// The caller must hold _lock and must keep the result until after releasing it.
std::vector<std::shared_ptr<NSNotificationCenter::Observation>> NSNotificationCenter::prune()
{
    // Entries of destroyed observers or filter objects can never fire again. They are handed
    // back so that they die outside the lock (a block's captures may call the centre).
    auto split = std::stable_partition(_observations.begin(), _observations.end(),
        [](const auto& observation) { return !observation->isDead(); });
    std::vector<std::shared_ptr<Observation>> dead;
    for (auto it = split; it != _observations.end(); ++it) {
        (*it)->removed = true;
        dead.push_back(std::move(*it));
    }
    _observations.erase(split, _observations.end());
    return dead;
}
