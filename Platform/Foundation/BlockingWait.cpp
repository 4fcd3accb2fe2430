#include "Platform/Foundation/BlockingWait.h"

namespace {
thread_local BlockingWaitListener* tls_listener = nullptr;
thread_local int tls_depth = 0;
} // namespace

void BlockingWaitScope::setListenerForCurrentThread(BlockingWaitListener* listener)
{
    tls_listener = listener;
}

BlockingWaitScope::BlockingWaitScope()
{
    if (!tls_listener)
        return;
    _counted = true;
    if (tls_depth++ == 0) {
        _listener = tls_listener;
        _listener->enterBlocking();
    }
}

BlockingWaitScope::~BlockingWaitScope()
{
    if (!_counted)
        return;
    --tls_depth;
    if (_listener)
        _listener->exitBlocking();
}
