// HRWebPageRequest: downloads a web page with what it needs to be shown without the network
// (style sheets, scripts, pictures, frames, media). An HTML answer is parsed with libxml2's HTML
// reader; the references found by one XPath expression (and url() inside CSS) are fetched as
// further page requests through a network queue, and the page is then rewritten so that each
// reference carries its resource inline ("data:" URI, mode 1) or points at its local copy
// (mode 2). A CSS answer is handled the same way for its url() references. The request counts
// as finished once every resource has arrived and the page is saved.
//
// One archive is the top page and every request under it. It fetches each URL once: a page that
// names a URL another page of the archive fetches waits for that one's result, unless waiting
// would close a circle (a frame of the page itself, or of a page waiting for it), in which case
// the reference stays as written. Everything the archive inlines, at every level, is charged to
// one budget: 100 times the bytes the archive fetched and 1 MiB more, and never more than the top
// request's maximumResponseBodyLength; a rewrite that would pass it fails the archive.
//
// References are read as a browser reads them (white space around them dropped, "\" as "/",
// what a URL cannot hold percent-encoded in UTF-8, "http:x.png" relative to an http page); only
// http and https ones are fetched, and one that gives no usable URL is left as written. Pages
// nested five deep fetch nothing more. Resource requests get the caller's request headers,
// without Cookie, and without Authorization or Proxy-Authorization when they go to another origin.
//
// A page is read in the encoding a browser finds for it (HTMLCharset.h) and written back in that
// encoding, its own charset declarations saying so. Script and style text is kept as it came;
// "</" in style text the archive rewrote is written "<\/".
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Libraries/HTTPRequest/HRNetworkQueue.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;
struct HRWebPageArchive;

class HRWebPageRequest : public HRHTTPRequest,
                         public HRHTTPRequestDelegate,
                         public HRProgressDelegate,
                         public HRNetworkQueue::QueueDelegate {
public:
    enum ReplacementMode : int { HRDontReplaceURLs = 0, HRReplaceURLsWithDataURLs = 1, HRReplaceURLsWithFileURLs = 2 };
    enum WebContentType : int { HRNotParsedWebContentType = 0, HRHTMLWebContentType = 1, HRCSSWebContentType = 2 };
    // Pages framed or styled deeper than this fetch nothing of their own.
    static constexpr int maximumNestingDepth = 5;

    static std::shared_ptr<HRWebPageRequest> requestWithURL(const std::optional<NSURL>& url);
    HRWebPageRequest(Private, std::optional<NSURL> url);
    ~HRWebPageRequest() override;

    int urlReplacementMode() const { return _urlReplacementMode; }
    void setUrlReplacementMode(int mode) { _urlReplacementMode = mode; }
    std::shared_ptr<HRNetworkQueue> externalResourceQueue() const;
    // Reference as written (trimmed) → {"ContentType", "Data" or "DataPath"} once fetched.
    Value resourceList() const;
    std::shared_ptr<HRWebPageRequest> parentRequest() const { return _parentRequest; }
    void setParentRequest(std::shared_ptr<HRWebPageRequest> parent) { _parentRequest = std::move(parent); }
    int webContentType() const { return _webContentType; }

    void cancel() override;

    // The steps, public for tests.
    void addURLToFetch(const std::string& reference);
    static std::vector<std::string> CSSURLsFromString(const std::string& text);
    // Replaces each url() argument for which `content` has an answer; nothing else is touched.
    static std::string CSSStringReplacingURLs(const std::string& text,
        const std::function<std::optional<std::string>(const std::string&)>& content);
    std::optional<std::string> contentForExternalURL(const std::string& reference);
    static std::string relativePathTo(const std::string& path, const std::string& fromPath);
    // The URL a browser makes of a reference on a page at `base`; nullopt when it makes none.
    static std::optional<NSURL> URLForReference(const std::string& reference, const NSURL& base);
    // A Content-Type fit to go into a data: URI: the media type, lower case, with its parameters
    // (each a token, or a quoted token); application/octet-stream for anything else.
    static std::string mediaTypeForDataURI(const std::string& contentType);
    std::string cachePathForRequest(const std::shared_ptr<HRWebPageRequest>& request);
    // libxml2's name for the response encoding; nullopt lets the reader detect it.
    std::optional<std::string> encodingName() const;
    // A whole HTML text through collection and rewriting, without the network: each collected
    // reference gets what `content` answers (the page's URL is `base`). Used by the fuzz target.
    static std::optional<std::string> rewriteHTMLForTesting(const std::string& html, const NSURL& base, int mode,
        const std::function<std::optional<std::string>(const std::string&)>& content, std::vector<std::string>* references);

    // Delegate messages of resource requests travel up to the top page's delegates.
    bool respondsToSelector(const SEL& selector) const override;
    void performSelector(const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request, const HRSelectorArgument& argument) override;
    void requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestDidSendBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestIncrementDownloadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void requestIncrementUploadSizeBy(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override;
    void queueFinished(const SEL& selector, const std::shared_ptr<HRNetworkQueue>& queue) override;

protected:
    void prepareToStart() override;
    bool prepareToFinish() override;

private:
    struct Entry {
        std::string target; // the absolute URL, without its fragment
        std::string contentType;
        std::optional<std::string> dataPath;
        std::optional<Data> data;
    };
    friend struct HRWebPageArchive;
    std::shared_ptr<HRWebPageRequest> webSelf() { return std::static_pointer_cast<HRWebPageRequest>(self()); }
    // A resource's progress goes up to its parent page; the top page's to its download or upload
    // progress delegate, when that answers `selector`.
    using ProgressMessage = void (HRProgressDelegate::*)(const std::shared_ptr<HRHTTPRequest>&, int64_t);
    void forwardProgress(ProgressMessage message, bool download, const SEL& selector, const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes);
    int nestingDepth() const;
    bool parseAsHTML();
    bool parseAsCSS();
    HRError readResourceURLs(_xmlDoc* doc);
    HRError updateResourceURLs(_xmlDoc* doc);
    // The rewritten page's bytes, in the encoding it was read in.
    std::optional<Data> serializedPage(_xmlDoc* doc) const;
    // The bytes a use of `reference` becomes once its resource is inlined; 0 when it is not.
    size_t inlinedLength(const std::string& reference) const;
    // Charges the archive's budget; false (and nothing charged) when the bytes do not fit.
    bool spendArchiveBudget(size_t bytes);
    void joinArchive(std::shared_ptr<HRWebPageArchive> archive);
    // A resource of the archive arrived (or failed) for the references naming `target`.
    void sharedResourceArrived(const std::string& target, const Entry& entry, const HRError& failure);
    // Tells every page awaiting `target` what became of it.
    void publishResource(const std::string& target, const Entry& entry, const HRError& failure);
    // Runs the rewrite once the queue and every shared resource are done.
    void finishIfAllArrived();
    void fetchResources();
    void externalResourceFetchSucceeded(const std::shared_ptr<HRHTTPRequest>& request);
    void externalResourceFetchFailed(const std::shared_ptr<HRHTTPRequest>& request);
    void finishedFetchingExternalResources();
    void finishRewrittenCSS();
    void finishRewrittenHTML();
    void releaseDocument();
    HTTPHeaders headersForResourceAt(const NSURL& url) const;
    std::optional<std::string> readCSSText(HRError* error) const;
    Data encodedText(const std::string& text) const;

    int _urlReplacementMode { HRDontReplaceURLs };
    std::atomic<int> _webContentType { HRNotParsedWebContentType };
    std::shared_ptr<HRWebPageRequest> _parentRequest;
    mutable std::mutex _resourceLock;
    std::shared_ptr<HRNetworkQueue> _externalResourceQueue;
    std::map<std::string, Entry> _resourceList;
    _xmlDoc* _doc { nullptr };
    size_t _pageBytes { 0 }; // the parsed page's length, as it came
    std::shared_ptr<HRWebPageArchive> _archive;
    int _archiveID { 0 };
    int _sharedPending { 0 };  // shared resources still awaited (under _resourceLock)
    bool _queueDone { true };  // the own resource queue has finished (under _resourceLock)
    bool _finishing { false }; // the rewrite has been scheduled (under _resourceLock)
    std::string _pageEncoding; // the encoding the page was read in
    bool _pageEncodingFromMark { false };
    // The headers the caller set, before the engine added its own for this request.
    std::optional<HTTPHeaders> _callerHeaders;
};
