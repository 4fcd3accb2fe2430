/*
 * Passes a message's text through a list of formatters and returns what the last one made of it.
 * Formatting and queries run synchronously on the chain's queue, while edits are queued there as
 * barriers, so an edit waits for a running pass and a later query sees it.
 */
#include "Libraries/Logging/LKMultiFormatter.h"

#include <algorithm>

LKMultiFormatter::LKMultiFormatter(Private) : _queue(DispatchQueue::make("app.logging.multiformatter")) { }

LKLogText LKMultiFormatter::formatLogMessage(const LKLogMessage& message)
{
    // With no formatters, the message's own text comes back unchanged.
    LKLogText line = message.logMsg();
    _queue->sync([&] {
        for (auto& formatter : _formatters) {
            // Each copy is made from the original message, so only the text changes from step to
            // step.
            auto copy = logMessageForLine(line, message);
            line = formatter->formatLogMessage(*copy);
            if (!line)
                break;
        }
    });
    return line;
}

std::shared_ptr<LKLogMessage> LKMultiFormatter::logMessageForLine(LKLogText line, const LKLogMessage& originalMessage) const
{
    return originalMessage.copyWithLogMsg(std::move(line));
}

std::vector<std::shared_ptr<LKLogFormatter>> LKMultiFormatter::formatters() const
{
    std::vector<std::shared_ptr<LKLogFormatter>> copy;
    _queue->sync([&] { copy = _formatters; });
    return copy;
}

void LKMultiFormatter::addFormatter(std::shared_ptr<LKLogFormatter> formatter)
{
    // The captured pointer keeps the chain alive until the queued edit has run.
    auto self = std::static_pointer_cast<LKMultiFormatter>(shared_from_this());
    _queue->barrierAsync([self, formatter = std::move(formatter)] { self->_formatters.push_back(formatter); });
}

void LKMultiFormatter::removeFormatter(const std::shared_ptr<LKLogFormatter>& formatter)
{
    auto self = std::static_pointer_cast<LKMultiFormatter>(shared_from_this());
    // Removes every equal entry, so a formatter added twice is gone after one call.
    _queue->barrierAsync([self, formatter] { std::erase(self->_formatters, formatter); });
}

void LKMultiFormatter::removeAllFormatters()
{
    auto self = std::static_pointer_cast<LKMultiFormatter>(shared_from_this());
    _queue->barrierAsync([self] { self->_formatters.clear(); });
}

bool LKMultiFormatter::isFormattingWithFormatter(const std::shared_ptr<LKLogFormatter>& formatter) const
{
    bool found = false;
    _queue->sync([&] { found = std::find(_formatters.begin(), _formatters.end(), formatter) != _formatters.end(); });
    return found;
}
