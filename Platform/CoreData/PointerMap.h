// PointerMap: a map keyed by object addresses, for a context's registry of its objects (looked
// up on nearly every change, fetch and save). An open table with linear probing, a power-of-two
// size and at most half full; the key and the value live in the slot, so a lookup is a multiply
// and mostly one cache line, with no node allocated per entry and no division. A null key marks
// a free slot (null is never a key). Erasing shifts the following entries back instead of
// leaving markers. Iterators and references are invalidated by any insert or erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

template <typename Key, typename Mapped>
class PointerMap {
    static_assert(std::is_pointer_v<Key>, "keys are addresses");

public:
    using value_type = std::pair<Key, Mapped>;

    template <typename Slot>
    class Iterator {
    public:
        Iterator(Slot* slot, Slot* end) : _slot(slot), _end(end) { skipFree(); }
        Slot& operator*() const { return *_slot; }
        Slot* operator->() const { return _slot; }
        Iterator& operator++()
        {
            ++_slot;
            skipFree();
            return *this;
        }
        bool operator==(const Iterator& other) const { return _slot == other._slot; }

    private:
        friend class PointerMap;
        struct At { };
        Iterator(At, Slot* slot, Slot* end) : _slot(slot), _end(end) { }
        void skipFree()
        {
            while (_slot != _end && !_slot->first)
                ++_slot;
        }
        Slot* _slot;
        Slot* _end;
    };
    using iterator = Iterator<value_type>;
    using const_iterator = Iterator<const value_type>;

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    iterator begin() { return iterator(_slots.data(), _slots.data() + _slots.size()); }
    iterator end() { return at(_slots.size()); }
    const_iterator begin() const { return const_iterator(_slots.data(), _slots.data() + _slots.size()); }
    const_iterator end() const { return at(_slots.size()); }

    iterator find(Key key) { return at(slotOf(key)); }
    const_iterator find(Key key) const { return at(slotOf(key)); }

    // Asks for the cache line where the key's lookup starts.
    void prefetch(Key key) const
    {
        if (_size)
            __builtin_prefetch(&_slots[home(key)]);
    }

    // Adds the entry unless the key is there already; the bool tells whether it was added.
    std::pair<iterator, bool> emplace(Key key, Mapped mapped)
    {
        if (2 * (_size + 1) > _slots.size())
            grow();
        size_t slot = home(key);
        for (; _slots[slot].first; slot = (slot + 1) & _mask)
            if (_slots[slot].first == key)
                return { at(slot), false };
        _slots[slot] = { key, std::move(mapped) };
        ++_size;
        return { at(slot), true };
    }

    // Removes the key's entry and answers its value (a default value when there was none).
    Mapped take(Key key)
    {
        size_t slot = slotOf(key);
        if (slot == _slots.size())
            return Mapped();
        Mapped mapped = std::move(_slots[slot].second);
        eraseSlot(slot);
        return mapped;
    }

    void clear()
    {
        for (auto& s : _slots)
            s = value_type();
        _size = 0;
    }

private:
    iterator at(size_t slot) { return iterator(typename iterator::At(), _slots.data() + slot, _slots.data() + _slots.size()); }
    const_iterator at(size_t slot) const
    {
        return const_iterator(typename const_iterator::At(), _slots.data() + slot, _slots.data() + _slots.size());
    }

    // Fibonacci hashing: the product's high bits, which depend on every bit of the address.
    size_t home(Key key) const { return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> _shift); }

    // The key's slot, or the table's size when it is absent.
    size_t slotOf(Key key) const
    {
        if (_size == 0)
            return _slots.size();
        for (size_t slot = home(key);; slot = (slot + 1) & _mask) {
            if (_slots[slot].first == key)
                return slot;
            if (!_slots[slot].first)
                return _slots.size();
        }
    }

    void eraseSlot(size_t hole)
    {
        // Move back every following entry of the run whose home is not between the hole and
        // itself, so a lookup never meets a free slot before its key.
        for (size_t next = (hole + 1) & _mask; _slots[next].first; next = (next + 1) & _mask) {
            size_t wanted = home(_slots[next].first);
            if (((next - wanted) & _mask) >= ((next - hole) & _mask)) {
                _slots[hole] = std::move(_slots[next]);
                hole = next;
            }
        }
        _slots[hole] = value_type();
        --_size;
    }

    void grow()
    {
        std::vector<value_type> old = std::move(_slots);
        size_t capacity = old.empty() ? 16 : 2 * old.size();
        _slots = std::vector<value_type>(capacity);
        _mask = capacity - 1;
        _shift = 64;
        for (size_t c = capacity; c > 1; c >>= 1)
            --_shift;
        for (auto& s : old)
            if (s.first) {
                size_t slot = home(s.first);
                while (_slots[slot].first)
                    slot = (slot + 1) & _mask;
                _slots[slot] = std::move(s);
            }
    }

    std::vector<value_type> _slots;
    size_t _size { 0 };
    size_t _mask { 0 };
    unsigned _shift { 64 };
};
