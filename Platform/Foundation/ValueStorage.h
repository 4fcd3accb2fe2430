// SharedVector<T>: the storage of Value's arrays and dictionaries. One heap block holds a
// reference count, the size, the capacity and the elements. Copying shares the block (an atomic
// increment); every non-const member copies a shared block first (copy-on-write), so a copy
// handed to another thread or kept in an envelope costs a reference, never a tree.
// Const members never copy and may run on many threads at once over one shared block. A
// reference into the elements must not outlive a copy of the container that shares the block
// (it would see the copy's later writes): take copies of what you keep.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/single_threaded.h>
#include <utility>

namespace ValueStorage {

struct BlockHeader {
    std::atomic<size_t> refs;
    size_t size;
    size_t capacity;

    // While the process has one thread, plain arithmetic does (as the standard shared pointer
    // does too): nothing can race, and the first thread made is a synchronisation point.
    void retain() noexcept
    {
        if (__libc_single_threaded)
            refs.store(refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            refs.fetch_add(1, std::memory_order_relaxed);
    }
    // True when the caller held the last reference.
    bool releaseLast() noexcept
    {
        // The sole owner skips the read-modify-write: nobody else can reach the block.
        size_t count = refs.load(std::memory_order_acquire);
        if (count == 1)
            return true;
        if (__libc_single_threaded) {
            refs.store(count - 1, std::memory_order_relaxed);
            return false;
        }
        return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
};

template <class T> class SharedVector {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    SharedVector() noexcept = default;
    SharedVector(const SharedVector& other) noexcept : _block(other._block)
    {
        if (_block)
            _block->retain();
    }
    SharedVector(SharedVector&& other) noexcept : _block(std::exchange(other._block, nullptr)) { }
    SharedVector(std::initializer_list<T> items) : SharedVector(items.begin(), items.end()) { }
    template <class It, class = typename std::iterator_traits<It>::iterator_category> SharedVector(It first, It last)
    {
        for (; first != last; ++first)
            emplace_back(*first);
    }
    ~SharedVector() { release(_block); }

    SharedVector& operator=(const SharedVector& other) noexcept
    {
        SharedVector(other).swap(*this);
        return *this;
    }
    SharedVector& operator=(SharedVector&& other) noexcept
    {
        SharedVector(std::move(other)).swap(*this);
        return *this;
    }
    void swap(SharedVector& other) noexcept { std::swap(_block, other._block); }

    size_t size() const noexcept { return _block ? _block->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    size_t capacity() const noexcept { return _block ? _block->capacity : 0; }
    // Whether another container shares this one's elements (for tests and diagnostics).
    bool isShared() const noexcept { return _block && _block->refs.load(std::memory_order_acquire) != 1; }
    bool sharesStorageWith(const SharedVector& other) const noexcept { return _block && _block == other._block; }

    const T* data() const noexcept { return _block ? elements(_block) : nullptr; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    const T* cbegin() const noexcept { return begin(); }
    const T* cend() const noexcept { return end(); }
    const T& operator[](size_t index) const { return data()[index]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[size() - 1]; }
    const T& at(size_t index) const
    {
        if (index >= size())
            throw std::out_of_range("SharedVector::at");
        return data()[index];
    }

    T* data()
    {
        detach();
        return _block ? elements(_block) : nullptr;
    }
    T* begin() { return data(); }
    T* end()
    {
        T* first = data();
        return first + size();
    }
    T& operator[](size_t index) { return data()[index]; }
    T& front() { return data()[0]; }
    T& back() { return data()[size() - 1]; }
    T& at(size_t index)
    {
        if (index >= size())
            throw std::out_of_range("SharedVector::at");
        return data()[index];
    }

    void reserve(size_t count)
    {
        if (count > capacity())
            reallocate(count, false);
    }

    template <class... Args> T& emplace_back(Args&&... args)
    {
        size_t count = size();
        if (count == capacity())
            return *reallocate(std::max<size_t>(4, count * 2), true, std::forward<Args>(args)...);
        detach();
        T* slot = elements(_block) + count;
        ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        ++_block->size;
        return *slot;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    T* insert(const T* position, T item)
    {
        size_t index = size_t(position - cbegin());
        emplace_back(std::move(item));
        T* first = elements(_block);
        std::rotate(first + index, first + size() - 1, first + size());
        return first + index;
    }
    T* erase(const T* position) { return erase(position, position + 1); }
    T* erase(const T* first, const T* last)
    {
        size_t from = size_t(first - cbegin()), to = size_t(last - cbegin());
        if (from == to)
            return data() + from;
        T* items = data();
        std::move(items + to, items + size(), items + from);
        std::destroy(items + size() - (to - from), items + size());
        _block->size -= to - from;
        return items + from;
    }
    void pop_back() { erase(cend() - 1); }
    void clear()
    {
        if (isShared()) {
            release(std::exchange(_block, nullptr));
            return;
        }
        if (_block) {
            std::destroy(elements(_block), elements(_block) + _block->size);
            _block->size = 0;
        }
    }
    void resize(size_t count)
    {
        while (size() > count)
            pop_back();
        reserve(count);
        while (size() < count)
            emplace_back();
    }

    bool operator==(const SharedVector& other) const
    {
        return _block == other._block || std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    static constexpr size_t kHeaderSize = (sizeof(BlockHeader) + alignof(T) - 1) / alignof(T) * alignof(T);

    static T* elements(BlockHeader* block) noexcept
    {
        return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(block) + kHeaderSize));
    }

    static BlockHeader* allocate(size_t capacity)
    {
        void* memory = ::operator new(kHeaderSize + capacity * sizeof(T));
        return ::new (memory) BlockHeader { { 1 }, 0, capacity };
    }

    static void release(BlockHeader* block) noexcept
    {
        if (!block || !block->releaseLast())
            return;
        std::destroy(elements(block), elements(block) + block->size);
        block->~BlockHeader();
        ::operator delete(block);
    }

    void detach()
    {
        if (isShared())
            reallocate(_block->capacity, false);
    }

    // A new block of `capacity` with the elements (moved when this one owns them alone, copied
    // when shared), then, if given, one more element built from `args` at the end. The new
    // element is built first, so arguments that refer to the old elements stay valid.
    template <class... Args> T* reallocate(size_t capacity, bool append, Args&&... args)
    {
        size_t count = size();
        BlockHeader* fresh = allocate(std::max(capacity, count + 1));
        T* target = elements(fresh);
        T* appended = nullptr;
        try {
            if (append)
                appended = ::new (static_cast<void*>(target + count)) T(std::forward<Args>(args)...);
        } catch (...) {
            ::operator delete(fresh);
            throw;
        }
        if (_block) {
            T* source = elements(_block);
            if (!isShared()) {
                std::uninitialized_move(source, source + count, target);
            } else {
                try {
                    std::uninitialized_copy(source, source + count, target);
                } catch (...) {
                    if (appended)
                        appended->~T();
                    ::operator delete(fresh);
                    throw;
                }
            }
        }
        fresh->size = count + (appended ? 1 : 0);
        release(std::exchange(_block, fresh));
        return appended;
    }

    BlockHeader* _block { nullptr };
};

} // namespace ValueStorage
