/*
 * Stores text as UTF-16 beside a list of attribute runs whose lengths add up to the text's length.
 * Readers find a position by summing run lengths from the start. Edits clip their range, split
 * runs at its two ends, change the whole runs between, and then coalesce equal neighbours. The
 * value comparison at the top decides which neighbours count as equal, and string equality relies
 * on the merged form, since it compares runs pair by pair.
 */
#include "Platform/Graphics/NSAttributedString.h"

#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"

#include <algorithm>

// Values of different kinds are unequal. Objects are equal when they are the same pointer, which
// covers two nulls; otherwise colours, fonts and paragraph styles are compared by content. Thus
// two separately created but equal fonts do not keep neighbouring runs apart.
bool NSAttributeValueIsEqual(const NSAttributeValue& a, const NSAttributeValue& b)
{
    if (a.index() != b.index())
        return false;
    if (auto* va = std::get_if<Value>(&a))
        return *va == std::get<Value>(b);
    if (auto* ia = std::get_if<UIEdgeInsets>(&a))
        return *ia == std::get<UIEdgeInsets>(b);
    auto& oa = std::get<std::shared_ptr<Object>>(a);
    auto& ob = std::get<std::shared_ptr<Object>>(b);
    if (oa == ob)
        return true;
    if (!oa || !ob)
        return false;
    if (auto ca = std::dynamic_pointer_cast<UIColor>(oa))
        if (auto cb = std::dynamic_pointer_cast<UIColor>(ob))
            return ca->isEqual(*cb);
    if (auto fa = std::dynamic_pointer_cast<UIFont>(oa))
        if (auto fb = std::dynamic_pointer_cast<UIFont>(ob))
            return fa->isEqual(*fb);
    if (auto pa = std::dynamic_pointer_cast<NSParagraphStyle>(oa))
        if (auto pb = std::dynamic_pointer_cast<NSParagraphStyle>(ob))
            return pa->isEqual(*pb);
    // Objects of other classes, or of two different classes, match by identity only.
    return false;
}

bool NSAttributesAreEqual(const NSAttributes& a, const NSAttributes& b)
{
    if (a.size() != b.size())
        return false;
    // Walks both sets in step, so it depends on them yielding their keys in the same order. The
    // size check above keeps ib from running past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !NSAttributeValueIsEqual(ia->second, ib->second))
            return false;
    return true;
}

std::shared_ptr<UIFont> NSAttributesFont(const NSAttributes& attributes) { return NSAttributesObject<UIFont>(attributes, NSFontAttributeName); }

std::shared_ptr<UIColor> NSAttributesForegroundColor(const NSAttributes& attributes)
{
    // The Core Text colour wins when both keys are present.
    if (auto c = NSAttributesObject<UIColor>(attributes, kCTForegroundColorAttributeName))
        return c;
    return NSAttributesObject<UIColor>(attributes, NSForegroundColorAttributeName);
}

std::shared_ptr<NSParagraphStyle> NSAttributesParagraphStyle(const NSAttributes& attributes)
{
    return NSAttributesObject<NSParagraphStyle>(attributes, NSParagraphStyleAttributeName);
}

// An absent key, an object or insets, and a value that is not a number all give nullopt, so a
// caller can tell them from a stored 0.
std::optional<double> NSAttributesNumber(const NSAttributes& attributes, std::string_view key)
{
    auto it = attributes.find(key);
    if (it == attributes.end())
        return std::nullopt;
    auto* v = std::get_if<Value>(&it->second);
    if (!v || !v->isNumber())
        return std::nullopt;
    return v->doubleValue();
}

NSAttributedString::NSAttributedString(std::string_view utf8, NSAttributes attributes)
    : _text(NSStringToUTF16(utf8))
{
    // Empty text gets no run, and its attributes are dropped. Run lengths count UTF-16 units, not
    // UTF-8 bytes: "…" is three bytes but one unit.
    if (!_text.empty())
        _runs.push_back({ long(_text.size()), std::move(attributes) });
}

NSAttributedString NSAttributedString::fromUTF16(std::u16string text, NSAttributes attributes)
{
    NSAttributedString s;
    s._text = std::move(text);
    if (!s._text.empty())
        s._runs.push_back({ long(s._text.size()), std::move(attributes) });
    return s;
}

std::string NSAttributedString::string() const { return NSStringFromUTF16(_text); }

// Forces a range into the text, so the callers can index without further checks. With length 10, {
// 8, 5 } becomes { 8, 2 }, { -3, 5 } becomes { 0, 2 }, and a start past the end gives { 10, 0 }. A
// negative length counts as zero.
CFRange NSAttributedString::clip(CFRange r) const
{
    long n = length();
    long start = std::clamp<long>(r.location, 0, n);
    long end = std::clamp<long>(r.location + std::max<long>(0, r.length), start, n);
    return { start, end - start };
}

// The result refers into the run itself, so it must not be kept across an edit. An index outside
// the text, including one equal to the length, gives the shared empty set and a kCFNotFound range.
// The effective range is one run, which ends wherever any attribute changes.
const NSAttributes& NSAttributedString::attributesAtIndex(long index, CFRange* effectiveRange) const
{
    static const NSAttributes empty;
    long start = 0;
    for (auto& run : _runs) {
        if (index >= start && index < start + run.length) {
            if (effectiveRange)
                *effectiveRange = { start, run.length };
            return run.attributes;
        }
        start += run.length;
    }
    if (effectiveRange)
        *effectiveRange = { kCFNotFound, 0 };
    return empty;
}

// Returns nullptr when the key is missing at the index; otherwise the pointer lives in the run and
// lasts only until an edit. Asking for the range costs a walk over the whole string. If runs of 3
// and 2 units share a font but differ in colour, the font's range at index 1 is { 0, 5 }.
const NSAttributeValue* NSAttributedString::attributeAtIndex(std::string_view key, long index, CFRange* effectiveRange) const
{
    CFRange runRange;
    const NSAttributes& attrs = attributesAtIndex(index, &runRange);
    auto it = attrs.find(key);
    const NSAttributeValue* value = it == attrs.end() ? nullptr : &it->second;
    if (effectiveRange) {
        // Widen over neighbouring runs with the same value of this key.
        *effectiveRange = runRange;
        if (runRange.location != kCFNotFound) {
            enumerateAttribute(key, { 0, length() }, [&](const NSAttributeValue*, CFRange r) {
                if (index >= r.location && index < r.location + r.length)
                    *effectiveRange = r;
            });
        }
    }
    return value;
}

// The block gets references into the runs while they are being walked, so it must not edit this
// string.
void NSAttributedString::enumerateAttributes(CFRange range, const std::function<void(const NSAttributes&, CFRange)>& block) const
{
    range = clip(range);
    long start = 0, end = range.location + range.length;
    for (auto& run : _runs) {
        // Cuts each run to the asked range. For runs of 4 and 6 units and the range { 2, 5 }, the
        // block sees { 2, 2 } and then { 4, 3 }.
        long s = std::max(start, range.location), e = std::min(start + run.length, end);
        if (s < e)
            block(run.attributes, { s, e - s });
        start += run.length;
        if (start >= end)
            break;
    }
}

// Joins neighbouring runs that agree on this one key, whatever their other attributes. Stretches
// without the key are reported too, with a null value.
void NSAttributedString::enumerateAttribute(std::string_view key, CFRange range,
    const std::function<void(const NSAttributeValue*, CFRange)>& block) const
{
    const NSAttributeValue* current = nullptr;
    CFRange currentRange { kCFNotFound, 0 };
    enumerateAttributes(range, [&](const NSAttributes& attrs, CFRange r) {
        auto it = attrs.find(key);
        const NSAttributeValue* value = it == attrs.end() ? nullptr : &it->second;
        // The location tells whether a stretch is pending; current cannot, because null there also
        // means a stretch without the key.
        bool same = currentRange.location != kCFNotFound
            && ((value == nullptr && current == nullptr) || (value && current && NSAttributeValueIsEqual(*value, *current)));
        if (same) {
            currentRange.length += r.length;
            return;
        }
        if (currentRange.location != kCFNotFound)
            block(current, currentRange);
        current = value;
        currentRange = r;
    });
    // A stretch is reported only when the next one starts, so the last is still pending here. For
    // an empty range there is none and the block is not called.
    if (currentRange.location != kCFNotFound)
        block(current, currentRange);
}

NSAttributedString NSAttributedString::attributedSubstringFromRange(CFRange range) const
{
    // Clipping first keeps substr's start within the text, where it would otherwise throw.
    range = clip(range);
    NSAttributedString s;
    s._text = _text.substr(size_t(range.location), size_t(range.length));
    enumerateAttributes(range, [&](const NSAttributes& attrs, CFRange r) { s._runs.push_back({ r.length, attrs }); });
    return s;
}

// Makes a run boundary at the index and returns the position of the run starting there. Splitting
// a single run of 10 at 4 leaves runs of 4 and 6 and returns 1. An existing boundary is reused,
// and the text's end gives the run count, which works as an exclusive bound.
size_t NSAttributedString::splitAt(long index)
{
    long start = 0;
    for (size_t i = 0; i < _runs.size(); ++i) {
        if (index == start)
            return i;
        if (index < start + _runs[i].length) {
            // The tail is built before the run is shortened, since its length comes from the old
            // one.
            Run tail { start + _runs[i].length - index, _runs[i].attributes };
            _runs[i].length = index - start;
            _runs.insert(_runs.begin() + long(i) + 1, std::move(tail));
            return i + 1;
        }
        start += _runs[i].length;
    }
    return _runs.size();
}

// Restores the merged form after an edit: no zero-length runs and no equal neighbours. It moves
// runs, so run positions obtained from splitAt are invalid afterwards.
void NSAttributedString::coalesce()
{
    std::vector<Run> merged;
    for (auto& run : _runs) {
        if (run.length == 0)
            continue;
        if (!merged.empty() && NSAttributesAreEqual(merged.back().attributes, run.attributes))
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    _runs = std::move(merged);
}

// Replaces the whole attribute set over the range, dropping keys that are not in the new one.
void NSAttributedString::setAttributes(const NSAttributes& attributes, CFRange range)
{
    range = clip(range);
    if (range.length == 0)
        return;
    // The start must be split first, because a split shifts the positions of later runs. For one
    // run of 10 and the range { 2, 3 }, the runs become 2, 3 and 5 long, first is 1 and last is 2,
    // so only the middle run changes.
    size_t first = splitAt(range.location), last = splitAt(range.location + range.length);
    for (size_t i = first; i < last; ++i)
        _runs[i].attributes = attributes;
    coalesce();
}

void NSAttributedString::addAttribute(const std::string& key, NSAttributeValue value, CFRange range)
{
    addAttributes({ { key, std::move(value) } }, range);
}

// Overwrites the given keys and keeps the others, unlike setAttributes.
void NSAttributedString::addAttributes(const NSAttributes& attributes, CFRange range)
{
    range = clip(range);
    if (range.length == 0)
        return;
    size_t first = splitAt(range.location), last = splitAt(range.location + range.length);
    for (size_t i = first; i < last; ++i)
        for (auto& [k, v] : attributes)
            _runs[i].attributes[k] = v;
    coalesce();
}

void NSAttributedString::removeAttribute(std::string_view key, CFRange range)
{
    range = clip(range);
    if (range.length == 0)
        return;
    size_t first = splitAt(range.location), last = splitAt(range.location + range.length);
    for (size_t i = first; i < last; ++i) {
        auto it = _runs[i].attributes.find(key);
        if (it != _runs[i].attributes.end())
            _runs[i].attributes.erase(it);
    }
    // Runs that differed only in the removed key are now equal and merge.
    coalesce();
}

void NSAttributedString::replaceCharactersInRange(CFRange range, const NSAttributedString& replacement)
{
    range = clip(range);
    // An empty range gives first equal to last, so nothing is erased and the replacement is simply
    // inserted there.
    size_t first = splitAt(range.location), last = splitAt(range.location + range.length);
    _runs.erase(_runs.begin() + long(first), _runs.begin() + long(last));
    _runs.insert(_runs.begin() + long(first), replacement._runs.begin(), replacement._runs.end());
    // Text and runs must change by the same amounts. Replacing { 3, 4 } in a single run of 10 with
    // 2 units leaves 3, 2 and 3 before merging, matching the 8 units of text.
    _text.replace(size_t(range.location), size_t(range.length), replacement._text);
    coalesce();
}

// Plain text takes on attributes from its surroundings: those of the first replaced character, or,
// for an insertion, of the character before it. At the start it uses the first character, and in
// an empty string it gets none.
void NSAttributedString::replaceCharactersInRange(CFRange range, std::string_view utf8)
{
    range = clip(range);
    NSAttributes attrs;
    if (length() > 0) {
        long at = range.length > 0 ? range.location : std::max<long>(0, range.location - 1);
        // Copies the set, because the edit below changes the runs that the returned reference
        // points into.
        attrs = attributesAtIndex(std::min(at, length() - 1));
    }
    replaceCharactersInRange(range, NSAttributedString(utf8, attrs));
}

void NSAttributedString::appendAttributedString(const NSAttributedString& other) { replaceCharactersInRange({ length(), 0 }, other); }

// An index outside the text is clipped to the nearer end.
void NSAttributedString::insertAttributedString(const NSAttributedString& other, long index)
{
    replaceCharactersInRange({ index, 0 }, other);
}

// The empty replacement has neither text nor runs, so only the removal takes effect.
void NSAttributedString::deleteCharactersInRange(CFRange range) { replaceCharactersInRange(range, NSAttributedString()); }

// Comparing run by run is enough because edits leave runs merged, so equal strings are divided at
// the same places.
bool NSAttributedString::isEqualToAttributedString(const NSAttributedString& other) const
{
    if (_text != other._text || _runs.size() != other._runs.size())
        return false;
    for (size_t i = 0; i < _runs.size(); ++i)
        if (_runs[i].length != other._runs[i].length || !NSAttributesAreEqual(_runs[i].attributes, other._runs[i].attributes))
            return false;
    return true;
}
