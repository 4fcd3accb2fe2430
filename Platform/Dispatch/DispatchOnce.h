// DispatchOnce: runs a block once per token for the life of the process, however many threads
// race to it; the others wait until it has run.
#pragma once

#include <mutex>
#include <utility>

using DispatchOnce = std::once_flag;

template<typename Block>
void dispatch_once(DispatchOnce& token, Block&& block)
{
    std::call_once(token, std::forward<Block>(block));
}
