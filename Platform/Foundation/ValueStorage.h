// SharedVector<T>: the storage of Value's arrays and dictionaries. One block holds an owner
// word, the size, the capacity and the elements. Copying shares the block (an atomic increment);
// every non-const member copies a shared block first (copy-on-write), so a copy handed to another
// thread or kept in an envelope costs a reference, never a tree.
// Const members never copy and may run on many threads at once over one shared block. A
// reference into the elements must not outlive a copy of the container that shares the block
// (it would see the copy's later writes): take copies of what you keep.
//
// Blocks live on the heap (counted one by one) or in an Arena: a reader builds a whole tree in
// one arena, and the tree's texts, arrays and dictionaries then count on the arena's one count.
// A block in an arena is never changed (a mutation copies it to the heap first) and is freed with
// its arena, when the last value referring into it goes; the values inside an arena's blocks
// refer only into the same arena and hold no count of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/single_threaded.h>
#include <utility>

class Value;
struct ValueTreeBuilder;

namespace ValueStorage {

// Blocks in one arena, freed all at once when its count falls to zero.
class Arena {
public:
    // An arena holding one count (its maker's), with room for about `bytes` first.
    static Arena* make(size_t bytes);

    void* allocate(size_t bytes)
    {
        bytes = (bytes + 7) & ~size_t(7);
        if (size_t(_limit - _cursor) < bytes)
            grow(bytes);
        void* memory = _cursor;
        _cursor += bytes;
        return memory;
    }

    void retain() noexcept
    {
        if (__libc_single_threaded)
            _refs.store(_refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            _refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept
    {
        size_t count = _refs.load(std::memory_order_acquire);
        if (count != 1) {
            if (__libc_single_threaded) {
                _refs.store(count - 1, std::memory_order_relaxed);
                return;
            }
            if (_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
        }
        destroy();
    }
    size_t references() const noexcept { return _refs.load(std::memory_order_acquire); }

private:
    struct Chunk {
        Chunk* next;
        size_t size; // bytes, this header included
    };
    Arena() = default;
    void grow(size_t bytes);
    void destroy() noexcept;

    std::atomic<size_t> _refs { 1 };
    Chunk* _chunks { nullptr };
    char* _cursor { nullptr };
    char* _limit { nullptr };
    size_t _nextChunk { 0 };
};

// The first word of every block a value refers to: on the heap, twice its count of references;
// in an arena, the arena's address with the low bit set; 1 for a block that lives for ever.
struct Owner {
    static constexpr uintptr_t kOneReference = 2;
    static constexpr uintptr_t kForever = 1;
    static uintptr_t inArena(Arena& arena) noexcept { return reinterpret_cast<uintptr_t>(&arena) | 1; }

    std::atomic<uintptr_t> word;

    // While the process has one thread, plain arithmetic does (as the standard shared pointer
    // does too): nothing can race, and the first thread made is a synchronisation point.
    void retain() noexcept
    {
        uintptr_t w = word.load(std::memory_order_relaxed);
        if (w & 1) {
            if (w != kForever)
                reinterpret_cast<Arena*>(w - 1)->retain();
        } else if (__libc_single_threaded) {
            word.store(w + kOneReference, std::memory_order_relaxed);
        } else {
            word.fetch_add(kOneReference, std::memory_order_relaxed);
        }
    }
    // True when the caller held the last reference of a heap block (the caller frees it then).
    bool releaseLast() noexcept
    {
        uintptr_t w = word.load(std::memory_order_acquire);
        if (w & 1) {
            if (w != kForever)
                reinterpret_cast<Arena*>(w - 1)->release();
            return false;
        }
        // The sole owner skips the read-modify-write: nobody else can reach the block.
        if (w == kOneReference)
            return true;
        if (__libc_single_threaded) {
            word.store(w - kOneReference, std::memory_order_relaxed);
            return false;
        }
        return word.fetch_sub(kOneReference, std::memory_order_acq_rel) == kOneReference;
    }
    // A heap block with one reference: the only blocks changed in place.
    bool isUnique() const noexcept { return word.load(std::memory_order_acquire) == kOneReference; }
};

// A text: its owner word, its length, its bytes and a terminating zero.
struct TextBlock {
    Owner owner;
    uint32_t size;
    char first[4];

    static constexpr size_t kHeader = sizeof(Owner) + sizeof(uint32_t);
    static size_t bytesFor(size_t length) noexcept { return std::max(sizeof(TextBlock), kHeader + length + 1); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(this) + kHeader; }
    char* chars() noexcept { return reinterpret_cast<char*>(this) + kHeader; }
};

static_assert(sizeof(TextBlock) == 16);

inline constinit TextBlock kEmptyText { { Owner::kForever }, 0, { 0, 0, 0, 0 } };

struct BlockHeader {
    Owner owner;
    uint32_t size;
    uint32_t capacity;
};

} // namespace ValueStorage

// A text held by a value or a dictionary key: shared between copies, never changed, always
// ended by a zero byte. It reads as a std::string_view and converts to a std::string.
class ValueString {
public:
    ValueString() noexcept : _block(&ValueStorage::kEmptyText) { }
    explicit ValueString(std::string_view text);
    explicit ValueString(const char* text) : ValueString(std::string_view(text)) { }
    explicit ValueString(const std::string& text) : ValueString(std::string_view(text)) { }
    ValueString(const ValueString& other) noexcept : _block(other._block) { _block->owner.retain(); }
    ValueString(ValueString&& other) noexcept : _block(std::exchange(other._block, &ValueStorage::kEmptyText)) { }
    ~ValueString() { release(_block); }
    ValueString& operator=(const ValueString& other) noexcept
    {
        ValueString(other).swap(*this);
        return *this;
    }
    ValueString& operator=(ValueString&& other) noexcept
    {
        ValueString(std::move(other)).swap(*this);
        return *this;
    }
    void swap(ValueString& other) noexcept { std::swap(_block, other._block); }

    size_t size() const noexcept { return _block->size; }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return _block->chars(); }
    const char* c_str() const noexcept { return data(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_t index) const noexcept { return data()[index]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    std::string_view view() const noexcept { return { data(), size() }; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    size_t find(std::string_view part, size_t from = 0) const noexcept { return view().find(part, from); }
    size_t find(char c, size_t from = 0) const noexcept { return view().find(c, from); }
    size_t rfind(char c, size_t from = std::string_view::npos) const noexcept { return view().rfind(c, from); }
    std::string substr(size_t from, size_t count = std::string::npos) const { return std::string(view().substr(from, count)); }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    friend bool operator==(const ValueString& a, const ValueString& b) noexcept
    {
        return a._block == b._block || a.view() == b.view();
    }
    friend bool operator==(const ValueString& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const ValueString& a, const ValueString& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const ValueString& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::string operator+(const ValueString& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(std::string a, const ValueString& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const ValueString& b) { return std::string(a).append(b.view()); }
    friend std::ostream& operator<<(std::ostream& out, const ValueString& text);

private:
    friend struct ::ValueTreeBuilder;
    friend class Value;
    explicit ValueString(ValueStorage::TextBlock* adopted) noexcept : _block(adopted) { }
    static void release(ValueStorage::TextBlock* block) noexcept
    {
        if (block->owner.releaseLast())
            free(block);
    }
    // Apart and not inlined: the compiler cannot see that the ever-living empty text never gets here.
    [[gnu::noinline]] static void free(ValueStorage::TextBlock* block) noexcept;

    ValueStorage::TextBlock* _block;
};

namespace ValueStorage {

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
            _block->owner.retain();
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
    bool isShared() const noexcept { return _block && !_block->owner.isUnique(); }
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
        _block->size -= uint32_t(to - from);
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
    friend struct ::ValueTreeBuilder;
    friend class ::Value;
    static constexpr size_t kHeaderSize = (sizeof(BlockHeader) + alignof(T) - 1) / alignof(T) * alignof(T);

    static T* elements(BlockHeader* block) noexcept
    {
        return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(block) + kHeaderSize));
    }

    static BlockHeader* allocate(size_t capacity)
    {
        if (capacity > UINT32_MAX)
            throw std::length_error("SharedVector");
        void* memory = ::operator new(kHeaderSize + capacity * sizeof(T));
        return ::new (memory) BlockHeader { { Owner::kOneReference }, 0, uint32_t(capacity) };
    }

    static void release(BlockHeader* block) noexcept
    {
        if (block && block->owner.releaseLast())
            free(block);
    }

public:
    // Frees a heap block whose last reference was just released.
    static void free(BlockHeader* block) noexcept
    {
        std::destroy(elements(block), elements(block) + block->size);
        block->~BlockHeader();
        ::operator delete(block);
    }

private:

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
