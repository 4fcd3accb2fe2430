// ExpansionBudget: how far references may grow what a reader of outside bytes makes from them
// (an XML document's entities, a binary property list's shared objects). A document may add up
// to 100 times its own size and one mebibyte more; a reader charges what each reference adds
// before adding it and refuses the document once a charge does not fit, so a small hostile
// input fails at once instead of filling memory. One budget serves one read on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

class ExpansionBudget final {
public:
    static constexpr size_t kRatio = 100;
    static constexpr size_t kFloor = size_t(1) << 20;

    explicit ExpansionBudget(size_t inputBytes)
        : _left(inputBytes > (SIZE_MAX - kFloor) / kRatio ? SIZE_MAX : inputBytes * kRatio + kFloor)
    {
    }

    // Takes `bytes` from what is left; false, and exceeded() from then on, when they do not fit.
    bool spend(size_t bytes)
    {
        if (_exceeded || bytes > _left) {
            _exceeded = true;
            return false;
        }
        _left -= bytes;
        return true;
    }
    bool exceeded() const { return _exceeded; }

private:
    size_t _left;
    bool _exceeded { false };
};
