/*
 * Gives a logger its serial queue and moves formatter changes and other work onto it. Such work
 * goes through the global logging queue before reaching the logger queue, so it keeps its place
 * among messages sent the same way.
 */
#include "Libraries/Logging/LKAbstractLogger.h"

LKAbstractLogger::LKAbstractLogger(const std::string& name)
{
    _loggerQueue = DispatchQueue::make(name);
    // The logger's own address is the key, so another logger's queue never passes the check in
    // isOnInternalLoggerQueue.
    _loggerQueue->setSpecific(this, this);
}

LKAbstractLogger::~LKAbstractLogger() = default;

bool LKAbstractLogger::isOnInternalLoggerQueue() const
{
    return DispatchQueue::currentSpecific(this) == this;
}

std::shared_ptr<LKLogFormatter> LKAbstractLogger::logFormatter()
{
    return readOnLoggerQueue<std::shared_ptr<LKLogFormatter>>([this] { return _formatter; });
}

void LKAbstractLogger::setLogFormatter(std::shared_ptr<LKLogFormatter> formatter)
{
    auto self = std::dynamic_pointer_cast<LKAbstractLogger>(shared_from_this());
    auto change = [self, formatter = std::move(formatter)] {
        // Setting the same formatter again must not send it a second removal and addition notice.
        if (formatter == self->_formatter)
            return;
        if (self->_formatter)
            self->_formatter->willRemoveFromLogger(*self);
        self->_formatter = formatter;
        if (formatter)
            formatter->didAddToLogger(*self);
    };
    LKLog::loggingQueue()->async([self, change] { self->_loggerQueue->async(change); });
}

void LKAbstractLogger::performOnLoggerQueue(std::function<void()> change)
{
    if (isOnInternalLoggerQueue()) {
        change();
        return;
    }
    // Only the queue is kept alive here; `change` must itself hold whatever it uses.
    auto queue = _loggerQueue;
    LKLog::loggingQueue()->async([queue, change = std::move(change)] { queue->async(change); });
}
