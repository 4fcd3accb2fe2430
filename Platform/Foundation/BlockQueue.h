// BlockQueue: anything that runs blocks later (an operation queue, the main queue).
// Foundation's block observers take one without depending on the run-loop layer.
#pragma once

#include <functional>

class BlockQueue {
public:
    virtual ~BlockQueue() = default;
    virtual void addOperationWithBlock(std::function<void()> block) = 0;
};
