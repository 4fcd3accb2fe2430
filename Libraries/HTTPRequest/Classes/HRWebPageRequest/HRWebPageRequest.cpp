#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"

#include "Platform/Foundation/Digest.h"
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

constexpr const char* resourceExpression = "//link/@href|//a/@href|//script/@src|//img/@src|//frame/@src|//iframe/@src|//style|"
                                           "//*/@style|//source/@src|//video/@poster|//audio/@src";
constexpr int htmlReadOptions = HTML_PARSE_NONET | HTML_PARSE_NOWARNING | HTML_PARSE_NOERROR; // 2144
constexpr long unableToReadTextError = 100;
constexpr long unableToParseError = 101;

// Serialises parsing and rewriting of documents across page requests. libxml2 itself is set up
// once for the process and never torn down: the web view and the XML parsers share it.
std::mutex& documentLock()
{
    static std::mutex lock;
    return lock;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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
    auto r = trimmedRange(text, begin, end, whiteSpace);
    r = trimmedRange(text, r.first, r.second, "\"'");
    return trimmedRange(text, r.first, r.second, whiteSpace);
}

// Calls `visit` with the range of each url( ) argument, in order.
void forEachCSSURL(const std::string& text, const std::function<void(size_t, size_t, size_t, size_t)>& visit)
{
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
        at = close + 1;
    }
}

std::string nodeContent(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Set content is read for entities, so "&" in a URL must go in escaped.
void setNodeContent(xmlDocPtr doc, xmlNodePtr node, const std::string& text)
{
    xmlChar* escaped = xmlEncodeSpecialChars(doc, reinterpret_cast<const xmlChar*>(text.c_str()));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

std::string withoutFragment(const std::string& url)
{
    auto hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

// ICU's name for the platform's encoding number, for writing text back in the answer's encoding.
const char* converterName(unsigned encoding)
{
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

const std::set<SEL>& ownSelectors()
{
    static const std::set<SEL> s { "externalResourceFetchSucceeded:", "externalResourceFetchFailed:", "finishedFetchingExternalResources:" };
    return s;
}
const std::set<SEL>& delegateSelectors()
{
    static const std::set<SEL> s { "requestStarted:", "request:didReceiveResponseHeaders:", "request:willRedirectToURL:",
        "requestFinished:", "requestFailed:", "request:didReceiveData:", "authenticationNeededForRequest:",
        "proxyAuthenticationNeededForRequest:" };
    return s;
}

} // namespace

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
    if (_externalResourceQueue)
        _externalResourceQueue->cancelAllOperations();
    if (_doc) {
        std::lock_guard lock(documentLock());
        xmlFreeDoc(_doc);
    }
}

std::shared_ptr<HRNetworkQueue> HRWebPageRequest::externalResourceQueue() const
{
    std::lock_guard lock(_resourceLock);
    return _externalResourceQueue;
}

Value HRWebPageRequest::resourceList() const
{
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
    if (auto queue = externalResourceQueue())
        queue->cancelAllOperations();
}

int HRWebPageRequest::nestingDepth() const
{
    int depth = 0;
    for (auto parent = _parentRequest; parent; parent = parent->_parentRequest)
        ++depth;
    return depth;
}

// MARK: After the response

void HRWebPageRequest::prepareToStart()
{
    if (!_callerHeaders)
        _callerHeaders = requestHeaders();
}

bool HRWebPageRequest::prepareToFinish()
{
    if (mainRequest() || didUseCachedResponse())
        return true;
    // Resources report on the main thread, which a synchronous request started there keeps
    // waiting in its private mode: such a page comes back as it was read.
    if (isSynchronous() && NSThread::isMainThread())
        return true;
    _webContentType = HRNotParsedWebContentType;
    std::string type;
    if (const auto& headers = responseHeaders()) {
        auto it = headers->find("Content-Type");
        if (it != headers->end())
            type = lower(trimmed(it->second.substr(0, it->second.find(';'))));
    }
    if (type == "text/html" || type == "text/xhtml" || type == "text/xhtml+xml" || type == "application/xhtml+xml") {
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
    NSXMLParser::initializeLibrary();
    auto encoding = encodingName();
    const char* encodingText = encoding ? encoding->c_str() : nullptr;
    HRError failure;
    bool hasResources = false;
    {
        std::lock_guard lock(documentLock());
        xmlDocPtr doc = nullptr;
        if (!downloadDestinationPath().empty()) {
            doc = htmlReadFile(downloadDestinationPath().c_str(), encodingText, htmlReadOptions);
            std::error_code failed;
            auto size = std::filesystem::file_size(downloadDestinationPath(), failed);
            _pageBytes = failed ? 0 : static_cast<size_t>(size);
        } else if (auto data = responseData(); data && !data->empty()) {
            doc = htmlReadMemory(reinterpret_cast<const char*>(data->bytes()), static_cast<int>(data->length()), "", encodingText,
                htmlReadOptions);
            _pageBytes = data->length();
        }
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
            if (failure || !hasResources)
                xmlFreeDoc(doc);
            else
                _doc = doc;
        }
    }
    if (failure) {
        failWithError(failure);
        return false;
    }
    if (!hasResources) {
        setComplete(true);
        return true;
    }
    fetchResources();
    return false;
}

std::optional<std::string> HRWebPageRequest::readCSSText(HRError* failure) const
{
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
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (!context)
        return HRMakeError(unableToParseError, "Error: unable to create new XPath context");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(resourceExpression), context);
    if (!result) {
        xmlXPathFreeContext(context);
        return HRMakeError(unableToParseError, "Error: unable to evaluate XPath expression!");
    }
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = nodes ? nodes->nodeNr - 1 : -1; i >= 0; --i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        std::string parentName = node->parent && node->parent->name ? lower(reinterpret_cast<const char*>(node->parent->name)) : "";
        std::string name = node->name ? lower(reinterpret_cast<const char*>(node->name)) : "";
        std::string value = nodeContent(node);
        // A style element or attribute first: its CSS names the references, whatever element holds it.
        if (name == "style") {
            for (const auto& reference : CSSURLsFromString(value))
                addURLToFetch(reference);
        } else if (parentName == "link") {
            xmlChar* rel = xmlGetProp(node->parent, reinterpret_cast<const xmlChar*>("rel"));
            bool stylesheet = rel && lower(trimmed(reinterpret_cast<const char*>(rel))) == "stylesheet";
            xmlFree(rel);
            if (stylesheet)
                addURLToFetch(value);
        } else if (parentName == "source" || parentName == "audio") {
            auto parsed = NSURL::URLWithString(trimmed(value));
            std::string extension = lower(parsed ? parsed->pathExtension() : pathExtension(trimmed(value)));
            if (extension != "ogg" && extension != "ogv" && extension != "webm")
                addURLToFetch(value);
        } else if (parentName != "a") {
            addURLToFetch(value);
        }
        if (node->type != XML_NAMESPACE_DECL)
            nodes->nodeTab[i] = nullptr;
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nullptr;
}

void HRWebPageRequest::addURLToFetch(const std::string& reference)
{
    std::string text = trimmed(reference);
    if (text.size() < 5 || lower(text.substr(0, 5)) == "data:")
        return;
    auto base = url();
    if (!base)
        return;
    auto resolved = NSURL::URLWithStringRelativeToURL(text, *base);
    if (!resolved)
        return;
    // Only web resources: a file: or other reference stays as written and is never read.
    std::string scheme = lower(resolved->scheme());
    if (scheme != "http" && scheme != "https")
        return;
    // Pages that frame each other would fetch for ever: nothing met up the chain again, and
    // nothing below a bounded depth.
    if (nestingDepth() >= maximumNestingDepth)
        return;
    std::string target = withoutFragment(resolved->absoluteString());
    for (const HRWebPageRequest* page = this; page; page = page->_parentRequest.get()) {
        for (const auto& seen : { page->url(), page->originalURL() })
            if (seen && withoutFragment(seen->absoluteString()) == target)
                return;
    }
    std::lock_guard lock(_resourceLock);
    _resourceList.try_emplace(text, Entry {});
}

std::vector<std::string> HRWebPageRequest::CSSURLsFromString(const std::string& text)
{
    std::vector<std::string> urls;
    forEachCSSURL(text, [&](size_t, size_t, size_t b, size_t e) { urls.push_back(text.substr(b, e - b)); });
    return urls;
}

std::string HRWebPageRequest::CSSStringReplacingURLs(const std::string& text,
    const std::function<std::optional<std::string>(const std::string&)>& content)
{
    std::string out;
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
    std::shared_ptr<HRNetworkQueue> previous;
    auto queue = HRNetworkQueue::queue();
    queue->setDelegate(self);
    queue->setShowAccurateProgress(showAccurateProgress());
    queue->setQueueDidFinishSelector("finishedFetchingExternalResources:");
    queue->setRequestDidFinishSelector("externalResourceFetchSucceeded:");
    queue->setRequestDidFailSelector("externalResourceFetchFailed:");
    std::vector<std::string> references;
    {
        std::lock_guard lock(_resourceLock);
        previous = std::exchange(_externalResourceQueue, queue);
        for (const auto& [reference, entry] : _resourceList)
            references.push_back(reference);
    }
    if (previous)
        previous->cancelAllOperations();
    bool toFile = !downloadDestinationPath().empty();
    for (const auto& reference : references) {
        auto resourceURL = NSURL::URLWithStringRelativeToURL(reference, *url());
        auto request = HRWebPageRequest::requestWithURL(resourceURL);
        request->setRequestHeaders(headersForResourceAt(*resourceURL));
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
        if (toFile)
            request->setDownloadDestinationPath(cachePathForRequest(request));
        queue->addOperation(request);
    }
    queue->go();
}

std::string HRWebPageRequest::cachePathForRequest(const std::shared_ptr<HRWebPageRequest>& request)
{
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
    const ValueString* path = request->userInfo()["Path"].string();
    if (!path)
        return;
    Entry entry;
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
    std::lock_guard lock(_resourceLock);
    _resourceList[*path] = std::move(entry);
}

void HRWebPageRequest::externalResourceFetchFailed(const std::shared_ptr<HRHTTPRequest>& request)
{
    auto self = webSelf();
    HRError failure = request->error() ? request->error() : HRRequestCancelledError();
    threadForRequest(self)->performBlock([self, failure] {
        self->failWithError(failure);
        self->releaseDocument();
    });
}

void HRWebPageRequest::queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>& queue)
{
    if (selector != "finishedFetchingExternalResources:" || queue != externalResourceQueue())
        return;
    // On the request's own thread, after any failure the queue reported before.
    auto self = webSelf();
    threadForRequest(self)->performBlock([self] { self->finishedFetchingExternalResources(); });
}

// MARK: Rewriting and finishing

void HRWebPageRequest::releaseDocument()
{
    std::lock_guard lock(documentLock());
    if (_doc) {
        xmlFreeDoc(_doc);
        _doc = nullptr;
    }
}

void HRWebPageRequest::finishedFetchingExternalResources()
{
    if (error() || isCancelled()) {
        releaseDocument();
        return;
    }
    bool rewrite = _urlReplacementMode == HRReplaceURLsWithDataURLs || _urlReplacementMode == HRReplaceURLsWithFileURLs;
    bool rewroteBody = false;
    if (rewrite && _webContentType == HRCSSWebContentType) {
        auto text = readCSSText(nullptr);
        if (!text) {
            failWithError(HRMakeError(unableToParseError, "Error: unable to read response CSS from disk"));
            return;
        }
        ExpansionBudget budget = inliningBudget(text->size());
        for (const auto& reference : CSSURLsFromString(*text))
            budget.spend(inlinedLength(reference));
        if (budget.exceeded()) {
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
            rewroteBody = true;
        }
    } else if (rewrite && _webContentType == HRHTMLWebContentType) {
        HRError failure;
        {
            std::lock_guard lock(documentLock());
            if (_doc)
                failure = updateResourceURLs(_doc);
            if (_doc && !failure) {
                auto encoding = encodingName();
                const char* encodingText = encoding ? encoding->c_str() : nullptr;
                if (!downloadDestinationPath().empty()) {
                    (void)NSFileManager::defaultManager()->createFileAtPath(downloadDestinationPath(), Data());
                    xmlSaveCtxtPtr save = xmlSaveToFilename(downloadDestinationPath().c_str(), encodingText, XML_SAVE_NO_DECL);
                    bool saved = save && xmlSaveDoc(save, _doc) >= 0;
                    if ((save ? xmlSaveClose(save) : -1) < 0 || !saved)
                        failure = HRMakeError(unableToParseError, "Error: unable to write response HTML to disk");
                } else {
                    xmlBufferPtr buffer = xmlBufferCreate();
                    // Grown by doubling: the default grows to each write's exact end, a copy of
                    // the whole page for every few kilobytes of a large one.
                    xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
                    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encodingText, XML_SAVE_NO_DECL);
                    if (save) {
                        xmlSaveDoc(save, _doc);
                        xmlSaveClose(save);
                    }
                    setRawResponseData(Data(xmlBufferContent(buffer), static_cast<size_t>(xmlBufferLength(buffer))));
                    xmlBufferFree(buffer);
                    rewroteBody = true;
                }
            }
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
    setComplete(true);
    finishAfterSubclassWork();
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
    auto content = [this](const std::string& reference) { return contentForExternalURL(reference); };
    xmlNodeSetPtr nodes = result->nodesetval;
    // Each use of a resource inlines it again: a small page naming one large resource many times
    // is refused before anything is inlined.
    ExpansionBudget budget = inliningBudget(_pageBytes);
    for (int i = 0; nodes && i < nodes->nodeNr && !budget.exceeded(); ++i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        std::string value = nodeContent(node);
        if (node->name && lower(reinterpret_cast<const char*>(node->name)) == "style") {
            for (const auto& reference : CSSURLsFromString(value))
                budget.spend(inlinedLength(reference));
        } else {
            budget.spend(inlinedLength(value));
        }
    }
    if (budget.exceeded()) {
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return HRMakeError(unableToParseError, "Error: the page's resources expand it too far");
    }
    for (int i = nodes ? nodes->nodeNr - 1 : -1; i >= 0; --i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (!node)
            continue;
        std::string parentName = node->parent && node->parent->name ? lower(reinterpret_cast<const char*>(node->parent->name)) : "";
        std::string name = node->name ? lower(reinterpret_cast<const char*>(node->name)) : "";
        std::string value = nodeContent(node);
        if (name == "style") {
            std::string rewritten = CSSStringReplacingURLs(value, content);
            if (rewritten != value)
                setNodeContent(doc, node, rewritten);
        } else if (_urlReplacementMode == HRReplaceURLsWithFileURLs && parentName == "a") {
            if (auto absolute = NSURL::URLWithStringRelativeToURL(trimmed(value), *url()))
                setNodeContent(doc, node, absolute->absoluteString());
        } else if (auto replacement = content(value)) {
            setNodeContent(doc, node, *replacement);
        }
        if (node->type != XML_NAMESPACE_DECL)
            nodes->nodeTab[i] = nullptr;
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nullptr;
}

ExpansionBudget HRWebPageRequest::inliningBudget(size_t textBytes) const
{
    size_t resources = 0;
    std::lock_guard lock(_resourceLock);
    for (const auto& [reference, entry] : _resourceList) {
        std::error_code failed;
        if (entry.data) {
            resources += entry.data->length();
        } else if (entry.dataPath) {
            auto size = std::filesystem::file_size(*entry.dataPath, failed);
            resources += failed ? 0 : static_cast<size_t>(size);
        }
    }
    return ExpansionBudget(textBytes + resources);
}

size_t HRWebPageRequest::inlinedLength(const std::string& reference) const
{
    if (_urlReplacementMode != HRReplaceURLsWithDataURLs)
        return 0;
    std::lock_guard lock(_resourceLock);
    auto it = _resourceList.find(trimmed(reference));
    if (it == _resourceList.end() || it->second.contentType.empty())
        return 0;
    size_t bytes = 0;
    std::error_code failed;
    if (it->second.data) {
        bytes = it->second.data->length();
    } else if (it->second.dataPath) {
        auto size = std::filesystem::file_size(*it->second.dataPath, failed);
        bytes = failed ? 0 : static_cast<size_t>(size);
    }
    return std::strlen("data:;base64,") + it->second.contentType.size() + (bytes + 2) / 3 * 4;
}

std::optional<std::string> HRWebPageRequest::contentForExternalURL(const std::string& reference)
{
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
    if (!bytes || entry.contentType.empty())
        return std::nullopt;
    return "data:" + entry.contentType + ";base64," + base64forData(*bytes);
}

std::string HRWebPageRequest::relativePathTo(const std::string& path, const std::string& fromPath)
{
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
    if (!name || encoding == 4)
        return Data::fromString(text);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<char> out(text.size() * 4 + 16);
    int32_t length = ucnv_convert(name, "UTF-8", out.data(), static_cast<int32_t>(out.size()), text.data(),
        static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return Data::fromString(text);
    return Data(out.data(), static_cast<size_t>(length));
}

// MARK: Passing delegate messages on

bool HRWebPageRequest::respondsToSelector(const SEL& selector) const
{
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
    std::lock_guard lock(documentLock());
    xmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "", "UTF-8", htmlReadOptions);
    if (!doc)
        return std::nullopt;
    page->_pageBytes = html.size();
    page->readResourceURLs(doc);
    {
        std::lock_guard resources(page->_resourceLock);
        for (auto& [reference, entry] : page->_resourceList) {
            if (references)
                references->push_back(reference);
            if (auto bytes = content(reference)) {
                entry.contentType = "image/png";
                entry.data = Data::fromString(*bytes);
            }
        }
    }
    if (page->updateResourceURLs(doc)) {
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
    if (save) {
        xmlSaveDoc(save, doc);
        xmlSaveClose(save);
    }
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
    return out;
}
