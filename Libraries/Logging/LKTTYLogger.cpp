/*
 * Turns log messages into console lines and keeps the colour rules that decorate them. Rule
 * changes are handed to the logger queue, where the flag rules sit in a list and the tag rules in
 * a map. For each message, logMessage runs the formatter, looks up a colour profile if colours are
 * on, and gathers the pieces of the line for a single LKWritevFully call. Text the formatter
 * changed goes out without a prefix, while other text gets the time, application, process and
 * thread in front.
 */
#include "Libraries/Logging/LKTTYLogger.h"

#include "Libraries/Logging/LKLogPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <sys/uio.h>
#include <unistd.h>

static std::string processName()
{
    // A missing or empty program name becomes a placeholder, so the prefix has a name in front of
    // the bracket.
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    return name.empty() ? "<UnnamedApp>" : name;
}

std::shared_ptr<LKTTYLogger> LKTTYLogger::sharedInstance()
{
    static const std::shared_ptr<LKTTYLogger> shared
        = std::make_shared<LKTTYLogger>(Private {}, STDERR_FILENO, LKTTYLoggerColorSetup::process());
    return shared;
}

std::shared_ptr<LKTTYLogger> LKTTYLogger::make()
{
    // Creates the shared logger if there is none yet, although the caller gets null.
    sharedInstance();
    return nullptr;
}

std::shared_ptr<LKTTYLogger> LKTTYLogger::makeWithOutput(int fd, const LKTTYLoggerColorSetup& setup)
{
    return std::make_shared<LKTTYLogger>(Private {}, fd, setup);
}

LKTTYLogger::LKTTYLogger(Private, int fd, const LKTTYLoggerColorSetup& setup)
    : LKAbstractLogger("app.logging.ttyLogger")
    , _fd(fd)
    , _colorSetup(setup)
    , _appName(processName())
    , _processID(std::to_string(::getpid()))
{
    _colorProfilesArray.reserve(8);
}

bool LKTTYLogger::colorsEnabled()
{
    return readOnLoggerQueue<bool>([this] { return _colorsEnabled; });
}

void LKTTYLogger::setColorsEnabled(bool enabled)
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    LKLog::loggingQueue()->async([self, enabled] {
        self->_loggerQueue->async([self, enabled] {
            self->_colorsEnabled = enabled;
            // The defaults come in only when the list is empty, so rules set before this block
            // runs are kept and the defaults are not mixed in.
            if (self->_colorProfilesArray.empty())
                self->loadDefaultColorProfiles();
        });
    });
}

void LKTTYLogger::loadDefaultColorProfiles()
{
    // Only errors and warnings get a default colour, in any context. Other messages stay plain
    // until a rule is added for them.
    setForegroundColorForFlag(LKColor::fromBytes(214, 57, 30), std::nullopt, LogFlagError);
    setForegroundColorForFlag(LKColor::fromBytes(204, 121, 32), std::nullopt, LogFlagWarning);
}

void LKTTYLogger::setForegroundColorForFlag(std::optional<LKColor> foreground, std::optional<LKColor> background, int mask)
{
    setForegroundColorForFlagContext(foreground, background, mask, LogContextAny);
}

void LKTTYLogger::setForegroundColorForFlagContext(std::optional<LKColor> foreground,
    std::optional<LKColor> background, int mask, int context)
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self, foreground, background, mask, context] {
        auto profile = LKTTYLoggerColorProfile::make(foreground, background, mask, context, self->_colorSetup);
        for (auto& existing : self->_colorProfilesArray) {
            // There is one rule for each pair of mask and context. The masks must be equal, not
            // just overlap: a rule for errors does not replace one for errors and warnings
            // together. A replacement keeps its place in the list, which matters when several
            // rules match.
            if (existing->mask() == mask && existing->context() == context) {
                existing = profile;
                return;
            }
        }
        self->_colorProfilesArray.push_back(profile);
    });
}

void LKTTYLogger::setForegroundColorForTag(std::optional<LKColor> foreground, std::optional<LKColor> background,
    LKLogTag tag)
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self, foreground, background, tag] {
        // Mask and context are 0 because tag profiles are found by tag alone and
        // colorProfileForMessage does not check either value for them.
        self->_colorProfilesDict[tag] = LKTTYLoggerColorProfile::make(foreground, background, 0, 0, self->_colorSetup);
    });
}

void LKTTYLogger::clearColorsForFlag(int mask) { clearColorsForFlagContext(mask, 0); }

void LKTTYLogger::clearColorsForFlagContext(int mask, int context)
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self, mask, context] {
        auto& rules = self->_colorProfilesArray;
        for (auto it = rules.begin(); it != rules.end(); ++it) {
            if ((*it)->mask() == mask && (*it)->context() == context) {
                // The setter keeps pairs unique, so one removal is enough. Returning at once also
                // avoids using the iterator that erase has invalidated.
                rules.erase(it);
                return;
            }
        }
    });
}

void LKTTYLogger::clearColorsForTag(const LKLogTag& tag)
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self, tag] { self->_colorProfilesDict.erase(tag); });
}

void LKTTYLogger::clearColorsForAllFlags()
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self] { self->_colorProfilesArray.clear(); });
}

void LKTTYLogger::clearColorsForAllTags()
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self] { self->_colorProfilesDict.clear(); });
}

void LKTTYLogger::clearAllColors()
{
    auto self = std::static_pointer_cast<LKTTYLogger>(shared_from_this());
    performOnLoggerQueue([self] {
        self->_colorProfilesArray.clear();
        self->_colorProfilesDict.clear();
    });
}

std::shared_ptr<LKTTYLoggerColorProfile> LKTTYLogger::colorProfileForMessage(const LKLogMessage& message) const
{
    // A tag profile wins over the flag rules whatever the message's flag or context. A tag without
    // a profile falls through to them.
    if (message.tag()) {
        auto it = _colorProfilesDict.find(message.tag());
        if (it != _colorProfilesDict.end())
            return it->second;
    }
    std::shared_ptr<LKTTYLoggerColorProfile> chosen;
    // The first overlapping rule with the message's exact context wins at once. Rules for any
    // context are only remembered, and the last one wins. If rule A covers errors and a later rule
    // B covers errors and warnings, both for any context, an error gets B; a rule for errors in
    // the message's own context beats both.
    for (auto& rule : _colorProfilesArray) {
        if (!(rule->mask() & message.logFlag()))
            continue;
        if (rule->context() == message.logContext())
            return rule;
        if (rule->context() == LogContextAny)
            chosen = rule;
    }
    return chosen;
}

void LKTTYLogger::logMessage(const std::shared_ptr<LKLogMessage>& message)
{
    LKLogText text = message->logMsg();
    bool formatted = false;
    if (_formatter) {
        text = _formatter->formatLogMessage(*message);
        // A formatter result equal to the message's own text counts as unformatted and gets the
        // prefix.
        formatted = text != message->logMsg();
    }
    if (!text)
        return;

    std::shared_ptr<LKTTYLoggerColorProfile> profile;
    if (_colorsEnabled)
        profile = colorProfileForMessage(*message);
    // Without a profile the codes are empty strings, which become zero-length pieces, so the
    // arrays below keep a fixed shape.
    static const std::string empty;
    const std::string& fg = profile ? profile->fgCode() : empty;
    const std::string& bg = profile ? profile->bgCode() : empty;
    const std::string& reset = profile ? profile->resetCode() : empty;
    // Text that already ends in a newline gets no second one. Empty text still gets one and prints
    // as an empty line.
    bool endsWithNewline = !text->empty() && text->back() == '\n';

    auto piece = [](const void* bytes, size_t length) {
        return iovec { const_cast<void*>(bytes), length };
    };
    if (formatted) {
        iovec pieces[5] = {
            piece(fg.data(), fg.size()),
            piece(bg.data(), bg.size()),
            piece(text->data(), text->size()),
            piece("\n", endsWithNewline ? 0 : 1),
            piece(reset.data(), reset.size()),
        };
        LKWritevFully(_fd, pieces, 5);
        return;
    }

    // The time stamp from calendar parts in local time; milliseconds cut from the fraction.
    double t = message->timestamp().timeIntervalSince1970;
    // Rounding down keeps the fraction positive for times before 1970: -0.25 gives second -1 and
    // 750 milliseconds.
    double whole = std::floor(t);
    time_t seconds = time_t(whole);
    struct tm parts {};
    localtime_r(&seconds, &parts);
    // A fraction a hair below 1 must not print "1000" (cut to "100" by the field's room).
    int millis = std::clamp(int((t - whole) * 1000.0 + 1e-3), 0, 999);
    // The usual stamp takes 23 characters and the terminator one more.
    char timestamp[24];
    int timestampLength = std::snprintf(timestamp, sizeof timestamp, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
        long(parts.tm_year + 1900), long(parts.tm_mon + 1), long(parts.tm_mday), long(parts.tm_hour),
        long(parts.tm_min), long(parts.tm_sec), millis);
    // snprintf returns the length it wanted, not what fitted, so a longer year would otherwise
    // make the piece run past the buffer.
    timestampLength = std::min(timestampLength, int(sizeof timestamp) - 1);
    // A 32-bit number needs at most eight hexadecimal digits, plus the terminator.
    char thread[9];
    int threadLength = std::snprintf(thread, sizeof thread, "%x", message->machThreadID());
    threadLength = std::min(threadLength, int(sizeof thread) - 1);

    // For application Demo, process 41, thread 42 and text "hi", the line is the time stamp
    // followed by " Demo[41:2a] hi" and a newline. The array is local because LKWritevFully
    // changes its entries after a short write.
    iovec pieces[13] = {
        piece(fg.data(), fg.size()),
        piece(bg.data(), bg.size()),
        piece(timestamp, size_t(timestampLength)),
        piece(" ", 1),
        piece(_appName.data(), _appName.size()),
        piece("[", 1),
        piece(_processID.data(), _processID.size()),
        piece(":", 1),
        piece(thread, size_t(threadLength)),
        piece("] ", 2),
        piece(text->data(), text->size()),
        piece("\n", endsWithNewline ? 0 : 1),
        piece(reset.data(), reset.size()),
    };
    LKWritevFully(_fd, pieces, 13);
}
