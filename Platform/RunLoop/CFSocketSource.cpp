#include "Platform/RunLoop/CFSocketSource.h"

#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// The one epoll thread. Sources are kept by weak reference under their descriptor, so a
// report for a source that went away is dropped.
class Watcher {
public:
    static Watcher& shared()
    {
        static Watcher* watcher = new Watcher; // never destroyed: threads may report at exit
        return *watcher;
    }

    void arm(const std::shared_ptr<CFSocketSource>& source, int readiness, bool registered)
    {
        {
            std::lock_guard lock(_mutex);
            _sources[source->fd()] = source;
        }
        epoll_event event {};
        event.events = EPOLLONESHOT | ((readiness & CFSocketReadable) ? EPOLLIN | EPOLLRDHUP : 0u)
            | ((readiness & CFSocketWritable) ? EPOLLOUT : 0u);
        event.data.fd = source->fd();
        if (!registered || ::epoll_ctl(_epoll, EPOLL_CTL_MOD, source->fd(), &event) != 0)
            ::epoll_ctl(_epoll, EPOLL_CTL_ADD, source->fd(), &event);
    }

    void remove(int fd, CFSocketSource* owner)
    {
        std::lock_guard lock(_mutex);
        auto it = _sources.find(fd);
        if (it != _sources.end()) {
            auto current = it->second.lock();
            if (current && current.get() != owner)
                return; // the descriptor was reused by a newer source
            _sources.erase(it);
        }
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
    }

private:
    Watcher()
    {
        _epoll = ::epoll_create1(EPOLL_CLOEXEC);
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        epoll_event events[64];
        for (;;) {
            int n = ::epoll_wait(_epoll, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<CFSocketSource> source;
                {
                    std::lock_guard lock(_mutex);
                    auto it = _sources.find(events[i].data.fd);
                    if (it != _sources.end())
                        source = it->second.lock();
                }
                if (!source)
                    continue;
                int readiness = 0;
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                    readiness |= CFSocketReadable;
                if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                    readiness |= CFSocketWritable;
                source->ready(readiness);
            }
        }
    }

    int _epoll { -1 };
    std::mutex _mutex;
    std::unordered_map<int, std::weak_ptr<CFSocketSource>> _sources;
};

} // namespace

std::shared_ptr<CFSocketSource> CFSocketSource::make(int fd, std::function<void(int)> block)
{
    auto source = std::make_shared<CFSocketSource>(Private {}, fd, std::move(block));
    std::weak_ptr<CFSocketSource> weak = source;
    source->_source = CFRunLoopSource::make([weak] {
        auto self = weak.lock();
        if (!self || !self->_valid)
            return;
        int readiness = self->_pending.exchange(0);
        self->_block(readiness);
    });
    return source;
}

CFSocketSource::CFSocketSource(Private, int fd, std::function<void(int)> block) : _fd(fd), _block(std::move(block)) { }

CFSocketSource::~CFSocketSource()
{
    if (_registered)
        Watcher::shared().remove(_fd, this);
}

void CFSocketSource::arm(int readiness)
{
    if (!_valid || readiness == 0)
        return;
    // A socket already ready (a kept connection is writable at once, a reply may be in already)
    // is reported to the run loop from here: through the watcher thread the report cost its
    // wake-up and a hand-over more. Only while the watcher holds no earlier arm, whose report
    // would come as well.
    if (!_watched.load()) {
        pollfd probe {};
        probe.fd = _fd;
        probe.events = short(((readiness & CFSocketReadable) ? POLLIN | POLLRDHUP : 0) | ((readiness & CFSocketWritable) ? POLLOUT : 0));
        if (::poll(&probe, 1, 0) == 1 && !(probe.revents & POLLNVAL)) {
            int ready = 0;
            if (probe.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))
                ready |= CFSocketReadable;
            if (probe.revents & (POLLOUT | POLLHUP | POLLERR))
                ready |= CFSocketWritable;
            if (ready) {
                _pending |= ready;
                _source->signal();
                return;
            }
        }
    }
    _watched = true;
    Watcher::shared().arm(std::static_pointer_cast<CFSocketSource>(shared_from_this()), readiness, _registered.exchange(true));
}

void CFSocketSource::signalNow()
{
    if (_valid)
        _source->signal();
}

void CFSocketSource::ready(int readiness)
{
    // The one-shot arm has fired.
    _watched = false;
    _pending |= readiness;
    _source->signal();
}

void CFSocketSource::addToRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode)
{
    loop->addSource(_source, mode);
}

void CFSocketSource::removeFromRunLoop(const std::shared_ptr<NSRunLoop>& loop, const std::string& mode)
{
    loop->removeSource(_source, mode);
}

void CFSocketSource::invalidate()
{
    if (!_valid.exchange(false))
        return;
    if (_registered.exchange(false))
        Watcher::shared().remove(_fd, this);
    _source->invalidate();
}
