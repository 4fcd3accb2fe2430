/*
 * Finds links and phone numbers in text and describes each as a typed result with its range, which
 * can also be archived. A detector clamps the requested range, passes an exit gate, runs one
 * shared regular expression per requested kind, then sorts the finds and drops overlaps. Offsets
 * are UTF-16 units throughout. The compiled patterns and the gate are process-wide and made on
 * first use, and the gate must be entered before any matching, since it keeps matches away from
 * the library's teardown at exit.
 */
#include "Platform/Foundation/NSDataDetector.h"

#include "Platform/Foundation/NSString.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

TARVO_REGISTER_CLASS(NSTextCheckingResult, Object);

// ---- Results ----

const Value& NSTextCheckingResult::missing()
{
    // A static, so the returned reference stays valid after the call.
    static const Value none;
    return none;
}

// Like the other factories, sets the type, the range and the fields of its own kind; the remaining
// fields keep their defaults, which isEqual compares too.
std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::linkCheckingResultWithRange(NSRange range, std::string url)
{
    auto r = make();
    r->_type = NSTextCheckingTypeLink;
    r->_range = range;
    r->_url = std::move(url);
    return r;
}

std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::addressCheckingResultWithRange(NSRange range, Value components)
{
    auto r = make();
    r->_type = NSTextCheckingTypeAddress;
    r->_range = range;
    r->_components = std::move(components);
    return r;
}

std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::phoneNumberCheckingResultWithRange(NSRange range, std::string phoneNumber)
{
    auto r = make();
    r->_type = NSTextCheckingTypePhoneNumber;
    r->_range = range;
    r->_phoneNumber = std::move(phoneNumber);
    return r;
}

std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::dateCheckingResultWithRange(NSRange range, Date date)
{
    return dateCheckingResultWithRange(range, date, std::nullopt, 0);
}

std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::dateCheckingResultWithRange(NSRange range, Date date,
    std::optional<NSTimeZone> timeZone, double duration)
{
    auto r = make();
    r->_type = NSTextCheckingTypeDate;
    r->_range = range;
    r->_date = date;
    r->_timeZone = std::move(timeZone);
    r->_duration = duration;
    return r;
}

std::shared_ptr<NSTextCheckingResult> NSTextCheckingResult::transitInformationCheckingResultWithRange(NSRange range, Value components)
{
    auto r = make();
    r->_type = NSTextCheckingTypeTransitInformation;
    r->_range = range;
    r->_components = std::move(components);
    return r;
}

bool NSTextCheckingResult::isEqual(const NSTextCheckingResult& o) const
{
    return _type == o._type && _range == o._range && _url == o._url && _phoneNumber == o._phoneNumber && _date == o._date
        && _timeZone == o._timeZone && _duration == o._duration && _components == o._components;
}

std::string NSTextCheckingResult::description() const
{
    // With 64-bit sizes the longest head is 27 + 20 + 2 + 20 + 2 + 20 + 1 = 92 characters plus the
    // terminator, so 96 bytes hold it uncut.
    char head[96];
    std::snprintf(head, sizeof head, "<NSTextCheckingResult type %llu {%zu, %zu}", static_cast<unsigned long long>(_type), _range.location,
        _range.length);
    std::string text = head;
    if (_url)
        text += " " + *_url;
    if (_phoneNumber)
        text += " " + *_phoneNumber;
    return text + ">";
}

// The keys and kinds here must stay in step with initWithCoder. Date, time zone and components are
// written only when present; their absence in the archive is what leaves them unset on decoding.
void NSTextCheckingResult::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeInt64(int64_t(_type), "resultType");
    coder.encodeInt64(int64_t(_range.location), "location");
    coder.encodeInt64(int64_t(_range.length), "length");
    coder.encodeObject(_url, "URL");
    coder.encodeObject(_phoneNumber, "phoneNumber");
    if (_date)
        coder.encodeObject(Value(*_date), "date");
    if (_timeZone)
        coder.encodeObject(_timeZone->name(), "timeZone");
    coder.encodeDouble(_duration, "duration");
    if (_components.isDictionary())
        coder.encodeObject(_components, "components");
}

bool NSTextCheckingResult::initWithCoder(NSCoder& coder)
{
    _type = NSTextCheckingType(coder.decodeInt64ForKey("resultType"));
    // Checked as signed numbers before the casts below: a stored -1 would otherwise turn into a
    // huge size_t. The upper bound equals the longest text matchesInString accepts.
    int64_t location = coder.decodeInt64ForKey("location"), length = coder.decodeInt64ForKey("length");
    // A range outside what a text can hold makes the result unusable.
    if (location < 0 || length < 0 || location > INT32_MAX || length > INT32_MAX)
        return false;
    _range = { size_t(location), size_t(length) };
    _url = coder.decodeStringForKey("URL");
    _phoneNumber = coder.decodeStringForKey("phoneNumber");
    if (auto date = coder.decodeObjectForKey("date").date())
        _date = *date;
    // Only the zone's name is archived, so the zone is looked up again here.
    if (auto zone = coder.decodeStringForKey("timeZone"))
        _timeZone = NSTimeZone::timeZoneWithName(*zone);
    _duration = coder.decodeDoubleForKey("duration");
    Value components = coder.decodeObjectForKey("components");
    if (components.isDictionary())
        _components = std::move(components);
    return true;
}

// ---- Detection ----

namespace {
// Characters a URL may carry after its host (ASCII only, so a URL ends where Chinese text starts).
#define URL_TAIL "[A-Za-z0-9\\-._~:/?#\\[\\]@!$&'()*+,;=%]"
#define TLDS "(?:com|net|org|edu|gov|cn|info|biz|io|cc|tv|me|co|hk|tw|mo|jp|uk|de|fr|us)"

// Group 1: with a scheme; 2: e-mail address; 3: "www." host; 4: bare host name.
const char16_t* kLinkPattern = u"(?<![A-Za-z0-9])([A-Za-z][A-Za-z0-9+.\\-]{1,15}://" URL_TAIL "+)"
                               u"|(?<![A-Za-z0-9._%+\\-])([A-Za-z0-9._%+\\-]+@[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)*\\.[A-Za-z]{2,})(?![A-Za-z0-9\\-])"
                               u"|(?<![A-Za-z0-9.\\-@/])(www\\.[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+(?::[0-9]{1,5})?(?:/" URL_TAIL "*)?)"
                               u"|(?<![A-Za-z0-9.\\-@/])((?:[A-Za-z0-9\\-]+\\.)+" TLDS "(?![A-Za-z0-9\\-])(?::[0-9]{1,5})?(?:/" URL_TAIL "*)?)";

// Mobile: 1 then 3 to 9 and nine more digits; fixed line: 0, a two- or three-digit area code and a
// seven- or eight-digit number (or "+86" and the area code without its 0), an extension after a dash.
const char16_t* kPhonePattern = u"(?<![0-9])(?:\\+?86[ \\-]?)?1[3-9][0-9](?:[ \\-]?[0-9]){8}(?![0-9])"
                                u"|(?<![0-9])(?:(?:\\+?86[ \\-]?)?(?:\\(0[1-9][0-9]{1,2}\\)|0[1-9][0-9]{1,2})|\\+86[ \\-]?[1-9][0-9]{1,2})"
                                u"[ \\-]?[2-9][0-9]{2,3}[ \\-]?[0-9]{4}(?:-[0-9]{1,4})?(?![0-9])";

// Gives null when the pattern does not compile; the find functions then report nothing instead of
// failing.
std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

// The patterns are never destroyed: labels match on pool threads, which may still be running
// while the process exits.
const icu::RegexPattern* linkPattern()
{
    static const icu::RegexPattern* pattern = compile(kLinkPattern, UREGEX_CASE_INSENSITIVE).release();
    return pattern;
}

const icu::RegexPattern* phonePattern()
{
    static const icu::RegexPattern* pattern = compile(kPhonePattern, 0).release();
    return pattern;
}

// The regular-expression library frees its shared character sets in its own exit-time destructor,
// after the process's exit handlers. This gate's handler (registered before the first match) lets
// running matches end and turns new ones away first, so no pool thread matches during that
// teardown. Its wait is bounded, so an exit never hangs on it.
struct ExitGate {
    // Guards both fields below. `running` counts the open passes, and `closed` is set once, by the
    // exit handler.
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
};

ExitGate& exitGate()
{
    static ExitGate* gate = [] {
        auto made = new ExitGate; // never destroyed, as pool threads may reach it during exit
        std::atexit([] {
            // The handler is a plain function without captures, so it fetches the gate again; the
            // static is long initialized by then.
            auto& g = exitGate();
            std::unique_lock guard(g.lock);
            g.closed = true;
            // The wait releases the lock, so finishing matches can still count themselves out.
            // After two seconds the exit goes on even if some are running.
            g.idle.wait_for(guard, std::chrono::seconds(2), [&] { return g.running == 0; });
        });
        return made;
    }();
    return *gate;
}

// Holds a place among the running matches for the length of a scope. Callers must check open()
// before matching, because a pass taken after the gate closed is refused.
class GatePass {
public:
    GatePass()
    {
        auto& g = exitGate();
        std::lock_guard guard(g.lock);
        _open = !g.closed;
        if (_open)
            ++g.running;
    }
    ~GatePass()
    {
        // A refused pass was never counted, so it must not lower the count.
        if (!_open)
            return;
        auto& g = exitGate();
        std::lock_guard guard(g.lock);
        if (--g.running == 0)
            g.idle.notify_all();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    bool open() const { return _open; }

private:
    bool _open = false;
};

bool isTrailingPunctuation(char16_t c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '"' || c == ')' || c == ']'; }

// A find with its half-open UTF-16 bounds, kept beside the result so that finds of both kinds can
// be sorted and checked for overlap together.
struct Found {
    int32_t start, end;
    std::shared_ptr<NSTextCheckingResult> result;
};

void findLinks(const icu::UnicodeString& text, int32_t from, int32_t to, std::vector<Found>& found)
{
    auto pattern = linkPattern();
    if (!pattern)
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return;
    matcher->region(from, to, status);
    matcher->useTransparentBounds(true);
    while (U_SUCCESS(status) && matcher->find(status)) {
        // Each match comes from exactly one of the four alternatives, and a group that took no
        // part starts at -1, so the first group with a real start tells the kind of link.
        int group = 0;
        for (int g = 1; g <= 4 && !group; ++g)
            if (matcher->start(g, status) >= 0)
                group = g;
        int32_t start = matcher->start(status), end = matcher->end(status);
        if (group != 2)
            while (end > start && isTrailingPunctuation(text.charAt(end - 1)))
                --end;
        if (end <= start || U_FAILURE(status))
            continue;
        std::u16string piece(text.getBuffer() + start, size_t(end - start));
        std::string utf8 = stringWithCharacters(piece);
        std::string url = group == 2 ? "mailto:" + utf8 : group == 1 ? utf8 : "http://" + utf8;
        found.push_back({ start, end, NSTextCheckingResult::linkCheckingResultWithRange({ size_t(start), size_t(end - start) }, url) });
    }
}

void findPhoneNumbers(const icu::UnicodeString& text, int32_t from, int32_t to, std::vector<Found>& found)
{
    auto pattern = phonePattern();
    if (!pattern)
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return;
    matcher->region(from, to, status);
    // Without this, "913812345678" searched from offset 1 would yield a mobile number, because the
    // digit before the region would be invisible to the lookbehind.
    matcher->useTransparentBounds(true);
    while (U_SUCCESS(status) && matcher->find(status)) {
        int32_t start = matcher->start(status), end = matcher->end(status);
        if (U_FAILURE(status) || end <= start)
            continue;
        // The number keeps its spaces and dashes: "138 1234 5678" is reported just so. The pattern
        // ends in a digit, so nothing needs trimming.
        std::u16string piece(text.getBuffer() + start, size_t(end - start));
        found.push_back({ start, end,
            NSTextCheckingResult::phoneNumberCheckingResultWithRange({ size_t(start), size_t(end - start) }, stringWithCharacters(piece)) });
    }
}
}

Result<std::shared_ptr<NSDataDetector>> NSDataDetector::dataDetectorWithTypes(NSTextCheckingType types)
{
    constexpr NSTextCheckingType known = NSTextCheckingTypeDate | NSTextCheckingTypeAddress | NSTextCheckingTypeLink
        | NSTextCheckingTypePhoneNumber | NSTextCheckingTypeTransitInformation;
    // Unknown bits are dropped rather than refused; it is an error only when no known type
    // remains.
    if (!(types & known))
        return Error(NSCocoaErrorDomain, 2048, Value::makeDictionary({ { "NSDebugDescription", Value("no data detector types") } }));
    return std::shared_ptr<NSDataDetector>(new NSDataDetector(types & known));
}

std::vector<std::shared_ptr<NSTextCheckingResult>> NSDataDetector::matchesInString(std::string_view text, unsigned options,
    NSRange range) const
{
    // The range counts UTF-16 units of the converted text, not bytes of the UTF-8 passed in.
    return matchesInString(utf16String(text), options, range);
}

std::vector<std::shared_ptr<NSTextCheckingResult>> NSDataDetector::matchesInString(std::u16string_view text, unsigned, NSRange range) const
{
    std::vector<std::shared_ptr<NSTextCheckingResult>> results;
    // The matcher's offsets are 32-bit, so a longer text gives no results.
    if (text.size() > size_t(INT32_MAX))
        return results;
    int32_t length = int32_t(text.size());
    // Clamps the range to the text. For 10 units, location 8 and length 5 give 8 to 10, and a
    // location past the end gives an empty range. The length is cut to the text's size before the
    // addition, so a huge one cannot wrap the sum.
    int32_t from = int32_t(std::min<size_t>(range.location, size_t(length)));
    int32_t to = int32_t(std::min<size_t>(size_t(from) + std::min<size_t>(range.length, size_t(length)), size_t(length)));
    if (to <= from)
        return results;
    // Taken before the first pattern is compiled and declared before the matching objects, so it
    // is given back only after they are gone.
    GatePass pass;
    if (!pass.open())
        return results;
    // A read-only alias: the text is not copied.
    icu::UnicodeString unicode(false, text.data(), length);
    std::vector<Found> found;
    if (_types & NSTextCheckingTypeLink)
        findLinks(unicode, from, to, found);
    if (_types & NSTextCheckingTypePhoneNumber)
        findPhoneNumbers(unicode, from, to, found);
    // In text order; where two overlap, the earlier (or, from the same place, the longer) stays.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    int32_t covered = from;
    for (auto& f : found) {
        if (f.start < covered)
            continue;
        results.push_back(f.result);
        covered = f.end;
    }
    return results;
}
