/*
 * Builds each line from a date, a bracketed label and the message text. The label comes from the
 * queue, the thread name or the thread ID, in that order of preference, then passes through the
 * replacement table and finally the length limits. Dates come from one kept formatter while at
 * most one logger is attached, and from per-thread formatters beyond that.
 */
#include "Libraries/Logging/LKDispatchQueueLogFormatter.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <cstdio>

namespace {

// The shared root queues say nothing about who logged; the thread tells more.
bool isRootQueueLabel(const std::string& label)
{
    static const char* const rootLabels[] = {
        "com.apple.root.low-priority",
        "com.apple.root.default-priority",
        "com.apple.root.high-priority",
        "com.apple.root.low-overcommit-priority",
        "com.apple.root.default-overcommit-priority",
        "com.apple.root.high-overcommit-priority",
    };
    for (const char* root : rootLabels)
        if (label == root)
            return true;
    // The labels of this platform's own global queues count as root labels too.
    for (auto priority : { DispatchQueuePriority::High, DispatchQueuePriority::Default, DispatchQueuePriority::Low,
             DispatchQueuePriority::Background })
        if (label == DispatchQueue::global(priority)->label())
            return true;
    return false;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
// once.
size_t codePointCount(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// Cuts just before the code point that would exceed `count`, never inside one: "naïve" with 3
// gives "naï", which is four bytes.
std::string firstCodePoints(const std::string& text, size_t count)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

} // namespace

LKDispatchQueueLogFormatter::LKDispatchQueueLogFormatter(Private)
{
    // The key must match the name that queueThreadLabelForLogMessage gives the main queue, or the
    // entry is never found.
    _replacements["com.apple.main-thread"] = "main";
}

std::optional<std::string> LKDispatchQueueLogFormatter::replacementStringForQueueLabel(const std::string& label) const
{
    std::lock_guard lock(_lock);
    auto it = _replacements.find(label);
    if (it == _replacements.end())
        return std::nullopt;
    // Returned as a copy, since another thread may change or erase the entry once the lock is
    // released.
    return it->second;
}

void LKDispatchQueueLogFormatter::setReplacementString(std::optional<std::string> replacement, const std::string& label)
{
    std::lock_guard lock(_lock);
    if (replacement)
        _replacements[label] = std::move(*replacement);
    else
        _replacements.erase(label);
}

std::string LKDispatchQueueLogFormatter::stringFromDate(Date date)
{
    // Both branches use the same pattern, so the text does not change when a second logger joins.
    if (_atomicLoggerCount.load() <= 1) {
        if (!_threadUnsafeDateFormatter)
            _threadUnsafeDateFormatter = std::make_unique<LKDateFormatter>(_dateFormatString);
        return _threadUnsafeDateFormatter->stringFromDate(date);
    }
    return LKThreadDateFormatter("DispatchQueueLogFormatter_NSDateFormatter", _dateFormatString).stringFromDate(date);
}

std::string LKDispatchQueueLogFormatter::queueThreadLabelForLogMessage(const LKLogMessage& message) const
{
    unsigned minLength = minQueueLength();
    unsigned maxLength = maxQueueLength();

    std::string label;
    bool replaceable = true;
    if (!message.queueLabel().empty() && !isRootQueueLabel(message.queueLabel())) {
        label = message.queueLabel();
    } else if (!message.threadName().empty()) {
        label = message.threadName();
    } else {
        label = message.threadID();
        // Thread IDs are shown as they are; the table is consulted only for queue labels and
        // thread names.
        replaceable = false;
    }
    if (replaceable) {
        // Our main queue answers to the platform's name, so that one entry replaces it.
        if (label == DispatchQueue::main()->label())
            label = "com.apple.main-thread";
        if (auto replacement = replacementStringForQueueLabel(label))
            label = *replacement;
    }

    // The limits apply after replacement and count code points, not bytes. With both set to 6,
    // "main" gains two spaces and "network" becomes "networ".
    size_t length = codePointCount(label);
    if (maxLength > 0 && length > maxLength)
        return firstCodePoints(label, maxLength);
    if (length < minLength)
        label.append(minLength - length, ' ');
    return label;
}

LKLogText LKDispatchQueueLogFormatter::formatLogMessage(const LKLogMessage& message)
{
    std::string line = stringFromDate(message.timestamp());
    line += " [";
    line += queueThreadLabelForLogMessage(message);
    line += "] ";
    // A message without text still yields its date and label, so this formatter never drops a
    // message.
    if (message.logMsg())
        line += *message.logMsg();
    return LKMakeLogText(std::move(line));
}
