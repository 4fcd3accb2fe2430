/*
 * Fetches an HTML page or a style sheet together with the resources it names, and can rewrite the
 * references so that the result stands without its server. When the response is in,
 * prepareToFinish hands it to the HTML or CSS parser, which fills the resource list.
 * fetchResources then starts child requests of the same class, so a frame goes through the same
 * steps one level down. Requests under one top page share an archive record that assigns each URL
 * to one fetching request, spots circular waits and holds the inlining budget. Once the queue and
 * the shared resources are done, finishedFetchingExternalResources rewrites the body and completes
 * the request. Where locks nest, the document lock is taken first and a resource or archive lock
 * inside it.
 */
#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/ExpansionBudget.h"
#include "Platform/Foundation/HTMLCharset.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Foundation/NSXMLParser.h"
#include "Platform/RunLoop/NSThread.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <strings.h>

namespace {

// Used both to collect references and to rewrite them, so the two passes look at the same kinds of
// node. Links (//a/@href) are matched although they are not fetched: the file URL mode makes them
// absolute. "//style" yields elements, the other parts yield attributes, which is why the passes
// test a node's own name as well as its parent's.
constexpr const char* resourceExpression = "//link/@href|//a/@href|//script/@src|//img/@src|//frame/@src|//iframe/@src|//style|"
                                           "//*/@style|//source/@src|//video/@poster|//audio/@src";
// With recovery, as the web view reads pages: script and style text runs to its own end tag, so
// "</div>" inside a script stays in it. Pages arrive decoded to UTF-8 and their own declarations
// are not read again.
constexpr int htmlReadOptions
    = HTML_PARSE_NONET | HTML_PARSE_NOWARNING | HTML_PARSE_NOERROR | HTML_PARSE_RECOVER | HTML_PARSE_IGNORE_ENC;
// Codes for the errors made here: 100 when the response's text cannot be read before parsing, 101
// for a failed parse and for failures of the rewriting stage, an exceeded budget included.
constexpr long unableToReadTextError = 100;
constexpr long unableToParseError = 101;

// Serialises parsing and rewriting of documents across page requests. libxml2 itself is set up
// once for the process and never torn down: the web view and the XML parsers share it.
std::mutex& documentLock()
{
    // Made on first use, so it does not depend on the order in which static objects are set up. It
    // is not recursive: code that holds it must not call releaseDocument, which takes it again.
    static std::mutex lock;
    return lock;
}

// Works byte by byte, so UTF-8 text outside ASCII is not case-folded as characters. The lambda
// takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Narrows the half-open range [begin, end) from both ends while the bytes are in `set`. The test
// against '\0' is needed because strchr also finds the terminator of `set`, so a NUL in the text
// would count as a member. For "  a " and the range 0 to 4 the answer is {2, 3}; text made up of
// set members alone gives an empty range.
std::pair<size_t, size_t> trimmedRange(const std::string& text, size_t begin, size_t end, const char* set)
{
    while (begin < end && std::strchr(set, text[begin]) && text[begin] != '\0')
        ++begin;
    while (end > begin && std::strchr(set, text[end - 1]) && text[end - 1] != '\0')
        --end;
    return { begin, end };
}

constexpr const char* whiteSpace = " \t\n\r\f\v";

std::string trimmed(const std::string& text)
{
    auto [b, e] = trimmedRange(text, 0, text.size(), whiteSpace);
    return text.substr(b, e - b);
}

// The argument of a url( ) without its white space and quotes, as offsets into `text`.
std::pair<size_t, size_t> urlArgument(const std::string& text, size_t begin, size_t end)
{
    // Three passes, as white space may stand both outside and inside the quotes. For the eleven
    // characters between the brackets of url( " a.png " ) the range goes from {0, 11} to {1, 10},
    // then {2, 9} without the quotes, then {3, 8}, which is a.png.
    auto r = trimmedRange(text, begin, end, whiteSpace);
    r = trimmedRange(text, r.first, r.second, "\"'");
    return trimmedRange(text, r.first, r.second, whiteSpace);
}

// Calls `visit` with the range of each url( ) argument, in order.
void forEachCSSURL(const std::string& text, const std::function<void(size_t, size_t, size_t, size_t)>& visit)
{
    // A plain text scan, with no CSS grammar behind it: "url(" is matched in any case and its
    // argument runs to the next ")". An opening without a ")" ends the walk, so `visit` is called
    // for closed arguments only. It gets the bounds between the brackets first, then the trimmed
    // ones.
    size_t at = 0;
    while (at < text.size()) {
        size_t found = std::string::npos;
        for (size_t i = at; i + 4 <= text.size(); ++i)
            if (::strncasecmp(text.c_str() + i, "url(", 4) == 0) {
                found = i;
                break;
            }
        if (found == std::string::npos)
            return;
        size_t open = found + 4;
        size_t close = text.find(')', open);
        if (close == std::string::npos)
            return;
        auto [b, e] = urlArgument(text, open, close);
        visit(open, close, b, e);
        // Resuming after the bracket guarantees progress and keeps ranges from overlapping, which
        // CSSStringReplacingURLs needs when it copies the text between them.
        at = close + 1;
    }
}

std::string nodeContent(xmlNodePtr node)
{
    // libxml2 returns an allocated copy that the caller must release with xmlFree. A null result
    // becomes an empty string, so callers need no null test.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Set content is read for entities, so "&" in a URL must go in escaped.
void setNodeContent(xmlDocPtr doc, xmlNodePtr node, const std::string& text)
{
    // For example "a?x=1&y=2" goes in as "a?x=1&amp;y=2" and reads back as it was. Given raw, "&y"
    // would be taken as the start of an entity reference.
    xmlChar* escaped = xmlEncodeSpecialChars(doc, reinterpret_cast<const xmlChar*>(text.c_str()));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

bool namedNoCase(const xmlChar* name, const char* wanted)
{
    return name && ::strcasecmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

// Walks the attribute list because xmlGetProp compares names by exact case, while pages may write
// CHARSET or Http-Equiv. An absent attribute and an empty one both give an empty string.
std::string propertyOf(xmlNodePtr node, const char* name)
{
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
        if (namedNoCase(attribute->name, name)) {
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
            std::string text = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            return text;
        }
    return {};
}

void setPropertyOf(xmlNodePtr node, const char* name, const std::string& value)
{
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
        if (namedNoCase(attribute->name, name)) {
            // The attribute's own spelling is passed back, so "Charset" is overwritten. Using
            // `name` here would add a second attribute beside it.
            xmlSetProp(node, attribute->name, reinterpret_cast<const xmlChar*>(value.c_str()));
            return;
        }
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}

// Goes along siblings in the loop and down into children by recursion, so nodes come out in
// document order. The nodes are gathered before declareEncoding changes anything.
void collectMetas(xmlNodePtr node, std::vector<xmlNodePtr>& metas)
{
    for (; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE) {
            if (namedNoCase(node->name, "meta"))
                metas.push_back(node);
            collectMetas(node->children, metas);
        }
}

// The page's own charset declarations name the encoding it is written in; a page without one
// gets one at the start of its head, so that it reads the same away from its server.
void declareEncoding(xmlDocPtr doc, const std::string& encoding, bool addWhenNone)
{
    std::vector<xmlNodePtr> metas;
    collectMetas(doc->children, metas);
    bool declared = false;
    for (xmlNodePtr meta : metas) {
        // The exact name "charset" counts even when its value is empty; another spelling, such as
        // "CHARSET", counts only with a value, since propertyOf cannot tell empty from absent.
        if (xmlHasProp(meta, reinterpret_cast<const xmlChar*>("charset")) || !propertyOf(meta, "charset").empty()) {
            setPropertyOf(meta, "charset", encoding);
            declared = true;
        } else if (lower(trimmed(propertyOf(meta, "http-equiv"))) == "content-type"
            && lower(propertyOf(meta, "content")).find("charset") != std::string::npos) {
            // The whole value is replaced, not just the label: "text/html; charset=big5" becomes
            // "text/html; charset=utf-8" when the page is written as UTF-8. A content-type meta
            // that names no charset is left alone and does not count as a declaration.
            setPropertyOf(meta, "content", "text/html; charset=" + encoding);
            declared = true;
        }
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (declared || !addWhenNone || !root)
        return;
    // Without a head element the root itself takes the new meta. Only direct children of the root
    // are looked at, and the last head among them is used.
    xmlNodePtr parent = root;
    for (xmlNodePtr child = root->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && namedNoCase(child->name, "head"))
            parent = child;
    xmlNodePtr meta = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("meta"), nullptr);
    xmlSetProp(meta, reinterpret_cast<const xmlChar*>("charset"), reinterpret_cast<const xmlChar*>(encoding.c_str()));
    // It goes in front of the other children because browsers look for a charset only near the
    // start of a page; at the end of a long head it could be missed.
    if (parent->children)
        xmlAddPrevSibling(parent->children, meta);
    else
        xmlAddChild(parent, meta);
}

// "</" as "<\/": the same to a style sheet, and no end tag to the page around it.
std::string withEndTagsEscaped(const std::string& text)
{
    // "a</style>" comes out as "a<\/style>". A "<" that is not followed by "/" is copied
    // unchanged, and the length test keeps a "<" at the very end from reading past the text.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
            out += '\\';
    }
    return out;
}

// A host name or address literal a connection can be made to.
bool usableHost(const std::string& host)
{
    if (host.empty())
        return false;
    // A bracketed literal needs at least one character inside, so "[::1]" passes and "[]" does
    // not. Only hex digits, colons and dots may stand between the brackets.
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']'
            && std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
    return std::all_of(host.begin(), host.end(),
        [](unsigned char c) { return c != 0 && (std::isalnum(c) || std::strchr("-._~%!$&'()*+,;=", c)); });
}

// Fragments are not sent to a server, so "p.html#a" and "p.html#b" are one resource. Archive keys
// and the comparison with parent pages both use this form.
std::string withoutFragment(const std::string& url)
{
    auto hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

// ICU's name for the platform's encoding number, for writing text back in the answer's encoding.
const char* converterName(unsigned encoding)
{
    // A number not listed gives null, and encodedText then writes the text as UTF-8 instead of
    // failing.
    switch (encoding) {
    case 1: return "US-ASCII";
    case 3: return "EUC-JP";
    case 4: return "UTF-8";
    case 5: return "ISO-8859-1";
    case 8: return "Shift_JIS";
    case 9: return "ISO-8859-2";
    case 10: return "UTF-16";
    case 11: return "windows-1251";
    case 12: return "windows-1252";
    case 13: return "windows-1253";
    case 14: return "windows-1254";
    case 15: return "windows-1250";
    case 21: return "ISO-2022-JP";
    case 0x90000100: return "UTF-16BE";
    case 0x94000100: return "UTF-16LE";
    case 0x98000100: return "UTF-32BE";
    case 0x9c000100: return "UTF-32LE";
    default: return nullptr;
    }
}

// Messages a request's own resource queue sends to it. respondsToSelector answers yes to these
// before it asks the parent, since each page handles the resources it started.
const std::set<SEL>& ownSelectors()
{
    static const std::set<SEL> s { "externalResourceFetchSucceeded:", "externalResourceFetchFailed:", "finishedFetchingExternalResources:" };
    return s;
}
// Messages meant for the outside delegate. respondsToSelector and performSelector consult this
// same set, so what is announced is also what gets forwarded; a selector added here reaches both.
const std::set<SEL>& delegateSelectors()
{
    static const std::set<SEL> s { "requestStarted:", "request:didReceiveResponseHeaders:", "request:willRedirectToURL:",
        "requestFinished:", "requestFailed:", "request:didReceiveData:", "authenticationNeededForRequest:",
        "proxyAuthenticationNeededForRequest:" };
    return s;
}

} // namespace

// What a top page and every request under it share: who fetches each URL, who waits for whom,
// and the one budget for what the archive inlines.
struct HRWebPageArchive {
    // One URL of the archive, keyed by its absolute form without fragment. A node is made when a
    // request takes on the URL, before anything is fetched, so that later pages find it and wait
    // instead of fetching again.
    struct Node {
        int owner { 0 };
        // Set by publishResource together with `entry` and `failure`, which mean nothing before
        // that. A page that finds it set takes the result at once; one that finds it clear becomes
        // a waiter or leaves the reference as written.
        bool done { false };
        HRError failure;
        HRWebPageRequest::Entry entry;
        // Weak, so that waiting for a resource does not keep a page alive. The list is emptied
        // when the resource is published, and each waiter is told once.
        std::vector<std::weak_ptr<HRWebPageRequest>> waiters;
    };
    // Guards the node map, the waiting graph and the counters, which requests on different threads
    // use. It is released before another page is called.
    std::mutex lock;
    int nextID { 0 };
    std::map<std::string, Node> nodes;
    // A request's id → the requests it waits for: its own resources and those it shares.
    std::map<int, std::set<int>> waitsFor;
    // Limits for inlining: `cap` is the absolute bound, taken from the top page's maximum body
    // length; `fetched` counts the bytes the archive's requests brought in; `spent` is what
    // rewritten pages have already been granted. See spendArchiveBudget for how they combine.
    uint64_t cap { 0 };
    uint64_t fetched { 0 };
    uint64_t spent { 0 };

    // Whether `from` waits, directly or not, for `to`.
    bool reaches(int from, int to) const
    {
        // A depth-first walk over waitsFor with its own stack; `seen` stops repeats where several
        // pages wait for the same request. The caller must hold `lock`. If page 0 waits for frame
        // 1 and frame 1 names a URL that page 0 owns, reaches(0, 1) goes from 0 to 1 and answers
        // true: were frame 1 to wait as well, neither could finish. A request reaches itself.
        std::vector<int> stack { from };
        std::set<int> seen;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            if (at == to)
                return true;
            if (!seen.insert(at).second)
                continue;
            if (auto it = waitsFor.find(at); it != waitsFor.end())
                stack.insert(stack.end(), it->second.begin(), it->second.end());
        }
        return false;
    }
};

// MARK: Object

std::shared_ptr<HRWebPageRequest> HRWebPageRequest::requestWithURL(const std::optional<NSURL>& url)
{
    return std::make_shared<HRWebPageRequest>(Private {}, url);
}

HRWebPageRequest::HRWebPageRequest(Private p, std::optional<NSURL> url)
    : HRHTTPRequest(p, std::move(url))
{
}

HRWebPageRequest::~HRWebPageRequest()
{
    // Children still running would report to an object that is going away, so they are cancelled
    // first. `_doc` is still set here when the request ends between parsing and rewriting.
    if (_externalResourceQueue)
        _externalResourceQueue->cancelAllOperations();
    if (_doc) {
        std::lock_guard lock(documentLock());
        xmlFreeDoc(_doc);
    }
}

std::shared_ptr<HRNetworkQueue> HRWebPageRequest::externalResourceQueue() const
{
    // Returns a copy of the pointer taken under the lock, so callers can use the queue after the
    // lock is released even if fetchResources swaps it meanwhile.
    std::lock_guard lock(_resourceLock);
    return _externalResourceQueue;
}

Value HRWebPageRequest::resourceList() const
{
    // Builds a separate dictionary keyed by the references as the page writes them, trimmed. A
    // resource that has not arrived yet appears with an empty dictionary, as a key is set only
    // when its value is known.
    std::lock_guard lock(_resourceLock);
    Value list = Value::makeDictionary();
    for (const auto& [reference, entry] : _resourceList) {
        Value item = Value::makeDictionary();
        if (!entry.contentType.empty())
            item.set("ContentType", Value(entry.contentType));
        if (entry.dataPath)
            item.set("DataPath", Value(*entry.dataPath));
        if (entry.data)
            item.set("Data", Value(*entry.data));
        list.set(reference, std::move(item));
    }
    return list;
}

void HRWebPageRequest::cancel()
{
    HRHTTPRequest::cancel();
    // The queue is cancelled without holding `_resourceLock`, because the handlers for failed
    // resources take that lock themselves.
    if (auto queue = externalResourceQueue())
        queue->cancelAllOperations();
}

int HRWebPageRequest::nestingDepth() const
{
    // 0 for the top page, 1 for a resource it names, and so on. addURLToFetch compares it with the
    // maximum depth.
    int depth = 0;
    for (auto parent = _parentRequest; parent; parent = parent->_parentRequest)
        ++depth;
    return depth;
}

// MARK: After the response

void HRWebPageRequest::prepareToStart()
{
    // Kept from the first start, so headers added to the request afterwards are not handed on to
    // its resources by headersForResourceAt.
    if (!_callerHeaders)
        _callerHeaders = requestHeaders();
    // Only a top page gets here without an archive: fetchResources gives each child its parent's
    // before the child is queued.
    if (!_archive && !mainRequest()) {
        auto archive = std::make_shared<HRWebPageArchive>();
        archive->cap = maximumResponseBodyLength();
        joinArchive(archive);
        // A frame naming the top page leaves it as written: the top page waits for all.
        if (auto own = url()) {
            std::lock_guard lock(archive->lock);
            archive->nodes[withoutFragment(own->absoluteString())].owner = _archiveID;
        }
    }
}

void HRWebPageRequest::joinArchive(std::shared_ptr<HRWebPageArchive> archive)
{
    // The guard stays valid although the pointer is moved, since `_archive` then holds the same
    // object. fetchResources assigns ids by hand instead of calling this, because it already holds
    // the lock and the mutex is not recursive.
    std::lock_guard lock(archive->lock);
    _archiveID = archive->nextID++;
    _archive = std::move(archive);
}

bool HRWebPageRequest::spendArchiveBudget(size_t bytes)
{
    // Asks for `bytes` of inlined text and charges them if the bound allows; a refusal charges
    // nothing. The bound grows with what was really fetched, by a ratio plus a fixed floor, and
    // never passes `cap`. A request without an archive is not limited.
    if (!_archive)
        return true;
    std::lock_guard lock(_archive->lock);
    // The division comes first to see whether the multiplication would overflow; if so the ratio
    // bound is the largest value and `cap` decides.
    uint64_t ratioBound = _archive->fetched > (UINT64_MAX - ExpansionBudget::kFloor) / ExpansionBudget::kRatio
        ? UINT64_MAX
        : _archive->fetched * ExpansionBudget::kRatio + ExpansionBudget::kFloor;
    uint64_t bound = std::min<uint64_t>(ratioBound, _archive->cap);
    // Written as a subtraction so that the sum cannot wrap; the first test keeps `bound - bytes`
    // from going below zero. With a bound of 1000 and 700 spent, 300 more gives 700 > 700, which
    // is false, and is granted; 301 gives 700 > 699 and is refused.
    if (bytes > bound || _archive->spent > bound - bytes)
        return false;
    _archive->spent += bytes;
    return true;
}

bool HRWebPageRequest::prepareToFinish()
{
    // The return value tells the engine whether to finish now. False means the request has failed
    // or will be finished later from finishedFetchingExternalResources. The byte count comes
    // before the early returns, so that cached responses and plain resources such as images raise
    // the budget too.
    if (_archive && !mainRequest()) {
        // What the archive took in: the bytes read, or those of a page the cache served.
        uint64_t bytes = totalBytesRead();
        if (bytes == 0) {
            std::error_code failed;
            bytes = downloadDestinationPath().empty() ? rawResponseData().length()
                                                      : std::filesystem::file_size(downloadDestinationPath(), failed);
            if (failed)
                bytes = 0;
        }
        std::lock_guard lock(_archive->lock);
        _archive->fetched += bytes;
    }
    // A cached response is handed out as it was stored; its references are not gathered again.
    if (mainRequest() || didUseCachedResponse())
        return true;
    // Resources report on the main thread, which a synchronous request started there keeps
    // waiting in its private mode: such a page comes back as it was read.
    if (isSynchronous() && NSThread::isMainThread())
        return true;
    _webContentType = HRNotParsedWebContentType;
    std::string type;
    // Only the media type matters here, so parameters are cut off: "Text/HTML; charset=x" compares
    // as "text/html". Without the header the type stays empty and the response finishes as it is.
    if (const auto& headers = responseHeaders()) {
        auto it = headers->find("Content-Type");
        if (it != headers->end())
            type = lower(trimmed(it->second.substr(0, it->second.find(';'))));
    }
    if (type == "text/html" || type == "text/xhtml" || type == "text/xhtml+xml" || type == "application/xhtml+xml") {
        // The engine's notion of complete is withdrawn while resources are outstanding. It is set
        // again by the parser when there is nothing to fetch, or at the end of
        // finishedFetchingExternalResources.
        setComplete(false);
        return parseAsHTML();
    }
    if (type == "text/css") {
        setComplete(false);
        return parseAsCSS();
    }
    return true;
}

bool HRWebPageRequest::parseAsHTML()
{
    _webContentType = HRHTMLWebContentType;
    // Must come before the first use of libxml2 below, as the library's shared state has to exist
    // before documents are read.
    NSXMLParser::initializeLibrary();
    // A file that cannot be read leaves `bytes` empty. No document comes of it, and the request
    // fails below with the parse error.
    Data bytes;
    if (!downloadDestinationPath().empty()) {
        if (auto read = dataWithContentsOfFile(downloadDestinationPath()); read.ok())
            bytes = std::move(read.value());
    } else if (auto data = responseData()) {
        bytes = std::move(*data);
    }
    _pageBytes = bytes.length();
    // The page's text as a browser decodes it; the reader then takes UTF-8 and nothing else.
    std::string_view raw(reinterpret_cast<const char*>(bytes.bytes()), bytes.length());
    // The decoder weighs three sources: the page's own bytes, the label in the Content-Type
    // header, and the response's default encoding, with windows-1252 where that has no name.
    std::string transport;
    if (const auto& headers = responseHeaders())
        if (auto it = headers->find("Content-Type"); it != headers->end())
            transport = HTMLCharsetLabelOfContentType(it->second);
    std::string fallback = IANACharsetNameForEncoding(defaultResponseEncoding()).value_or("windows-1252");
    HTMLCharset charset = HTMLCharsetOfBytes(raw, transport, fallback);
    // The byte order mark is cut off before decoding. That there was one is remembered in
    // `_pageEncodingFromMark`, so that serializedPage can put it back.
    auto text = HTMLDecodeBytes(raw.substr(charset.byteOrderMarkLength), charset.encoding);
    _pageEncoding = text ? charset.encoding : "utf-8";
    _pageEncodingFromMark = charset.source == HTMLCharsetSource::ByteOrderMark;
    // A charset the header named is the engine's already; one found in the page becomes the
    // response's, so its text reads right.
    if (charset.source != HTMLCharsetSource::Transport)
        if (auto number = encodingForIANACharsetName(_pageEncoding))
            setResponseEncoding(static_cast<unsigned>(*number));
    HRError failure;
    bool hasResources = false;
    {
        // Held from parsing until `_doc` is set. The resource lock is taken only briefly inside
        // it, since addURLToFetch takes that lock for each reference.
        std::lock_guard lock(documentLock());
        xmlDocPtr doc = nullptr;
        if (text && !text->empty())
            doc = htmlReadMemory(text->data(), static_cast<int>(text->size()), "", "UTF-8", htmlReadOptions);
        if (!doc) {
            failure = HRMakeError(unableToParseError, "Error: unable to parse reponse XML");
        } else {
            {
                std::lock_guard resources(_resourceLock);
                _resourceList.clear();
            }
            failure = readResourceURLs(doc);
            {
                std::lock_guard resources(_resourceLock);
                hasResources = !_resourceList.empty();
            }
            // Ownership is settled here: the document is kept only if there is something to fetch,
            // and then lives in `_doc` until the rewrite, a failure or the destructor frees it.
            if (failure || !hasResources)
                xmlFreeDoc(doc);
            else
                _doc = doc;
        }
    }
    // Reported after both locks are released, as failWithError can lead to code that needs them.
    if (failure) {
        failWithError(failure);
        return false;
    }
    // A page that names nothing to fetch is finished by the engine at once with its body as
    // received; the rewriting step is not run for it.
    if (!hasResources) {
        setComplete(true);
        return true;
    }
    fetchResources();
    return false;
}

std::optional<std::string> HRWebPageRequest::readCSSText(HRError* failure) const
{
    // The response's own encoding wins, and 0 stands for none. `failure` may be null and is filled
    // only when the file cannot be read; text that cannot be decoded gives an empty result without
    // an error, so parseAsCSS supplies its own.
    unsigned encoding = responseEncoding() ? responseEncoding() : defaultResponseEncoding();
    if (!downloadDestinationPath().empty()) {
        auto data = dataWithContentsOfFile(downloadDestinationPath());
        if (!data.ok()) {
            if (failure)
                *failure = HRMakeError(unableToReadTextError, "Unable to read HTML string from response", HRErrorValue(data.error()));
            return std::nullopt;
        }
        return stringFromDataWithEncoding(*data, encoding);
    }
    return responseString();
}

bool HRWebPageRequest::parseAsCSS()
{
    _webContentType = HRCSSWebContentType;
    HRError failure;
    auto text = readCSSText(&failure);
    if (!text) {
        failWithError(failure ? failure : HRMakeError(unableToReadTextError, "Unable to read HTML string from response"));
        return false;
    }
    {
        std::lock_guard lock(_resourceLock);
        _resourceList.clear();
    }
    // addURLToFetch takes the resource lock itself, which is why the list is cleared and tested in
    // separate locked blocks around this loop.
    for (const auto& reference : CSSURLsFromString(*text))
        addURLToFetch(reference);
    bool hasResources;
    {
        std::lock_guard lock(_resourceLock);
        hasResources = !_resourceList.empty();
    }
    if (!hasResources) {
        setComplete(true);
        return true;
    }
    fetchResources();
    return false;
}

// MARK: Collecting references

HRError HRWebPageRequest::readResourceURLs(_xmlDoc* doc)
{
    // The caller holds the document lock. Each early return frees the context that was made before
    // it, and the document stays with the caller.
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (!context)
        return HRMakeError(unableToParseError, "Error: unable to create new XPath context");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(resourceExpression), context);
    if (!result) {
        xmlXPathFreeContext(context);
        return HRMakeError(unableToParseError, "Error: unable to evaluate XPath expression!");
    }
    xmlNodeSetPtr nodes = result->nodesetval;
    // Goes from the last node to the first, as updateResourceURLs does. The order makes no
    // difference to the list, which is a map.
    for (int i = nodes ? nodes->nodeNr - 1 : -1; i >= 0; --i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        // For an attribute the parent is the element that carries it, so an image gives "img" with
        // the name "src". For a style element the name itself is "style" and the parent is
        // whatever contains it.
        std::string parentName = node->parent && node->parent->name ? lower(reinterpret_cast<const char*>(node->parent->name)) : "";
        std::string name = node->name ? lower(reinterpret_cast<const char*>(node->name)) : "";
        std::string value = nodeContent(node);
        // A style element or attribute first: its CSS names the references, whatever element holds it.
        if (name == "style") {
            for (const auto& reference : CSSURLsFromString(value))
                addURLToFetch(reference);
        } else if (parentName == "link") {
            xmlChar* rel = xmlGetProp(node->parent, reinterpret_cast<const xmlChar*>("rel"));
            // Only a rel that is exactly "stylesheet", apart from case and outer white space, is
            // fetched. "icon" and "alternate stylesheet" are not, and neither is a link without
            // rel.
            bool stylesheet = rel && lower(trimmed(reinterpret_cast<const char*>(rel))) == "stylesheet";
            xmlFree(rel);
            if (stylesheet)
                addURLToFetch(value);
        } else if (parentName == "source" || parentName == "audio") {
            auto parsed = NSURL::URLWithString(trimmed(value));
            // Ogg and WebM media are left as written, going by the extension of the parsed URL or,
            // where the text does not parse, of the text itself. The poster of a video falls to
            // the last branch and is fetched as an image is.
            std::string extension = lower(parsed ? parsed->pathExtension() : pathExtension(trimmed(value)));
            if (extension != "ogg" && extension != "ogv" && extension != "webm")
                addURLToFetch(value);
        } else if (parentName != "a") {
            addURLToFetch(value);
        }
        // Namespace nodes in a result are copies that belong to it and are released by
        // xmlXPathFreeObject, so their slots must keep them. The other nodes belong to the
        // document.
        if (node->type != XML_NAMESPACE_DECL)
            nodes->nodeTab[i] = nullptr;
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nullptr;
}

void HRWebPageRequest::addURLToFetch(const std::string& reference)
{
    // Entries are keyed by the trimmed text, and the lookups while rewriting trim in the same way;
    // change one and the other no longer finds it. References under five characters and data: URLs
    // are left as written.
    std::string text = trimmed(reference);
    if (text.size() < 5 || lower(text.substr(0, 5)) == "data:")
        return;
    auto base = url();
    if (!base)
        return;
    // A reference no URL comes of is left as written, never fatal.
    auto resolved = URLForReference(text, *base);
    if (!resolved || !usableHost(resolved->host()))
        return;
    // Only web resources: a file: or other reference stays as written and is never read.
    std::string scheme = lower(resolved->scheme());
    if (scheme != "http" && scheme != "https")
        return;
    // Pages that frame each other would fetch for ever: nothing met up the chain again, and
    // nothing below a bounded depth.
    if (nestingDepth() >= maximumNestingDepth)
        return;
    // The whole chain of parents is checked, with both the current and the original URL, so that a
    // page reached through a redirect is recognised under either address.
    std::string target = withoutFragment(resolved->absoluteString());
    for (const HRWebPageRequest* page = this; page; page = page->_parentRequest.get()) {
        for (const auto& seen : { page->url(), page->originalURL() })
            if (seen && withoutFragment(seen->absoluteString()) == target)
                return;
    }
    std::lock_guard lock(_resourceLock);
    // A reference used twice makes one entry. "a.css" and "./a.css" make two entries with the same
    // target, which fetchResources turns into one request.
    _resourceList.try_emplace(text, Entry { target, {}, {}, {} });
}

std::optional<NSURL> HRWebPageRequest::URLForReference(const std::string& reference, const NSURL& base)
{
    // White space and controls around it go, tabs and line breaks inside it too.
    size_t begin = 0, end = reference.size();
    while (begin < end && static_cast<unsigned char>(reference[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(reference[end - 1]) <= 0x20)
        --end;
    std::string text;
    for (size_t i = begin; i < end; ++i)
        if (reference[i] != '\t' && reference[i] != '\n' && reference[i] != '\r')
            text += reference[i];
    if (text.empty())
        return std::nullopt;
    auto isSchemeChar = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
    std::string scheme;
    // A colon marks a scheme only when a letter starts the text and scheme characters alone stand
    // before it. "img/a:b.png" has a "/" before the colon and is therefore relative.
    size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]))
        && std::all_of(text.begin(), text.begin() + static_cast<long>(colon), [&](char c) { return isSchemeChar(static_cast<unsigned char>(c)); }))
        scheme = lower(text.substr(0, colon));
    static const std::set<std::string> special { "http", "https", "ftp", "ws", "wss", "file" };
    bool relative = scheme.empty();
    // For a relative reference the base decides whether it is a web URL, since that is where its
    // scheme will come from.
    if (relative ? special.contains(lower(base.scheme())) : special.contains(scheme)) {
        // In a web URL "\" is "/" (before the query).
        size_t stop = text.find_first_of("?#");
        // Backslashes after "?" or "#" are kept and percent-encoded further down: "a\b?c\d"
        // becomes "a/b?c\d" and finally "a/b?c%5Cd". When neither mark is present, min turns npos
        // into the text's length.
        for (size_t i = 0; i < std::min(stop, text.size()); ++i)
            if (text[i] == '\\')
                text[i] = '/';
    }
    if (!relative && special.contains(scheme)) {
        std::string rest = text.substr(colon + 1);
        if (scheme == lower(base.scheme()) && rest.rfind("//", 0) != 0) {
            // "http:x.png" on an http page is relative to it.
            text = rest;
        } else if (rest.rfind("//", 0) != 0) {
            size_t slashes = rest.find_first_not_of('/');
            text = scheme + "://" + (slashes == std::string::npos ? std::string() : rest.substr(slashes));
        }
    }
    // What a URL cannot hold goes percent-encoded, as UTF-8; a "%" that starts no escape too.
    static const char* digits = "0123456789ABCDEF";
    std::string encoded;
    // "a b%2G.png" becomes "a%20b%252G.png": the space is encoded, and so is the "%", because "2G"
    // is not a pair of hex digits. A valid "%20" passes through and is not encoded twice. The high
    // and low four bits of a byte pick its digits, so 0xC3 is written "%C3".
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool escapeStarts = c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]));
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) || (c == '%' && !escapeStarts)) {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        } else {
            encoded += static_cast<char>(c);
        }
    }
    return NSURL::URLWithStringRelativeToURL(encoded, base);
}

std::string HRWebPageRequest::mediaTypeForDataURI(const std::string& contentType)
{
    // Brings a Content-Type into the form a data: URL can carry. A type that does not fit, or a
    // single parameter that does not, gives the fallback for the whole value.
    static const std::string fallback = "application/octet-stream";
    // The characters of an HTTP token. White space, double quotes, commas and brackets are not
    // among them: a comma would end the head of the data: URL early, and a ")" would end a url( )
    // in CSS.
    auto isToken = [](unsigned char c) { return c != 0 && (std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c)); };
    auto token = [&](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return isToken(static_cast<unsigned char>(c)); });
    };
    std::vector<std::string> parts;
    size_t at = 0;
    // Splits at each semicolon and trims the parts, so there is at least one part even for empty
    // input. `Text/HTML; charset="utf-8"` gives two parts and ends up as
    // "text/html;charset=utf-8".
    while (true) {
        size_t semicolon = contentType.find(';', at);
        parts.push_back(trimmed(contentType.substr(at, semicolon == std::string::npos ? std::string::npos : semicolon - at)));
        if (semicolon == std::string::npos)
            break;
        at = semicolon + 1;
    }
    std::string type = lower(parts[0]);
    size_t slash = type.find('/');
    if (slash == std::string::npos || !token(type.substr(0, slash)) || !token(type.substr(slash + 1)))
        return fallback;
    std::string out = type;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& parameter = parts[i];
        // Empty parts come from a trailing or doubled semicolon, as in "image/png;", and are
        // dropped without spoiling the type.
        if (parameter.empty())
            continue;
        size_t equals = parameter.find('=');
        if (equals == std::string::npos)
            return fallback;
        std::string name = lower(parameter.substr(0, equals)), value = parameter.substr(equals + 1);
        // Quotes are taken off because the value is written back bare; what was inside must then
        // be a token itself, so an empty or spaced value leads to the fallback.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!token(name) || !token(value))
            return fallback;
        out += ";" + name + "=" + value;
    }
    return out;
}

std::vector<std::string> HRWebPageRequest::CSSURLsFromString(const std::string& text)
{
    // Returns the trimmed arguments in order, with repeats. finishedFetchingExternalResources
    // relies on the repeats, as each use is inlined and charged anew.
    std::vector<std::string> urls;
    forEachCSSURL(text, [&](size_t, size_t, size_t b, size_t e) { urls.push_back(text.substr(b, e - b)); });
    return urls;
}

std::string HRWebPageRequest::CSSStringReplacingURLs(const std::string& text,
    const std::function<std::optional<std::string>(const std::string&)>& content)
{
    std::string out;
    // `copied` marks how much of the input is already in `out`. In a{b:url("x.png")} the argument
    // is the range 9 to 14: the first 9 characters are copied, the replacement follows, and
    // `copied` becomes 14, so the closing quote and bracket come from the original text. An
    // argument without a replacement is simply copied with what follows it.
    size_t copied = 0;
    forEachCSSURL(text, [&](size_t, size_t, size_t b, size_t e) {
        if (auto replacement = content(text.substr(b, e - b))) {
            out.append(text, copied, b - copied);
            out += *replacement;
            copied = e;
        }
    });
    out.append(text, copied, std::string::npos);
    return out;
}

// MARK: Fetching

HTTPHeaders HRWebPageRequest::headersForResourceAt(const NSURL& resource) const
{
    HTTPHeaders headers = _callerHeaders ? *_callerHeaders : requestHeaders();
    // Each request builds its own Cookie header for its own host.
    headers.erase("Cookie");
    auto page = url();
    // Credentials the caller set for the page go only to resources with the same scheme, host and
    // port. A style sheet on another host is asked for without them, while the caller's other
    // headers still go along.
    bool sameOrigin = page && lower(page->scheme()) == lower(resource.scheme()) && lower(page->host()) == lower(resource.host())
        && page->effectivePort() == resource.effectivePort();
    if (!sameOrigin) {
        headers.erase("Authorization");
        headers.erase("Proxy-Authorization");
    }
    return headers;
}

void HRWebPageRequest::fetchResources()
{
    auto self = webSelf();
    // Several spellings of one URL collapse here, and the first in map order stands for them. Its
    // text travels with the request as "Path", and the answer is later copied to the other
    // spellings through the shared target.
    std::map<std::string, std::string> targets; // target → one reference naming it
    {
        std::lock_guard lock(_resourceLock);
        for (const auto& [reference, entry] : _resourceList)
            targets.try_emplace(entry.target, reference);
    }
    // Each URL once in the archive: taken from the request that fetches it, awaited from it, or
    // (where waiting would close a circle) left as written.
    std::vector<std::pair<std::string, std::shared_ptr<HRWebPageRequest>>> own;
    std::vector<std::pair<std::string, HRWebPageArchive::Node>> ready;
    std::vector<std::string> circular;
    int awaited = 0;
    bool toFile = !downloadDestinationPath().empty();
    {
        // Held for the whole sorting, so that looking a URL up, claiming it and recording who
        // waits are one step. Otherwise two pages could both find it absent and fetch it twice, or
        // each begin to wait for the other.
        std::lock_guard lock(_archive->lock);
        for (const auto& [target, reference] : targets) {
            auto found = _archive->nodes.find(target);
            if (found == _archive->nodes.end()) {
                auto request = HRWebPageRequest::requestWithURL(NSURL::URLWithString(target));
                request->_archive = _archive;
                request->_archiveID = _archive->nextID++;
                _archive->nodes[target].owner = request->_archiveID;
                // The edge goes in although the request has not started yet: later circle checks,
                // from this page or others, depend on the graph being up to date.
                _archive->waitsFor[_archiveID].insert(request->_archiveID);
                own.emplace_back(reference, request);
            } else if (found->second.done) {
                ready.emplace_back(target, found->second);
            } else if (_archive->reaches(found->second.owner, _archiveID)) {
                circular.push_back(target);
            } else {
                found->second.waiters.push_back(self);
                _archive->waitsFor[_archiveID].insert(found->second.owner);
                ++awaited;
            }
        }
    }
    std::shared_ptr<HRNetworkQueue> queue;
    // A queue is made only when this page has something of its own to fetch. Its limit allows two
    // operations per resource and at least four, so one resource gives 4 and five give 10.
    if (!own.empty()) {
        queue = HRNetworkQueue::queue();
        queue->setDelegate(self);
        queue->setShowAccurateProgress(showAccurateProgress());
        queue->setQueueDidFinishSelector("finishedFetchingExternalResources:");
        queue->setRequestDidFinishSelector("externalResourceFetchSucceeded:");
        queue->setRequestDidFailSelector("externalResourceFetchFailed:");
        // Every resource at once: a frame running here may be waiting for one queued behind it
        // (its HEAD included), which a narrower queue would never start.
        queue->setMaxConcurrentOperationCount(std::max<long>(4, 2 * static_cast<long>(own.size())));
    }
    std::shared_ptr<HRNetworkQueue> previous;
    {
        std::lock_guard lock(_resourceLock);
        // The earlier queue is taken out under the lock and cancelled after it. queueFinished
        // ignores a queue that is no longer the current one.
        previous = std::exchange(_externalResourceQueue, queue);
        // Without an entry a reference has no replacement, so a circular one stays in the page as
        // it was written.
        for (auto it = _resourceList.begin(); it != _resourceList.end();)
            it = std::find(circular.begin(), circular.end(), it->second.target) != circular.end() ? _resourceList.erase(it) : std::next(it);
        for (const auto& [target, node] : ready)
            for (auto& [reference, entry] : _resourceList)
                if (entry.target == target)
                    entry = node.entry, entry.target = target;
        _sharedPending = awaited;
        // With no queue there will be no message that it finished, so its part counts as done from
        // the start.
        _queueDone = own.empty();
        _finishing = false;
    }
    if (previous)
        previous->cancelAllOperations();
    // A resource of the archive that already failed fails this page as it failed its own.
    for (const auto& [target, node] : ready)
        if (node.failure) {
            threadForRequest(self)->performBlock([self, failure = node.failure] {
                self->failWithError(failure);
                self->releaseDocument();
            });
            return;
        }
    for (const auto& [reference, request] : own) {
        // Children copy the page's cache settings and replacement mode, so nested pages are stored
        // and rewritten in the same way. As their delegate and progress delegate, this request
        // passes their messages up the chain to the top page.
        request->setRequestHeaders(headersForResourceAt(*request->url()));
        request->setDownloadCache(downloadCache());
        request->setCachePolicy(cachePolicy());
        request->setCacheStoragePolicy(cacheStoragePolicy());
        request->setUserInfo(Value::makeDictionary({ { "Path", Value(reference) } }));
        request->setParentRequest(self);
        request->setDelegate(self);
        request->setUploadProgressDelegate(self);
        request->setDownloadProgressDelegate(self);
        request->setUrlReplacementMode(_urlReplacementMode);
        request->setShouldResetDownloadProgress(false);
        // A resource goes to a file only when the page itself does; externalResourceFetchSucceeded
        // makes the same distinction when it decides between a path and data.
        if (toFile)
            request->setDownloadDestinationPath(cachePathForRequest(request));
        queue->addOperation(request);
    }
    // Started after the last request has been added. Without a queue the check is made directly,
    // as the resources may already have been taken from the archive.
    if (queue)
        queue->go();
    else
        finishIfAllArrived();
}

void HRWebPageRequest::finishIfAllArrived()
{
    {
        // Called after each event that could be the last. Both conditions must hold, and
        // `_finishing`, set under the same lock, lets only one caller go on when two arrive
        // together. The work is posted to the request's own thread, and the block keeps the
        // request alive until it has run.
        std::lock_guard lock(_resourceLock);
        if (!_queueDone || _sharedPending > 0 || _finishing)
            return;
        _finishing = true;
    }
    auto self = webSelf();
    threadForRequest(self)->performBlock([self] { self->finishedFetchingExternalResources(); });
}

void HRWebPageRequest::sharedResourceArrived(const std::string& target, const Entry& arrived, const HRError& failure)
{
    // Called by the request that fetched the resource, perhaps on a different thread. A failure is
    // posted to this page's own thread, and the pending count is left as it is, so this page does
    // not go on to the rewrite.
    auto self = webSelf();
    if (failure) {
        threadForRequest(self)->performBlock([self, failure] {
            self->failWithError(failure);
            self->releaseDocument();
        });
        return;
    }
    {
        std::lock_guard lock(_resourceLock);
        // The data is stored before the count goes down, within one lock, so the page cannot start
        // rewriting without it.
        for (auto& [reference, entry] : _resourceList)
            if (entry.target == target)
                entry = arrived, entry.target = target;
        --_sharedPending;
    }
    finishIfAllArrived();
}

std::string HRWebPageRequest::cachePathForRequest(const std::shared_ptr<HRWebPageRequest>& request)
{
    // A cache decides the place if there is one. Otherwise the name is the upper-case MD5 of the
    // URL in the caches directory, so the same URL gets the same file each time. An empty string
    // means that no place was found.
    if (auto* cache = downloadCache())
        return cache->pathToStoreCachedResponseDataForRequest(request).value_or("");
    auto directories = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (directories.empty() || !request->url())
        return {};
    std::string name = md5String(request->url()->absoluteString());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return stringByAppendingPathComponent(directories.front(), name + ".html");
}

void HRWebPageRequest::externalResourceFetchSucceeded(const std::shared_ptr<HRHTTPRequest>& request)
{
    // "Path" is the reference fetchResources attached to the child. A request without it is not
    // one of this page's resources.
    const ValueString* path = request->userInfo()["Path"].string();
    if (!path)
        return;
    Entry entry;
    // Used when the server names no type. An empty type would make contentForExternalURL treat the
    // resource as missing.
    entry.contentType = "application/octet-stream";
    if (const auto& headers = request->responseHeaders()) {
        auto it = headers->find("Content-Type");
        if (it != headers->end())
            entry.contentType = it->second;
    }
    if (!downloadDestinationPath().empty())
        entry.dataPath = request->downloadDestinationPath();
    else if (auto data = request->responseData())
        entry.data = std::move(*data);
    {
        std::lock_guard lock(_resourceLock);
        auto named = _resourceList.find(*path);
        if (named == _resourceList.end())
            return;
        // The target comes from the list, not from the request's URL, which a redirect may have
        // changed; the archive node was filed under the original target.
        entry.target = named->second.target;
        for (auto& [reference, each] : _resourceList)
            if (each.target == entry.target)
                each = entry;
    }
    // Called after the resource lock is released: publishing calls other pages, which take
    // resource locks of their own.
    publishResource(entry.target, entry, nullptr);
}

void HRWebPageRequest::publishResource(const std::string& target, const Entry& entry, const HRError& failure)
{
    std::vector<std::weak_ptr<HRWebPageRequest>> waiters;
    {
        std::lock_guard lock(_archive->lock);
        auto& node = _archive->nodes[target];
        node.done = true;
        node.entry = entry;
        node.failure = failure;
        // Swapped out under the lock and called outside it. A page that looks later finds `done`
        // set, and one that looked earlier is in the list, so neither misses the result.
        waiters.swap(node.waiters);
    }
    for (const auto& waiter : waiters)
        if (auto page = waiter.lock())
            page->sharedResourceArrived(target, entry, failure);
}

void HRWebPageRequest::externalResourceFetchFailed(const std::shared_ptr<HRHTTPRequest>& request)
{
    auto self = webSelf();
    HRError failure = request->error() ? request->error() : HRRequestCancelledError();
    // The failure is published too, so pages waiting for this resource fail instead of waiting on.
    // The entry they get carries the target alone.
    if (const ValueString* path = request->userInfo()["Path"].string()) {
        std::string target;
        {
            std::lock_guard lock(_resourceLock);
            if (auto named = _resourceList.find(*path); named != _resourceList.end())
                target = named->second.target;
        }
        if (!target.empty())
            publishResource(target, Entry { target, {}, {}, {} }, failure);
    }
    threadForRequest(self)->performBlock([self, failure] {
        self->failWithError(failure);
        self->releaseDocument();
    });
}

void HRWebPageRequest::queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>& queue)
{
    // Marks only the current queue as done; a late message from one that was replaced must not end
    // the new round of fetching.
    if (selector != "finishedFetchingExternalResources:" || queue != externalResourceQueue())
        return;
    // On the request's own thread, after any failure the queue reported before.
    {
        std::lock_guard lock(_resourceLock);
        _queueDone = true;
    }
    finishIfAllArrived();
}

// MARK: Rewriting and finishing

void HRWebPageRequest::releaseDocument()
{
    // May be called repeatedly, as the pointer is cleared once the document is freed. The caller
    // must not hold the document lock.
    std::lock_guard lock(documentLock());
    if (_doc) {
        xmlFreeDoc(_doc);
        _doc = nullptr;
    }
}

void HRWebPageRequest::finishedFetchingExternalResources()
{
    // A failure or cancellation may have come in while this step was waiting on the thread. That
    // outcome stands, and only the document is left to clean up.
    if (error() || isCancelled()) {
        releaseDocument();
        return;
    }
    // Other modes leave the body as it was read, but still go through the finishing steps further
    // down.
    bool rewrite = _urlReplacementMode == HRReplaceURLsWithDataURLs || _urlReplacementMode == HRReplaceURLsWithFileURLs;
    bool rewroteBody = false;
    if (rewrite && _webContentType == HRCSSWebContentType) {
        auto text = readCSSText(nullptr);
        if (!text) {
            failWithError(HRMakeError(unableToParseError, "Error: unable to read response CSS from disk"));
            return;
        }
        // The cost is added up from lengths before a replacement is built, so a sheet that exceeds
        // the budget is refused without the memory being used. A reference that occurs three times
        // is counted three times.
        size_t inlined = 0;
        for (const auto& reference : CSSURLsFromString(*text))
            inlined += inlinedLength(reference);
        if (!spendArchiveBudget(inlined)) {
            failWithError(HRMakeError(unableToParseError, "Error: the style sheet's resources expand it too far"));
            return;
        }
        std::string rewritten = CSSStringReplacingURLs(*text, [this](const std::string& reference) { return contentForExternalURL(reference); });
        if (!downloadDestinationPath().empty()) {
            if (!writeToFile(encodedText(rewritten), downloadDestinationPath()).ok()) {
                failWithError(HRMakeError(unableToParseError, "Error: unable to write response CSS to disk"));
                return;
            }
        } else {
            setRawResponseData(encodedText(rewritten));
            // The stored body is now plain text. The flag keeps the step further down from trying
            // to inflate it again.
            rewroteBody = true;
        }
    } else if (rewrite && _webContentType == HRHTMLWebContentType) {
        HRError failure;
        {
            std::lock_guard lock(documentLock());
            if (_doc)
                failure = updateResourceURLs(_doc);
            // Skipped when updateResourceURLs failed, since the document may then not have been
            // rewritten. Serialising and storing happen under the document lock, as both work from
            // the shared tree.
            if (_doc && !failure) {
                auto bytes = serializedPage(_doc);
                if (!downloadDestinationPath().empty()) {
                    if (!bytes || !NSFileManager::defaultManager()->createFileAtPath(downloadDestinationPath(), *bytes).ok())
                        failure = HRMakeError(unableToParseError, "Error: unable to write response HTML to disk");
                } else if (bytes) {
                    setRawResponseData(std::move(*bytes));
                    rewroteBody = true;
                } else {
                    failure = HRMakeError(unableToParseError, "Error: unable to write response HTML");
                }
            }
            // Freed here because the lock is already held and releaseDocument would take it again.
            // The failure, if there is one, is reported after the block for the same reason.
            if (_doc) {
                xmlFreeDoc(_doc);
                _doc = nullptr;
            }
        }
        if (failure) {
            failWithError(failure);
            return;
        }
    }
    releaseDocument();
    // Only the top page sets the bar to full; a nested page that did so would show the end while
    // others are still loading.
    if (!_parentRequest) {
        auto progress = downloadProgressDelegate();
        if (progress && progress->respondsToSelector("setProgress:"))
            NSThread::performBlockOnMainThread([progress] { progress->setProgress(1.0f); });
    }
    // The body kept in memory is handed out inflated from here on, as the header goes.
    if (isResponseCompressed() && !rewroteBody && downloadDestinationPath().empty())
        if (auto inflated = responseData())
            setRawResponseData(std::move(*inflated));
    removeResponseHeader("Content-Encoding");
    if (rewrite && downloadCache()) {
        // The engine stores a response while it holds the request's lock, and the cache asks the
        // request for its state while it holds its own: take them in that same order here.
        std::lock_guard lock(cancelledLock());
        downloadCache()->storeResponseForRequest(self(), secondsToCache());
    }
    // Restores what prepareToFinish withdrew and then lets the engine do its normal finishing.
    // This must stay last, after the body and headers have their final form.
    setComplete(true);
    finishAfterSubclassWork();
}

std::optional<Data> HRWebPageRequest::serializedPage(_xmlDoc* doc) const
{
    // The caller holds the document lock. The document itself is changed, as its charset
    // declarations are rewritten before it is dumped.
    std::string encoding = _pageEncoding.empty() ? "utf-8" : _pageEncoding;
    // Encodings with no writer here are written as UTF-8, and say so.
    if (encoding == "replacement" || encoding == "x-user-defined")
        encoding = "utf-8";
    // UTF-16 declares itself only by its mark, which it therefore always carries.
    bool mark = _pageEncodingFromMark || encoding == "utf-16le" || encoding == "utf-16be";
    // With a byte order mark no new meta is added, but declarations already in the page are still
    // changed to the encoding being written.
    declareEncoding(doc, encoding, !mark);
    // Dumped as UTF-8 with no declaration of libxml2's own, then put in the page's encoding.
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    if (!buffer)
        return std::nullopt;
    // The last argument turns formatting off, so no white space is added that could change how the
    // page looks.
    htmlDocContentDumpFormatOutput(buffer, doc, "UTF-8", 0);
    xmlOutputBufferFlush(buffer);
    // The view points into the output buffer, so the text must be encoded before
    // xmlOutputBufferClose frees it.
    std::string_view text(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    auto bytes = HTMLEncodeText(text, encoding);
    xmlOutputBufferClose(buffer);
    if (!bytes)
        return std::nullopt;
    return Data::fromString((mark ? HTMLByteOrderMark(encoding) : std::string()) + *bytes);
}

HRError HRWebPageRequest::updateResourceURLs(_xmlDoc* doc)
{
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (!context)
        return HRMakeError(unableToParseError, "Error: unable to create new XPath context");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(resourceExpression), context);
    if (!result) {
        xmlXPathFreeContext(context);
        return HRMakeError(unableToParseError, "Error: unable to evaluate XPath expression!");
    }
    // The caller holds the document lock. The work is done in two passes over one node set: the
    // first only adds up what inlining would cost, the second changes the document. A refused
    // budget therefore leaves the page untouched.
    auto content = [this](const std::string& reference) { return contentForExternalURL(reference); };
    xmlNodeSetPtr nodes = result->nodesetval;
    // Each use of a resource inlines it again, at every level of the archive: what this page
    // would add is charged to the archive's one budget before anything is inlined.
    size_t inlined = 0;
    for (int i = 0; nodes && i < nodes->nodeNr; ++i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        std::string value = nodeContent(node);
        if (node->name && lower(reinterpret_cast<const char*>(node->name)) == "style") {
            for (const auto& reference : CSSURLsFromString(value))
                inlined += inlinedLength(reference);
        } else {
            inlined += inlinedLength(value);
        }
    }
    if (!spendArchiveBudget(inlined)) {
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return HRMakeError(unableToParseError, "Error: the page's resources expand it too far");
    }
    // Backwards, so that nodes later in the set are dealt with before earlier ones. Setting
    // content replaces an element's children, and a slot is cleared as soon as its node has been
    // handled.
    for (int i = nodes ? nodes->nodeNr - 1 : -1; i >= 0; --i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        std::string parentName = node->parent && node->parent->name ? lower(reinterpret_cast<const char*>(node->parent->name)) : "";
        std::string name = node->name ? lower(reinterpret_cast<const char*>(node->name)) : "";
        std::string value = nodeContent(node);
        if (name == "style") {
            std::string rewritten = CSSStringReplacingURLs(value, content);
            // Unchanged style text is not written back, so styles without fetched resources keep
            // their exact content.
            if (rewritten != value) {
                // Style text in the page ends at the first "</style": none may come of the rewrite.
                if (node->type == XML_ELEMENT_NODE)
                    rewritten = withEndTagsEscaped(rewritten);
                setNodeContent(doc, node, rewritten);
            }
        } else if (_urlReplacementMode == HRReplaceURLsWithFileURLs && parentName == "a") {
            // A page saved to a file has lost its address, so a relative link would point into the
            // local directory. Links are therefore resolved against the page's URL; one that does
            // not resolve stays as written.
            if (auto absolute = NSURL::URLWithStringRelativeToURL(trimmed(value), *url()))
                setNodeContent(doc, node, absolute->absoluteString());
        } else if (auto replacement = content(value)) {
            // Reached for attributes whose value is a fetched reference. An entry that was never
            // made, or has no usable content, gives no replacement and the attribute is not
            // touched.
            setNodeContent(doc, node, *replacement);
        }
        if (node->type != XML_NAMESPACE_DECL)
            nodes->nodeTab[i] = nullptr;
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nullptr;
}

size_t HRWebPageRequest::inlinedLength(const std::string& reference) const
{
    // File URLs are short and cost nothing against the budget. For data URLs this must stay in
    // step with contentForExternalURL, or the budget would be charged for something other than
    // what is written.
    if (_urlReplacementMode != HRReplaceURLsWithDataURLs)
        return 0;
    std::lock_guard lock(_resourceLock);
    auto it = _resourceList.find(trimmed(reference));
    if (it == _resourceList.end() || it->second.contentType.empty())
        return 0;
    std::string type = mediaTypeForDataURI(it->second.contentType);
    size_t bytes = 0;
    std::error_code failed;
    if (it->second.data) {
        bytes = it->second.data->length();
    } else if (it->second.dataPath) {
        auto size = std::filesystem::file_size(*it->second.dataPath, failed);
        bytes = failed ? 0 : static_cast<size_t>(size);
    }
    // Base64 turns each started group of three bytes into four characters. Ten bytes of image/png
    // give 13 for the fixed text, 9 for the type and (10 + 2) / 3 * 4 = 16, together 38.
    return std::strlen("data:;base64,") + type.size() + (bytes + 2) / 3 * 4;
}

std::optional<std::string> HRWebPageRequest::contentForExternalURL(const std::string& reference)
{
    // The entry is copied under the lock so that the file can be read and the data encoded without
    // holding it.
    Entry entry;
    {
        std::lock_guard lock(_resourceLock);
        auto it = _resourceList.find(trimmed(reference));
        if (it == _resourceList.end())
            return std::nullopt;
        entry = it->second;
    }
    if (_urlReplacementMode == HRReplaceURLsWithFileURLs) {
        // Only a page saved to a file has a place its resources can be relative to.
        if (!entry.dataPath || downloadDestinationPath().empty())
            return std::nullopt;
        return relativePathTo(*entry.dataPath, downloadDestinationPath());
    }
    std::optional<Data> bytes = entry.data;
    if (!bytes && entry.dataPath) {
        auto read = dataWithContentsOfFile(*entry.dataPath);
        if (read.ok())
            bytes = std::move(read.value());
    }
    // Covers a resource that never arrived, whose type is still empty, and a file that cannot be
    // read. Both leave the reference as it was.
    if (!bytes || entry.contentType.empty())
        return std::nullopt;
    return "data:" + mediaTypeForDataURI(entry.contentType) + ";base64," + base64forData(*bytes);
}

std::string HRWebPageRequest::relativePathTo(const std::string& path, const std::string& fromPath)
{
    // Splits at slashes and drops empty parts, so doubled slashes do not matter. A leading "/"
    // becomes a part of its own, which keeps absolute and relative paths apart.
    auto components = [](const std::string& text) {
        std::vector<std::string> parts;
        if (!text.empty() && text[0] == '/')
            parts.push_back("/");
        size_t at = 0;
        while (at < text.size()) {
            size_t slash = text.find('/', at);
            if (slash == std::string::npos)
                slash = text.size();
            if (slash > at)
                parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        return parts;
    };
    auto source = components(fromPath);
    if (source.empty())
        return {};
    auto target = components(path);
    for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
        if (source[i] == target[i])
            continue;
        std::string result;
        // Climbs once for each directory of `fromPath` below the common part; its last component
        // is the file and is not counted. From /a/b/p.html to /a/c/x.png the parts differ at index
        // 2, which gives one "../" and then "c/x.png". Equal paths, or one that is the start of
        // the other, give an empty string.
        for (size_t up = i; up + 1 < source.size(); ++up)
            result += "../";
        for (size_t down = i; down < target.size(); ++down)
            result += target[down] + (down + 1 < target.size() ? "/" : "");
        return result;
    }
    return {};
}

std::optional<std::string> HRWebPageRequest::encodingName() const
{
    xmlCharEncoding encoding;
    // Maps the platform's encoding number to libxml2's constant and answers with that library's
    // name for it. Numbers not listed become the error value, which has no name, so the result is
    // empty.
    switch (responseEncoding()) {
    case 1: encoding = XML_CHAR_ENCODING_ASCII; break;
    case 3: encoding = XML_CHAR_ENCODING_EUC_JP; break;
    case 4: encoding = XML_CHAR_ENCODING_UTF8; break;
    case 5: encoding = XML_CHAR_ENCODING_8859_1; break;
    case 8: encoding = XML_CHAR_ENCODING_SHIFT_JIS; break;
    case 9: encoding = XML_CHAR_ENCODING_8859_2; break;
    case 21: encoding = XML_CHAR_ENCODING_2022_JP; break;
    case 0x90000100: encoding = XML_CHAR_ENCODING_UTF16BE; break;
    case 0x94000100: encoding = XML_CHAR_ENCODING_UTF16LE; break;
    case 0x98000100: encoding = XML_CHAR_ENCODING_UCS4BE; break;
    case 0x9c000100: encoding = XML_CHAR_ENCODING_UCS4LE; break;
    default: encoding = XML_CHAR_ENCODING_ERROR; break;
    }
    const char* name = xmlGetCharEncodingName(encoding);
    if (!name)
        return std::nullopt;
    return std::string(name);
}

Data HRWebPageRequest::encodedText(const std::string& text) const
{
    unsigned encoding = responseEncoding() ? responseEncoding() : defaultResponseEncoding();
    const char* name = converterName(encoding);
    // UTF-8 needs no conversion, and for an encoding without a known name the UTF-8 text is kept.
    if (!name || encoding == 4)
        return Data::fromString(text);
    UErrorCode status = U_ZERO_ERROR;
    // Four output bytes for each input byte cover UTF-32, where one ASCII byte becomes four; the
    // extra 16 leave room for a mark and the terminator. Ten bytes of text get a buffer of 56.
    std::vector<char> out(text.size() * 4 + 16);
    int32_t length = ucnv_convert(name, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
        static_cast<int32_t>(text.size()), &status);
    // A failed conversion returns the text as UTF-8 instead of a partial result.
    if (U_FAILURE(status))
        return Data::fromString(text);
    return Data(out.data(), static_cast<size_t>(length));
}

// MARK: Passing delegate messages on

bool HRWebPageRequest::respondsToSelector(const SEL& selector) const
{
    // The order matters: a page's own messages are claimed first, then the parent is asked, so a
    // nested request answers with what the top page's delegates can take. Only a request without a
    // parent looks at its delegates.
    if (ownSelectors().contains(selector))
        return true;
    if (_parentRequest)
        return _parentRequest->respondsToSelector(selector);
    if (delegateSelectors().contains(selector)) {
        auto target = delegate();
        return target && target->respondsToSelector(selector);
    }
    if (selector == "request:didReceiveBytes:" || selector == "request:incrementDownloadSizeBy:") {
        auto target = downloadProgressDelegate();
        return target && target->respondsToSelector(selector);
    }
    if (selector == "request:didSendBytes:" || selector == "request:incrementUploadSizeBy:") {
        auto target = uploadProgressDelegate();
        return target && target->respondsToSelector(selector);
    }
    return false;
}

void HRWebPageRequest::performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request, const HRSelectorArgument& argument)
{
    // Follows the order of respondsToSelector. The request is handed on unchanged, so the outside
    // delegate can tell which resource a message is about. The queue's own finishing message is
    // handled in queueFinished.
    if (selector == "externalResourceFetchSucceeded:") {
        externalResourceFetchSucceeded(request);
    } else if (selector == "externalResourceFetchFailed:") {
        externalResourceFetchFailed(request);
    } else if (_parentRequest) {
        _parentRequest->performSelector(selector, request, argument);
    } else if (delegateSelectors().contains(selector)) {
        auto target = delegate();
        if (target && target->respondsToSelector(selector))
            target->performSelector(selector, request, argument);
    }
}

void HRWebPageRequest::forwardProgress(ProgressMessage message, bool download, const SEL& selector,
    const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes)
{
    // Through the parent this calls the same message again, which climbs one more level until the
    // top page passes it to its progress delegate. `request` stays the one that moved the bytes.
    if (_parentRequest)
        return ((*_parentRequest).*message)(request, bytes);
    auto target = download ? downloadProgressDelegate() : uploadProgressDelegate();
    if (target && target->respondsToSelector(selector))
        ((*target).*message)(request, bytes);
}

void HRWebPageRequest::requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes)
{
    forwardProgress(&HRProgressDelegate::requestDidReceiveBytes, true, "request:didReceiveBytes:", request, bytes);
}

void HRWebPageRequest::requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes)
{
    forwardProgress(&HRProgressDelegate::requestDidSendBytes, false, "request:didSendBytes:", request, bytes);
}

void HRWebPageRequest::requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes)
{
    forwardProgress(&HRProgressDelegate::requestIncrementDownloadSizeBy, true, "request:incrementDownloadSizeBy:", request, bytes);
}

void HRWebPageRequest::requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes)
{
    forwardProgress(&HRProgressDelegate::requestIncrementUploadSizeBy, false, "request:incrementUploadSizeBy:", request, bytes);
}

// MARK: Without the network

std::optional<std::string> HRWebPageRequest::rewriteHTMLForTesting(const std::string& html, const NSURL& base, int mode,
    const std::function<std::optional<std::string>(const std::string&)>& content, std::vector<std::string>* references)
{
    NSXMLParser::initializeLibrary();
    auto page = requestWithURL(base);
    page->setUrlReplacementMode(mode);
    // prepareToStart does not run here, so the archive is set up by hand. Without one,
    // spendArchiveBudget would grant any amount and the limits would not be exercised.
    page->joinArchive(std::make_shared<HRWebPageArchive>());
    page->_archive->cap = page->maximumResponseBodyLength();
    page->_archive->fetched = html.size();
    page->_pageEncoding = "utf-8";
    auto text = HTMLDecodeBytes(html, "utf-8");
    // Held to the end of the function, because collecting, rewriting and serialising expect their
    // caller to hold it.
    std::lock_guard lock(documentLock());
    xmlDocPtr doc = text && !text->empty() ? htmlReadMemory(text->data(), static_cast<int>(text->size()), "", "UTF-8", htmlReadOptions) : nullptr;
    if (!doc)
        return std::nullopt;
    page->_pageBytes = html.size();
    page->readResourceURLs(doc);
    {
        std::lock_guard resources(page->_resourceLock);
        for (auto& [reference, entry] : page->_resourceList) {
            if (references)
                references->push_back(reference);
            // A reference for which `content` gives nothing keeps its empty type and so stays as
            // written in the result. Supplied bytes are added to `fetched`, as a real download
            // would be, and raise the budget.
            if (auto bytes = content(reference)) {
                entry.contentType = "image/png";
                entry.data = Data::fromString(*bytes);
                page->_archive->fetched += bytes->size();
            }
        }
    }
    std::optional<Data> out;
    if (!page->updateResourceURLs(doc))
        out = page->serializedPage(doc);
    // The document was never stored in the page, so it has to be freed here whether or not the
    // rewrite worked.
    xmlFreeDoc(doc);
    if (!out)
        return std::nullopt;
    return out->toString();
}
