// WriteHold: the thread that changes a context (its own save, or a child's save pushed into it)
// or writes a file now. Reads never take it. A thread that must not wait for such a change (the
// main thread) looks here instead of at the locks, which readers hold too, and leaves a wake for
// the moment the holder lets go rather than looking again and again.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WriteHold {
public:
    // Taken by the calling thread, holding the lock of what it changes (so no other thread holds
    // it meanwhile), until its letGo; the holder's nested takes pass.
    void take()
    {
        std::lock_guard guard(_lock);
        auto self = std::this_thread::get_id();
        if (_holder != self) {
            _holder = self;
            _depth = 0;
        }
        ++_depth;
    }
    // The holder's last letGo wakes those put off (on this thread, with no lock held).
    void letGo()
    {
        std::vector<std::function<void()>> wakes;
        {
            std::lock_guard guard(_lock);
            if (_holder != std::this_thread::get_id() || --_depth > 0)
                return;
            _holder = std::thread::id();
            wakes.swap(_wakes);
        }
        for (auto& wake : wakes)
            wake();
    }
    bool heldByAnotherThread() const
    {
        std::lock_guard guard(_lock);
        return _holder != std::thread::id() && _holder != std::this_thread::get_id();
    }
    // When another thread holds it now, keeps `wake` for the moment nobody does (true); else
    // keeps nothing (false), and the caller may go on at once.
    bool wakeWhenLetGo(std::function<void()> wake)
    {
        std::lock_guard guard(_lock);
        if (_holder == std::thread::id() || _holder == std::this_thread::get_id())
            return false;
        _wakes.push_back(std::move(wake));
        return true;
    }

    class Scope {
    public:
        explicit Scope(WriteHold& hold)
            : _hold(&hold)
        {
            hold.take();
        }
        ~Scope() { end(); }
        void end()
        {
            if (_hold)
                _hold->letGo();
            _hold = nullptr;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        WriteHold* _hold;
    };

private:
    mutable std::mutex _lock;
    std::thread::id _holder;
    size_t _depth { 0 };
    std::vector<std::function<void()>> _wakes;
};
