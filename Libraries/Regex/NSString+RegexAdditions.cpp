/*
 * Gives the regex core and the block enumerator a string-style interface, where a missing result
 * is nullopt, NSNotFound or false. The public functions fill in defaults (no options, the entire
 * range, capture 0, no error) and name themselves through an RXCaller. Most then go through a
 * small helper that picks the core operation and takes the one field of the result that the
 * operation fills. Keys for dictionaries are first gathered into a flat list, whatever form the
 * caller gave them in. The input string is only read; replaced text comes back as a new string.
 */
#include "Libraries/Regex/NSString+RegexAdditions.h"

#include "Libraries/Regex/RXBlockEnumeration.h"
#include "Libraries/Regex/RXRegexCore.h"

namespace {


// The selector is the Objective-C style name of the public function, so it has to be changed along
// with the overload that passes it.
RXCaller instance(const char* selector) { return RXCaller { '-', "NSString", selector }; }
RXCaller classMethod(const char* selector) { return RXCaller { '+', "NSString", selector }; }

// A failed search has NSNotFound as its location; the matching tests below rely on that and not on
// the length, since a match may be empty.
NSRange rangeFor(const RXCaller& caller, std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, long capture, RXErrorOut error)
{
    return rx_performRegexOp(caller, RXRegexOpRange, regex, options, capture, string, &range, {}, error).range;
}

// Asks for the range as well as the text, because the text alone cannot tell an empty match from
// no match: an empty match at 3 has location 3 and gives an empty string, while no match gives
// nullopt.
std::optional<std::string> substringFor(const RXCaller& caller, std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, long capture, RXErrorOut error)
{
    RXRegexResult result = rx_performRegexOp(caller, RXRegexOpRange | RXRegexOpWantsSubstring, regex, options, capture,
        string, &range, {}, error);
    if (result.range.location == NSNotFound)
        return std::nullopt;
    // A member of a local is not moved by a plain return, so the move is spelled out to avoid
    // copying the text.
    return std::move(result.string);
}

// The operation decides what the strings are: pieces between matches, one capture from the
// matches, or the captures of one match. Only isNil becomes nullopt; an empty array that is not
// nil is passed on as an empty array.
std::optional<RXStringArray> stringsFor(const RXCaller& caller, int op, std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, long capture, RXErrorOut error)
{
    RXRegexResult result = rx_performRegexOp(caller, op, regex, options, capture, string, &range, {}, error);
    if (result.isNil)
        return std::nullopt;
    return std::move(result.strings);
}

// Groups need both flags, and the answer then sits in the groups field, not in strings as for
// stringsFor. The capture number is fixed at 0 here.
std::optional<std::vector<RXStringArray>> groupsFor(const RXCaller& caller, std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error)
{
    RXRegexResult result = rx_performRegexOp(caller, RXRegexOpArrayOfCaptures | RXRegexOpGroupArrays, regex, options,
        0, string, &range, {}, error);
    if (result.isNil)
        return std::nullopt;
    return std::move(result.groups);
}

// At most this many pairs are read from a key list.
constexpr size_t kMaximumKeyPairs = 62;

// Two parallel vectors, where entry i of captures belongs to entry i of keys. They must be filled
// together, as list() reports one size for both.
struct KeyPairs {
    // The key texts are not copied, so the caller's strings must live until the search is over.
    std::vector<const char*> keys;
    std::vector<int> captures;
    // The list points into the vectors: it is valid only while this object lives and gets no
    // further pairs.
    RXKeyList list() const { return RXKeyList { keys.data(), captures.data(), keys.size() }; }
};

// Reading ends at the first null key, even if more pairs follow: with keys "a", null and "c" only
// "a" is used. Pairs beyond the limit are dropped without an error.
KeyPairs pairsFrom(std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs;
    for (const RXKeyCapture& pair : keysAndCaptures) {
        if (!pair.key || pairs.keys.size() == kMaximumKeyPairs)
            break;
        pairs.keys.push_back(pair.key);
        pairs.captures.push_back(pair.capture);
    }
    return pairs;
}

// The arguments after firstKey must alternate an int capture and a key, ending with a null key
// pointer. A capture passed as a long, or a missing end, makes the reads undefined.
KeyPairs pairsFrom(const char* firstKey, va_list arguments)
{
    KeyPairs pairs;
    va_list copy;
    // Reading from a copy leaves the caller's own list where it was; the copy has to be closed
    // with va_end below.
    va_copy(copy, arguments);
    const char* key = firstKey;
    while (key && pairs.keys.size() < kMaximumKeyPairs) {
        pairs.keys.push_back(key);
        // The capture comes before the next key: with firstKey "a" and arguments 1, "b", 2, null,
        // the loop stores a with 1, then b with 2, and stops.
        pairs.captures.push_back(va_arg(copy, int));
        key = va_arg(copy, const char*);
    }
    va_end(copy);
    return pairs;
}

// Shared by the single and the array forms; the operation decides how many dictionaries come back.
// The key list is passed by address and so needs to live only for this call.
RXRegexResult dictionariesFor(const RXCaller& caller, int op, std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, const RXKeyList& keys)
{
    return rx_performRegexOp(caller, op, regex, options, 0, string, &range, {}, error, &keys);
}

// The result is taken by value so that its dictionary can be moved out. A result that is not nil
// must hold at least one dictionary, since front() on an empty vector is undefined.
std::optional<RXCaptureDictionary> firstDictionary(RXRegexResult result)
{
    if (result.isNil)
        return std::nullopt;
    return std::move(result.dictionaries.front());
}

// Unlike firstDictionary, this copes with an empty vector and returns it as such; nullopt is kept
// for a nil result.
std::optional<std::vector<RXCaptureDictionary>> allDictionaries(RXRegexResult result)
{
    if (result.isNil)
        return std::nullopt;
    return std::move(result.dictionaries);
}

// The core's mutable flag is left out here, so the new text comes back in the result and the
// source stays as it was.
std::optional<std::string> replacedFor(const RXCaller& caller, std::string_view string, std::string_view regex,
    std::string_view replacement, RXRegexOptions options, NSRange range, RXErrorOut error)
{
    RXRegexResult result
        = rx_performRegexOp(caller, RXRegexOpReplace, regex, options, 0, string, &range, replacement, error);
    if (result.isNil)
        return std::nullopt;
    return std::move(result.string);
}

} // namespace

// In this group the regex is itself the receiver, and there is no text to search. A negative count
// stands for a regex that could not be used.
long captureCount(std::string_view regex) { return rx_captureCount(instance("captureCount"), regex, 0, nullptr); }

long captureCountWithOptions(std::string_view regex, RXRegexOptions options, RXErrorOut error)
{
    return rx_captureCount(instance("captureCountWithOptions:error:"), regex, options, error);
}

// Gives the same count as captureCount; only the caller changes, to a class method.
long captureCountForRegex(std::string_view regex)
{
    return rx_captureCount(classMethod("captureCountForRegex:"), regex, 0, nullptr);
}

long captureCountForRegex(std::string_view regex, RXRegexOptions options, RXErrorOut error)
{
    return rx_captureCount(classMethod("captureCountForRegex:options:error:"), regex, options, error);
}

// Validity is read from the capture count: "a(b)c" has 1 and "abc" has 0, and both are valid, so
// the test must be >= 0 and not > 0.
bool isRegexValid(std::string_view regex) { return rx_captureCount(instance("isRegexValid"), regex, 0, nullptr) >= 0; }

// The options matter to the answer, since they can change how the pattern is read; test with the
// ones the search will use.
bool isRegexValidWithOptions(std::string_view regex, RXRegexOptions options, RXErrorOut error)
{
    return rx_captureCount(instance("isRegexValidWithOptions:error:"), regex, options, error) >= 0;
}

// Looks for a match anywhere in the string, not for a match of the whole of it. An empty match
// counts too, because only the location is tested.
bool isMatchedByRegex(std::string_view string, std::string_view regex)
{
    return rangeFor(instance("isMatchedByRegex:"), string, regex, 0, RXEntireRange, 0, nullptr).location != NSNotFound;
}

bool isMatchedByRegex(std::string_view string, std::string_view regex, NSRange range)
{
    return rangeFor(instance("isMatchedByRegex:inRange:"), string, regex, 0, range, 0, nullptr).location != NSNotFound;
}

// False covers both no match and a failed search; pass error to tell them apart.
bool isMatchedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options, NSRange range,
    RXErrorOut error)
{
    return rangeFor(instance("isMatchedByRegex:options:inRange:error:"), string, regex, options, range, 0, error).location
        != NSNotFound;
}

// Capture 0 is the whole match.
NSRange rangeOfRegex(std::string_view string, std::string_view regex)
{
    return rangeFor(instance("rangeOfRegex:"), string, regex, 0, RXEntireRange, 0, nullptr);
}

// The type of the third argument picks the overload: a number is a capture group here, while an
// NSRange limits the search in the next one.
NSRange rangeOfRegex(std::string_view string, std::string_view regex, long capture)
{
    return rangeFor(instance("rangeOfRegex:capture:"), string, regex, 0, RXEntireRange, capture, nullptr);
}

NSRange rangeOfRegex(std::string_view string, std::string_view regex, NSRange range)
{
    return rangeFor(instance("rangeOfRegex:inRange:"), string, regex, 0, range, 0, nullptr);
}

// The range limits where the search looks, and the capture selects which part of the match is
// reported.
NSRange rangeOfRegex(std::string_view string, std::string_view regex, RXRegexOptions options, NSRange range,
    long capture, RXErrorOut error)
{
    return rangeFor(instance("rangeOfRegex:options:inRange:capture:error:"), string, regex, options, range, capture, error);
}

// Returns the whole match; test the optional and not the text, as a match can be empty.
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex)
{
    return substringFor(instance("stringByMatching:"), string, regex, 0, RXEntireRange, 0, nullptr);
}

// A result of nullopt here means that the requested capture has no range, which can happen
// although the regex as a whole matched: "(a)|b" on "b" leaves capture 1 unset.
std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex, long capture)
{
    return substringFor(instance("stringByMatching:capture:"), string, regex, 0, RXEntireRange, capture, nullptr);
}

std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex, NSRange range)
{
    return substringFor(instance("stringByMatching:inRange:"), string, regex, 0, range, 0, nullptr);
}

std::optional<std::string> stringByMatching(std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, long capture, RXErrorOut error)
{
    return substringFor(
        instance("stringByMatching:options:inRange:capture:error:"), string, regex, options, range, capture, error);
}

// The regex describes the separators, so the strings returned are the text around the matches. The
// capture number has no role in splitting and is passed as 0.
std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex)
{
    return stringsFor(instance("componentsSeparatedByRegex:"), RXRegexOpSplit, string, regex, 0, RXEntireRange, 0, nullptr);
}

std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex, NSRange range)
{
    return stringsFor(instance("componentsSeparatedByRegex:range:"), RXRegexOpSplit, string, regex, 0, range, 0, nullptr);
}

std::optional<RXStringArray> componentsSeparatedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error)
{
    return stringsFor(
        instance("componentsSeparatedByRegex:options:range:error:"), RXRegexOpSplit, string, regex, options, range, 0, error);
}

// With capture 0 the strings are the whole matches.
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex)
{
    return stringsFor(instance("componentsMatchedByRegex:"), RXRegexOpArray, string, regex, 0, RXEntireRange, 0, nullptr);
}

// Takes the same capture from the matches, so for key and value pairs one call gives the keys and
// another the values.
std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex, long capture)
{
    return stringsFor(
        instance("componentsMatchedByRegex:capture:"), RXRegexOpArray, string, regex, 0, RXEntireRange, capture, nullptr);
}

std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex, NSRange range)
{
    return stringsFor(instance("componentsMatchedByRegex:range:"), RXRegexOpArray, string, regex, 0, range, 0, nullptr);
}

std::optional<RXStringArray> componentsMatchedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, long capture, RXErrorOut error)
{
    return stringsFor(instance("componentsMatchedByRegex:options:range:capture:error:"), RXRegexOpArray, string, regex,
        options, range, capture, error);
}

// Returns one flat array of captures for a single match. To get the captures of further matches,
// use arrayOfCaptureComponentsMatchedByRegex.
std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex)
{
    return stringsFor(instance("captureComponentsMatchedByRegex:"), RXRegexOpCapturesArray, string, regex, 0,
        RXEntireRange, 0, nullptr);
}

std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex,
    NSRange range)
{
    return stringsFor(instance("captureComponentsMatchedByRegex:range:"), RXRegexOpCapturesArray, string, regex, 0,
        range, 0, nullptr);
}

std::optional<RXStringArray> captureComponentsMatchedByRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error)
{
    return stringsFor(instance("captureComponentsMatchedByRegex:options:range:error:"), RXRegexOpCapturesArray, string,
        regex, options, range, 0, error);
}

// One inner array per match, so the outer index is the match and the inner one the capture. This
// goes through groupsFor because stringsFor can carry only a flat array.
std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex)
{
    return groupsFor(instance("arrayOfCaptureComponentsMatchedByRegex:"), string, regex, 0, RXEntireRange, nullptr);
}

std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex, NSRange range)
{
    return groupsFor(instance("arrayOfCaptureComponentsMatchedByRegex:range:"), string, regex, 0, range, nullptr);
}

std::optional<std::vector<RXStringArray>> arrayOfCaptureComponentsMatchedByRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error)
{
    return groupsFor(
        instance("arrayOfCaptureComponentsMatchedByRegex:options:range:error:"), string, regex, options, range, error);
}

// The pairs are kept in a named local because the key list points into them; they must outlast the
// search inside the return statement.
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return firstDictionary(dictionariesFor(instance("dictionaryByMatchingRegex:withKeysAndCaptures:"),
        RXRegexOpDictionary, string, regex, 0, RXEntireRange, nullptr, pairs.list()));
}

std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    NSRange range, std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return firstDictionary(dictionariesFor(instance("dictionaryByMatchingRegex:range:withKeysAndCaptures:"),
        RXRegexOpDictionary, string, regex, 0, range, nullptr, pairs.list()));
}

// The list of pairs comes last, after error, so the search settings keep the order they have in
// the other overloads.
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return firstDictionary(dictionariesFor(instance("dictionaryByMatchingRegex:options:range:error:withKeysAndCaptures:"),
        RXRegexOpDictionary, string, regex, options, range, error, pairs.list()));
}

// This form is for callers that are variadic themselves and pass on their own va_list. The rules
// for its contents are those of pairsFrom.
std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, const char* firstKey, va_list arguments)
{
    KeyPairs pairs = pairsFrom(firstKey, arguments);
    return firstDictionary(dictionariesFor(instance("dictionaryByMatchingRegex:options:range:error:withFirstKey:arguments:"),
        RXRegexOpDictionary, string, regex, options, range, error, pairs.list()));
}

std::optional<RXCaptureDictionary> dictionaryByMatchingRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, const char* const* keys, const int* captures, size_t count)
{
    // The caller's arrays are used directly. Neither the stop at a null key nor the limit on pairs
    // applies here, so count must not exceed the length of either array.
    RXKeyList list { keys, captures, count };
    return firstDictionary(dictionariesFor(instance("dictionaryByMatchingRegex:options:range:error:withKeys:forCaptures:count:"),
        RXRegexOpDictionary, string, regex, options, range, error, list));
}

// The same keys are applied to the matches in turn, one dictionary for each;
// dictionaryByMatchingRegex gives just one.
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return allDictionaries(dictionariesFor(instance("arrayOfDictionariesByMatchingRegex:withKeysAndCaptures:"),
        RXRegexOpArrayOfDictionaries, string, regex, 0, RXEntireRange, nullptr, pairs.list()));
}

std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, NSRange range, std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return allDictionaries(dictionariesFor(instance("arrayOfDictionariesByMatchingRegex:range:withKeysAndCaptures:"),
        RXRegexOpArrayOfDictionaries, string, regex, 0, range, nullptr, pairs.list()));
}

// Choose this form when a failure must be told from a search without matches, since it passes
// error on.
std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error,
    std::initializer_list<RXKeyCapture> keysAndCaptures)
{
    KeyPairs pairs = pairsFrom(keysAndCaptures);
    return allDictionaries(dictionariesFor(
        instance("arrayOfDictionariesByMatchingRegex:options:range:error:withKeysAndCaptures:"),
        RXRegexOpArrayOfDictionaries, string, regex, options, range, error, pairs.list()));
}

std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error, const char* firstKey,
    va_list arguments)
{
    // The caller's va_list is read through a copy, so the caller must still end its own.
    KeyPairs pairs = pairsFrom(firstKey, arguments);
    return allDictionaries(dictionariesFor(
        instance("arrayOfDictionariesByMatchingRegex:options:range:error:withFirstKey:arguments:"),
        RXRegexOpArrayOfDictionaries, string, regex, options, range, error, pairs.list()));
}

std::optional<std::vector<RXCaptureDictionary>> arrayOfDictionariesByMatchingRegex(std::string_view string,
    std::string_view regex, RXRegexOptions options, NSRange range, RXErrorOut error, const char* const* keys,
    const int* captures, size_t count)
{
    // Nothing is copied: both arrays and the key texts must stay in place until the call returns.
    RXKeyList list { keys, captures, count };
    return allDictionaries(dictionariesFor(
        instance("arrayOfDictionariesByMatchingRegex:options:range:error:withKeys:forCaptures:count:"),
        RXRegexOpArrayOfDictionaries, string, regex, options, range, error, list));
}

// The replacement is a template for the regex core, not plain text, so a literal one may need
// escaping; in ICU templates $1 stands for capture 1.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement)
{
    return replacedFor(instance("stringByReplacingOccurrencesOfRegex:withString:"), string, regex, replacement, 0,
        RXEntireRange, nullptr);
}

// Only matches within the range are replaced.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement, NSRange range)
{
    return replacedFor(instance("stringByReplacingOccurrencesOfRegex:withString:range:"), string, regex, replacement, 0,
        range, nullptr);
}

std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    std::string_view replacement, RXRegexOptions options, NSRange range, RXErrorOut error)
{
    return replacedFor(instance("stringByReplacingOccurrencesOfRegex:withString:options:range:error:"), string, regex,
        replacement, options, range, error);
}

// The block is passed by address and used only during this call. The last argument is the slot for
// replacement blocks and stays null, as this operation collects no text.
bool enumerateStringsMatchedByRegex(std::string_view string, std::string_view regex, const RXEnumerationBlock& block)
{
    return rx_performEnumerationUsingBlock(instance("enumerateStringsMatchedByRegex:usingBlock:"),
        RXBlockOp::EnumerateMatches, regex, 0, string, RXEntireRange, nullptr, 0, &block, nullptr)
        .ok;
}

// The result says whether the enumeration ran properly, not whether something matched; count calls
// in the block if that matters.
bool enumerateStringsMatchedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock& block)
{
    return rx_performEnumerationUsingBlock(
        instance("enumerateStringsMatchedByRegex:options:inRange:error:enumerationOptions:usingBlock:"),
        RXBlockOp::EnumerateMatches, regex, options, string, range, error, enumerationOptions, &block, nullptr)
        .ok;
}

// Differs from the matched form only in the operation: the block is given the pieces between
// matches, not the matches.
bool enumerateStringsSeparatedByRegex(std::string_view string, std::string_view regex, const RXEnumerationBlock& block)
{
    return rx_performEnumerationUsingBlock(instance("enumerateStringsSeparatedByRegex:usingBlock:"),
        RXBlockOp::EnumeratePieces, regex, 0, string, RXEntireRange, nullptr, 0, &block, nullptr)
        .ok;
}

bool enumerateStringsSeparatedByRegex(std::string_view string, std::string_view regex, RXRegexOptions options,
    NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions, const RXEnumerationBlock& block)
{
    return rx_performEnumerationUsingBlock(
        instance("enumerateStringsSeparatedByRegex:options:inRange:error:enumerationOptions:usingBlock:"),
        RXBlockOp::EnumeratePieces, regex, options, string, range, error, enumerationOptions, &block, nullptr)
        .ok;
}

// The enumeration slot is null and the replacement block goes last, the reverse of the enumerating
// functions. The new text is returned as the enumerator left it, without a look at ok or the
// count.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    const RXReplacementBlock& block)
{
    return rx_performEnumerationUsingBlock(instance("stringByReplacingOccurrencesOfRegex:usingBlock:"),
        RXBlockOp::Replace, regex, 0, string, RXEntireRange, nullptr, 0, nullptr, &block)
        .string;
}

// Replacing through a block suits text that depends on the match itself; a fixed pattern of
// captures is simpler with the template overloads.
std::optional<std::string> stringByReplacingOccurrencesOfRegex(std::string_view string, std::string_view regex,
    RXRegexOptions options, NSRange range, RXErrorOut error, RXRegexEnumerationOptions enumerationOptions,
    const RXReplacementBlock& block)
{
    return rx_performEnumerationUsingBlock(
        instance("stringByReplacingOccurrencesOfRegex:options:inRange:error:enumerationOptions:usingBlock:"),
        RXBlockOp::Replace, regex, options, string, range, error, enumerationOptions, nullptr, &block)
        .string;
}

// Only forwards to the regex core, which owns the cache; this file keeps no state of its own.
void clearStringCache() { rx_clearStringCache(); }

void flushCachedRegexData(std::string_view string) { rx_flushCachedRegexData(string); }
