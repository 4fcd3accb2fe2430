// The web-page archiving request against a small loopback site (and a second, "third-party" one):
// what is fetched and what is not, pages rewritten with data: URIs or local paths, style sheets,
// frames that include each other, failures, and the reference helpers on their own.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Libraries/HTTPRequest/HRDownloadCache.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/Foundation/NSXMLParser.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <map>
#include <thread>

namespace {

// One canned answer. The headers go in as they are, just before the blank line, so each must end
// in its own \r\n, as in "Content-Encoding: gzip\r\n". With drop set the other fields are not
// used.
struct Resource {
    Resource(std::string type = "", std::string body = "", std::string headers = "", bool drop = false)
        : type(std::move(type)), body(std::move(body)), headers(std::move(headers)), drop(drop) { }
    std::string type;
    std::string body;
    std::string headers;
    bool drop;
};

// Serves a fixed table of paths; HEAD gets the head only. "drop" closes the connection unanswered.
class Site {
public:
    // The handler captures this and reads _pages while the server runs. The table is filled before
    // the server starts and is not changed afterwards, so it needs no lock.
    explicit Site(std::map<std::string, Resource> pages)
        : _pages(std::move(pages))
        , server([this](ScriptedConnection& c) {
            while (auto request = c.readRequest()) {
                // The query is cut off for the lookup only: "/site/next.html?a=1" finds
                // "/site/next.html". Without a "?" find() gives npos and substr() keeps the whole
                // target.
                std::string path = request->target.substr(0, request->target.find('?'));
                auto it = _pages.find(path);
                if (it == _pages.end()) {
                    if (!c.reply(404, request->method == "HEAD" ? "" : "missing", "Content-Type: text/plain\r\n", "Not Found"))
                        return;
                    continue;
                }
                const Resource& r = it->second;
                // Closing with no status line at all makes the client see a failed connection,
                // where an unlisted path gives it an ordinary 404 answer.
                if (r.drop) {
                    c.close();
                    return;
                }
                // Content-Length gives the size of the body even for HEAD, where no body follows,
                // as HTTP lets a HEAD answer describe what GET would send.
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + r.type + "\r\nContent-Length: " + std::to_string(r.body.size())
                    + "\r\n" + r.headers + "\r\n";
                if (!c.send(request->method == "HEAD" ? head : head + r.body))
                    return;
            }
        })
    {
    }
    std::string url(const std::string& path) const { return server.url(path); }
    // The paths fetched with GET, in order.
    std::vector<std::string> gets() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.method == "GET")
                out.push_back(r.target);
        return out;
    }
    // Compares the whole recorded target, query included, although the table lookup ignores the
    // query.
    int getsOf(const std::string& target) const
    {
        auto all = gets();
        return static_cast<int>(std::count(all.begin(), all.end(), target));
    }
    // Gives a copy of the first matching GET, or nothing if the path was not fetched, so callers
    // assert on it before reading headers.
    std::optional<RecordedRequest> getOf(const std::string& target) const
    {
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.target == target)
                return r;
        return std::nullopt;
    }

private:
    // Must stay declared before server: members are built in this order and destroyed in reverse,
    // so the table is there for as long as the handler can run.
    std::map<std::string, Resource> _pages;

public:
    ScriptedServer server;
};

// The exact form expected in rewritten pages. For "image/png" and "x" it gives
// "data:image/png;base64,eA==".
std::string dataURI(const std::string& type, const std::string& body)
{
    return "data:" + type + ";base64," + HRHTTPRequest::base64forData(Data::fromString(body));
}

// The values an XPath expression selects in an HTML text, in document order.
std::vector<std::string> select(const std::string& html, const std::string& expression)
{
    std::vector<std::string> out;
    // The text is always read as UTF-8, whatever the page declares, so callers pass text that has
    // already been converted. The flags keep the parser off the network and silent about loose
    // markup.
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "", "UTF-8", HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc)
        return out;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
    // The result is null for an expression that cannot be evaluated, and the node set can be null
    // when nothing matches; both give an empty list.
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            // Returns a newly allocated copy with entities already resolved, which is why the
            // tests expect "a=1&b=2" where the page has "&amp;". It has to be released with
            // xmlFree().
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    // The node set points into the document, so the result and the context are freed before it.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return out;
}

// When the count is not exactly one, the returned text reports it, such as "<0 matches>". No
// expected value looks like that, so the comparison fails and its message shows why.
std::string one(const std::string& html, const std::string& expression)
{
    auto values = select(html, expression);
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " matches>";
}

// False means that the guard time ran out first. Callers assert on it, so a hung request fails its
// test and does not stall the program.
bool runToEnd(const std::shared_ptr<HRHTTPRequest>& request)
{
    return pumpUntil([&] { return request->isFinished(); }, hangGuardSeconds);
}

// The eight bytes of the PNG signature, then plain text. 0x89 cannot begin a UTF-8 character, so
// the picture compares equal only if it was handled as bytes all the way.
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";

// The main site: one page with every kind of reference, its style sheet, and resources.
class WebPageSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSXMLParser::initializeLibrary();
        // The third-party site comes first because its port is known only once it exists, and the
        // page text below contains its URL.
        third = std::make_unique<Site>(std::map<std::string, Resource> { { "/third.png", { "image/png", "third party" } } });
        std::string page = "<html><head>\n"
                           "<link rel=\"StyleSheet\" href=\"style.css\">\n"
                           "<link rel=\"icon\" href=\"icon.png\">\n"
                           "<script src=\"app.js\"></script>\n"
                           "<style>body { background: url( \"bg.png\" ) }</style>\n"
                           "</head><body style=\"background-image: url( 'bg2.png' )\">\n"
                           "<img id=\"pic\" src=\"pic.png\">\n"
                           "<img id=\"up\" src=\"../c/img.png\">\n"
                           "<a id=\"next\" href=\"next.html?a=1&amp;b=2\">next</a>\n"
                           "<audio id=\"ogg\" src=\"song.ogg\"></audio>\n"
                           "<audio><source id=\"mp3\" src=\"song.mp3\"></audio>\n"
                           "<video poster=\"poster.png\"></video>\n"
                           "<img id=\"file\" src=\"file:///etc/hostname\">\n"
                           "<img id=\"inline\" src=\"data:image/png;base64,AAAA\">\n"
                           "<img id=\"third\" src=\""
            + third->url("/third.png") + "\">\n</body></html>\n";
        // The page lives under /site/, so "../c/img.png" leads to /c/img.png, while the plain
        // names resolve inside /site/.
        site = std::make_unique<Site>(std::map<std::string, Resource> {
            { "/site/index.html", { "text/html; charset=utf-8", page } },
            { "/site/style.css", { "text/css", "body { background: url(a.png) }\n.x { background: url(data.png) }\n" } },
            { "/site/app.js", { "application/javascript", "var x = 1;" } },
            { "/site/bg.png", { "image/png", "bg" } },
            { "/site/bg2.png", { "image/png", "bg2" } },
            { "/site/pic.png", { "image/png", kPicture } },
            { "/c/img.png", { "image/png", "up one" } },
            { "/site/song.mp3", { "audio/mpeg", "mp3" } },
            { "/site/song.ogg", { "audio/ogg", "ogg" } },
            { "/site/poster.png", { "image/png", "poster" } },
            { "/site/icon.png", { "image/png", "icon" } },
            { "/site/a.png", { "image/png", "A" } },
            { "/site/data.png", { "image/png", "DATA" } },
            { "/site/next.html", { "text/html", "<html></html>" } },
        });
    }
    // Returned without being started, so each test can still set headers, a delegate or a
    // destination path.
    std::shared_ptr<HRWebPageRequest> page(int mode)
    {
        auto request = HRWebPageRequest::requestWithURL(makeURL(site->url("/site/index.html")));
        request->setUrlReplacementMode(mode);
        return request;
    }
    std::unique_ptr<Site> third, site;
};

TEST_F(WebPageSite, InlinesEveryFetchedResourceAsDataURIs)
{
    auto request = page(HRWebPageRequest::HRReplaceURLsWithDataURLs);
    request->addRequestHeader("Cookie", "session=page");
    request->addRequestHeader("Authorization", "Basic cGFnZTpzZWNyZXQ=");
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error()) << request->error()->description();

    // Fetched: the style sheet (and what it names), script, pictures, mp3, poster, the third party.
    for (auto path : { "/site/style.css", "/site/app.js", "/site/bg.png", "/site/bg2.png", "/site/pic.png", "/c/img.png",
             "/site/song.mp3", "/site/poster.png", "/site/a.png", "/site/data.png" })
        EXPECT_EQ(site->getsOf(path), 1) << path;
    EXPECT_EQ(third->getsOf("/third.png"), 1);
    // Not fetched: the icon, links, ogg, and what is not http.
    for (auto path : { "/site/icon.png", "/site/next.html", "/site/song.ogg" })
        EXPECT_EQ(site->getsOf(path), 0) << path;

    std::string html = request->responseString().value_or("");
    EXPECT_EQ(one(html, "//img[@id='pic']/@src"), dataURI("image/png", kPicture));
    EXPECT_EQ(one(html, "//img[@id='up']/@src"), dataURI("image/png", "up one"));
    EXPECT_EQ(one(html, "//source[@id='mp3']/@src"), dataURI("audio/mpeg", "mp3"));
    EXPECT_EQ(one(html, "//audio[@id='ogg']/@src"), "song.ogg");
    EXPECT_EQ(one(html, "//link[@rel='icon']/@href"), "icon.png");
    EXPECT_EQ(one(html, "//a[@id='next']/@href"), "next.html?a=1&b=2");
    EXPECT_EQ(one(html, "//img[@id='file']/@src"), "file:///etc/hostname");
    EXPECT_EQ(one(html, "//img[@id='inline']/@src"), "data:image/png;base64,AAAA");
    EXPECT_EQ(one(html, "//img[@id='third']/@src"), dataURI("image/png", "third party"));
    EXPECT_EQ(one(html, "//style"), "body { background: url( \"" + dataURI("image/png", "bg") + "\" ) }");
    EXPECT_EQ(one(html, "//body/@style"), "background-image: url( '" + dataURI("image/png", "bg2") + "' )");
    // The style sheet comes inline, its own url()s rewritten argument by argument: "a.png" does
    // not touch "data.png".
    std::string css = "body { background: url(" + dataURI("image/png", "A") + ") }\n.x { background: url("
        + dataURI("image/png", "DATA") + ") }\n";
    // The order of the work shows here: the sheet's two pictures are put in first, and the
    // rewritten sheet is then encoded as a whole. Encoding it earlier would have hidden the url()
    // arguments.
    EXPECT_EQ(one(html, "//link[@rel='StyleSheet']/@href"), dataURI("text/css", css));

    // The page's Cookie goes nowhere; its Authorization only to its own origin.
    auto sameOrigin = site->getOf("/site/pic.png");
    ASSERT_TRUE(sameOrigin);
    EXPECT_FALSE(sameOrigin->has("Cookie"));
    EXPECT_EQ(sameOrigin->header("Authorization"), "Basic cGFnZTpzZWNyZXQ=");
    auto thirdParty = third->getOf("/third.png");
    ASSERT_TRUE(thirdParty);
    EXPECT_FALSE(thirdParty->has("Cookie"));
    EXPECT_FALSE(thirdParty->has("Authorization"));

    // The delegate hears every resource's finish (eleven), and its own.
    EXPECT_TRUE(pumpUntil([&] { return delegate->count("finished") >= 12; }));
    // Ten resources from the main site and one from the third party make eleven, and the page
    // itself is the twelfth.
    EXPECT_EQ(delegate->count("finished"), 12);
    EXPECT_EQ(delegate->count("failed"), 0);
}

TEST_F(WebPageSite, SavesAFilePageWithRelativePathsAndAbsoluteLinks)
{
    // The UUID gives each run its own folder, so files from an earlier run cannot satisfy the
    // checks.
    auto root = stringByAppendingPathComponent(NSTemporaryDirectory(), "archive-" + NSUUID().UUIDString());
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(root + "/pages", true).ok());
    auto request = page(HRWebPageRequest::HRReplaceURLsWithFileURLs);
    request->setDownloadDestinationPath(root + "/pages/index.html");
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error()) << request->error()->description();

    auto saved = dataWithContentsOfFile(root + "/pages/index.html");
    ASSERT_TRUE(saved.ok());
    std::string html = saved->toString();
    EXPECT_EQ(html.find("<?xml"), std::string::npos);
    // Links become absolute, their "&" intact.
    EXPECT_EQ(one(html, "//a[@id='next']/@href"), site->url("/site/next.html?a=1&b=2"));
    // Resources point at their local copies, relative to the page's folder.
    for (auto [id, body] : { std::pair { "pic", kPicture }, std::pair { "up", std::string("up one") } }) {
        std::string relative = one(html, std::string("//img[@id='") + id + "']/@src");
        // rfind() with position 0 looks only at the start of the string, so this asks whether the
        // path begins with "../". The copies therefore lie outside the page's own folder.
        EXPECT_EQ(relative.rfind("../", 0), 0u) << relative;
        // The reference is followed from the page's folder, as a browser would do when opening the
        // saved page, and the bytes found there are compared.
        auto copy = dataWithContentsOfFile(root + "/pages/" + relative);
        ASSERT_TRUE(copy.ok()) << relative;
        EXPECT_EQ(copy->toString(), body);
    }
    EXPECT_EQ(one(html, "//img[@id='file']/@src"), "file:///etc/hostname");
}

TEST_F(WebPageSite, LeavesThePageAsItCameInModeZero)
{
    auto request = page(HRWebPageRequest::HRDontReplaceURLs);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    // Mode zero changes only the rewriting: the picture is still fetched once, though the page
    // goes on naming it by its relative path.
    EXPECT_EQ(site->getsOf("/site/pic.png"), 1);
    EXPECT_EQ(one(request->responseString().value_or(""), "//img[@id='pic']/@src"), "pic.png");
}

TEST_F(WebPageSite, AFailingResourceFailsThePage)
{
    // One picture is served and the other has its connection dropped, so a single failure among
    // the resources is enough to fail the page.
    Site broken({ { "/p.html", { "text/html", "<img src=\"ok.png\"><img src=\"gone.png\">" } }, { "/ok.png", { "image/png", "ok" } },
        { "/gone.png", { "image/png", "", "", true } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(broken.url("/p.html")));
    request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_TRUE(request->error());
    // The page reports the domain and code of a failed connection even though its own download
    // went through; the error is that of its resource.
    EXPECT_EQ(request->error()->domain, HRHTTPRequestErrorDomain);
    EXPECT_EQ(request->error()->code, HRConnectionFailureErrorType);
    // The delegate is waited for separately, because its call may arrive after the request already
    // counts as finished.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("failed") >= 1; }));
}

TEST(WebPageRequest, PagesThatNeedNothingFinishPlainly)
{
    struct Case {
        const char* name;
        Resource resource;
        bool parsed;
    };
    // The first case has an img tag but is not HTML by its type. The other two are parsed, yet
    // hold only a plain link, a data: URI and the three-character "a.p", none of which is fetched.
    const Case cases[] = {
        { "text/plain", { "text/plain", "<img src=\"x.png\">" }, false },
        { "page without resources", { "text/html", "<html><body><p>Hello</p><a href=\"x.html\">x</a></body></html>" }, true },
        { "only a data: and a short reference", { "text/html", "<img src=\"data:image/png;base64,AAAA\"><img src=\"a.p\">" }, true },
    };
    for (const auto& c : cases) {
        Site site({ { "/p", c.resource } });
        auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/p")));
        request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
        request->startAsynchronous();
        ASSERT_TRUE(runToEnd(request)) << c.name;
        EXPECT_FALSE(request->error()) << c.name;
        // The site records requests for unknown paths too, so a count of one proves that "x.png",
        // "x.html" and "a.p" were not even asked for.
        EXPECT_EQ(site.gets().size(), 1u) << c.name;
        // The body must come back exactly as sent; a page that was parsed and written out again
        // would have gained html and body tags.
        EXPECT_EQ(request->responseString(), c.resource.body) << c.name;
        EXPECT_EQ(request->webContentType(), c.parsed ? HRWebPageRequest::HRHTMLWebContentType : HRWebPageRequest::HRNotParsedWebContentType)
            << c.name;
    }
}

TEST(WebPageRequest, FramesThatIncludeEachOtherEnd)
{
    // If each frame were followed without looking back, the chain a, b, a, b would not end. A
    // reference to a page already being archived above it has to be left alone.
    Site site({ { "/a.html", { "text/html", "<iframe src=\"b.html\"></iframe><img src=\"x.png\">" } },
        { "/b.html", { "text/html", "<iframe src=\"a.html\"></iframe><img src=\"x.png\">" } }, { "/x.png", { "image/png", "x" } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/a.html")));
    request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    EXPECT_EQ(site.getsOf("/a.html"), 1);
    EXPECT_EQ(site.getsOf("/b.html"), 1);
    // b.html comes inline with its picture, and its frame of a.html as written.
    std::string frame = one(request->responseString().value_or(""), "//iframe/@src");
    ASSERT_EQ(frame.rfind("data:text/html;base64,", 0), 0u) << frame;
}

TEST(WebPageRequest, NestingStopsFiveDeep)
{
    std::map<std::string, Resource> pages;
    // Nine pages in a chain, p0 to p8, each framing the next. The last names p9.html, which the
    // table lacks, but the depth limit stops the chain well before that.
    for (int i = 0; i < 9; ++i)
        pages["/p" + std::to_string(i) + ".html"] = { "text/html", "<iframe src=\"p" + std::to_string(i + 1) + ".html\"></iframe>" };
    Site site(pages);
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/p0.html")));
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    // The page itself is level 0, so p5.html, five levels below it, is the last one fetched, and
    // the reference to p6.html is found but not followed.
    EXPECT_EQ(site.getsOf("/p5.html"), 1);
    EXPECT_EQ(site.getsOf("/p6.html"), 0);
}

TEST(WebPageRequest, CompressedPagesAreHandedOutInflated)
{
    std::string html = "<html><body><img src=\"pic.png\"></body></html>";
    auto packed = HRDataCompressor::compressData(Data::fromString(html), nullptr);
    ASSERT_TRUE(packed);
    // Mode 0 leaves references alone and mode 1 puts in data: URIs. Both must inflate the body:
    // the first to hand out readable text, the second also to find the picture in it.
    for (int mode : { 0, 1 }) {
        Site site({ { "/g.html", { "text/html", packed->toString(), "Content-Encoding: gzip\r\n" } }, { "/pic.png", { "image/png", "p" } } });
        auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/g.html")));
        request->setUrlReplacementMode(mode);
        request->startAsynchronous();
        ASSERT_TRUE(runToEnd(request)) << mode;
        ASSERT_FALSE(request->error()) << mode;
        // The request must no longer call its response compressed, or a caller would try to
        // inflate text that is already plain.
        EXPECT_FALSE(request->isResponseCompressed()) << mode;
        EXPECT_EQ(one(request->responseString().value_or(""), "//img/@src"), mode ? dataURI("image/png", "p") : "pic.png") << mode;
    }
}

TEST(WebPageRequest, AStyleSheetRewritesItsOwnReferences)
{
    // The names overlap on purpose: "a.png" is the end of "data.png" and the start of "a.pngx". A
    // plain search and replace of "a.png" would damage both. The capitals, quotes and spaces of
    // the second url() must also survive.
    Site site({ { "/s.css", { "text/css", "a { b: url(a.png) } c { d: URL( \"data.png\" ) } e { f: url(a.pngx) }" } },
        { "/a.png", { "image/png", "A" } }, { "/data.png", { "image/png", "D" } }, { "/a.pngx", { "image/png", "X" } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/s.css")));
    request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    EXPECT_EQ(request->webContentType(), HRWebPageRequest::HRCSSWebContentType);
    EXPECT_EQ(request->responseString(),
        "a { b: url(" + dataURI("image/png", "A") + ") } c { d: URL( \"" + dataURI("image/png", "D") + "\" ) } e { f: url("
            + dataURI("image/png", "X") + ") }");
}

TEST(WebPageRequest, ReferenceHelpers)
{
    // url() arguments: case, quotes, white space; an unclosed one ends the scan.
    EXPECT_EQ(HRWebPageRequest::CSSURLsFromString("background: url( 'bg.png' )"), std::vector<std::string> { "bg.png" });
    // The unclosed "url(z" gives nothing, but the two arguments found before it are kept.
    EXPECT_EQ(HRWebPageRequest::CSSURLsFromString("a:URL(\"x.png\") b:url(y.png) c:url(z"), (std::vector<std::string> { "x.png", "y.png" }));
    EXPECT_TRUE(HRWebPageRequest::CSSURLsFromString("no references").empty());
    // Only whole arguments are replaced.
    auto content = [](const std::string& ref) -> std::optional<std::string> {
        // An empty optional tells the rewriter to leave that argument as it stands.
        return ref == "a.png" ? std::optional<std::string>("NEW") : std::nullopt;
    };
    // The "a.png" inside the CSS comment stays, since only url() arguments are looked at. The
    // quotes and spaces around the last argument stay too.
    EXPECT_EQ(HRWebPageRequest::CSSStringReplacingURLs("x: url(a.png); y: url(data.png); /* a.png */ z: url( 'a.png' )", content),
        "x: url(NEW); y: url(data.png); /* a.png */ z: url( 'NEW' )");

    struct PathCase {
        const char *to, *from, *expected;
    };
    // The file name of the second path is dropped first. From the folder /a/b to /a/c/img.png the
    // shared part is /a, so one "../" is followed by c/img.png. From /a/b/c nothing is shared with
    // /x/y/z.png, hence three. An empty starting path, or the page's own folder as target, gives
    // an empty result.
    for (auto c : { PathCase { "/a/c/img.png", "/a/b/page.html", "../c/img.png" }, PathCase { "/a/b/img.png", "/a/b/page.html", "img.png" },
             PathCase { "/x/y/z.png", "/a/b/c/page.html", "../../../x/y/z.png" }, PathCase { "/a/b/img.png", "", "" },
             PathCase { "/a/b", "/a/b/page.html", "" } })
        EXPECT_EQ(HRWebPageRequest::relativePathTo(c.to, c.from), c.expected) << c.to << " from " << c.from;

    // What is worth fetching.
    auto request = HRWebPageRequest::requestWithURL(makeURL("http://example.test/dir/page.html"));
    // Four of the ten are kept. "a.js" is passed over for its length, while five-character names
    // such as "x.png" are fetched in other tests. The data:, file:, javascript: and mailto:
    // references are not http, and "page.html" is the page itself.
    for (auto reference : { "  pic.png\n", "a.js", "DATA:image/png;base64,AA", "file:///etc/passwd", "javascript:void(0)",
             "mailto:someone@example.test", "https://cdn.example.test/s.css", "page.html", "has space.png", "//other.test/x.png" })
        request->addURLToFetch(reference);
    std::vector<std::string> kept;
    Value list = request->resourceList();
    // The keys are the trimmed references, not the resolved URLs, and they come out in byte order,
    // not in the order they were added.
    for (const auto& [reference, entry] : *list.dictionary())
        kept.push_back(reference);
    // A space is percent-encoded, as a browser sends it.
    EXPECT_EQ(kept, (std::vector<std::string> { "//other.test/x.png", "has space.png", "https://cdn.example.test/s.css", "pic.png" }));
}

// Page requests parse and rewrite while another thread runs the XML parser: libxml2 is set up
// once and never torn down under them.
TEST(WebPageRequest, ArchivesParseWhileXMLParsersRun)
{
    Site site({ { "/p.html", { "text/html", "<img src=\"x.png\">" } }, { "/q.html", { "text/html", "<img src=\"x.png\">" } },
        { "/x.png", { "image/png", "x" } } });
    std::atomic<bool> stop { false };
    std::thread xml([&] {
        // Adds nothing to the delegate's default behaviour; the parser just needs somebody to
        // report to.
        class Quiet : public NSXMLParserDelegate { };
        auto quiet = std::make_shared<Quiet>();
        while (!stop) {
            auto parser = NSXMLParser::make(Data::fromString("<a><b>text</b><c d=\"e\"/></a>"));
            parser->setDelegate(quiet);
            (void)parser->parse();
        }
    });
    for (int round = 0; round < 3; ++round) {
        auto p = HRWebPageRequest::requestWithURL(makeURL(site.url("/p.html")));
        auto q = HRWebPageRequest::requestWithURL(makeURL(site.url("/q.html")));
        p->setUrlReplacementMode(1);
        q->setUrlReplacementMode(1);
        p->startAsynchronous();
        q->startAsynchronous();
        // An EXPECT and not an ASSERT, because an early return would destroy the thread while it
        // is still joinable, and that ends the whole program.
        EXPECT_TRUE(pumpUntil([&] { return p->isFinished() && q->isFinished(); }, hangGuardSeconds));
        EXPECT_FALSE(p->error());
        EXPECT_FALSE(q->error());
        EXPECT_EQ(one(p->responseString().value_or(""), "//img/@src"), dataURI("image/png", "x"));
    }
    // The flag must be set before the join, as the thread leaves its loop for no other reason.
    stop = true;
    xml.join();
}

} // namespace

namespace {

TEST(WebPageRequest, APageTheReaderCannotReadFailsWith101)
{
    // An empty body gives the HTML reader no document at all, unlike loose markup, which it
    // repairs.
    Site site({ { "/empty.html", { "text/html", "" } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/empty.html")));
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 101);
    EXPECT_EQ(request->error()->localizedDescription(), "Error: unable to parse reponse XML");
}

TEST(WebPageRequest, CancellingThePageStopsItsResources)
{
    // Declared before the server, whose handler refers to it, so that it is still there until the
    // server has been destroyed.
    std::atomic<bool> release { false };
    ScriptedServer server([&](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            if (request->target == "/p.html") {
                c.reply(200, "<img src=\"slow.png\">", "Content-Type: text/html\r\n");
                continue;
            }
            // Only the GET for the picture is held back. A HEAD is answered at once, so the
            // resource request can get as far as its real download.
            if (request->method == "GET")
                while (!release)
                    std::this_thread::yield();
            c.reply(200, request->method == "HEAD" ? "" : "late", "Content-Type: image/png\r\n");
        }
    });
    auto request = HRWebPageRequest::requestWithURL(makeURL(server.url("/p.html")));
    request->setUrlReplacementMode(1);
    request->startAsynchronous();
    // Waits until the server has seen the GET, so the cancel is sure to arrive while a resource is
    // under way and not before it started.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.target == "/slow.png")
                return true;
        return false;
    }));
    request->cancel();
    ASSERT_TRUE(runToEnd(request));
    // Released only after the page has finished. The server was still holding the picture then, so
    // the cancelled page cannot have been waiting for it.
    release = true;
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, HRRequestCancelledErrorType);
    auto queue = request->externalResourceQueue();
    ASSERT_TRUE(queue);
    // The queue must empty as well: the resource's operation has to end and not linger after its
    // page is gone.
    EXPECT_TRUE(pumpUntil([&] { return queue->operationCount() == 0; }));
}

TEST(WebPageRequest, TheRewrittenPageIsWhatTheCacheKeeps)
{
    auto root = stringByAppendingPathComponent(NSTemporaryDirectory(), "page-cache-" + NSUUID().UUIDString());
    // The requests get only a pointer to the cache. They are declared after it and so are
    // destroyed before it.
    HRDownloadCache cache;
    cache.setStoragePath(root);
    Site site({ { "/p.html", { "text/html", "<img src=\"x.png\">" } }, { "/x.png", { "image/png", "x" } } });
    auto first = HRWebPageRequest::requestWithURL(makeURL(site.url("/p.html")));
    first->setUrlReplacementMode(1);
    first->setDownloadCache(&cache);
    first->startAsynchronous();
    ASSERT_TRUE(runToEnd(first));
    ASSERT_FALSE(first->error());
    // One GET for the page and one for its picture.
    EXPECT_EQ(site.gets().size(), 2u);

    auto second = HRWebPageRequest::requestWithURL(makeURL(site.url("/p.html")));
    second->setUrlReplacementMode(1);
    second->setDownloadCache(&cache);
    second->setCachePolicy(HROnlyLoadIfNotCachedCachePolicy);
    second->startAsynchronous();
    ASSERT_TRUE(runToEnd(second));
    ASSERT_FALSE(second->error());
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(site.gets().size(), 2u);
    // The count of GETs has not moved, so this data: URI came out of the cache: the page was
    // stored after rewriting, not as the site sent it.
    EXPECT_EQ(one(second->responseString().value_or(""), "//img/@src"), dataURI("image/png", "x"));
    cache.clearCachedResponsesForStoragePolicy(0);
}

TEST(WebPageRequest, APageKeepsItsOwnEncoding)
{
    // In ISO-8859-1 the single byte 0xe9 is an e with an acute accent; in UTF-8 it would be broken
    // text. The encoding is named only in the Content-Type header, so parsing has to take it from
    // there.
    std::string latin1 = "<html><body><p>caf\xe9</p><img src=\"x.png\"></body></html>";
    Site site({ { "/l.html", { "text/html; charset=iso-8859-1", latin1 } }, { "/x.png", { "image/png", "x" } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/l.html")));
    request->setUrlReplacementMode(1);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    std::string text = request->responseString().value_or("");
    // The response string is UTF-8, in which the same letter takes the two bytes c3 a9.
    EXPECT_NE(text.find("caf\xc3\xa9"), std::string::npos) << text;
    EXPECT_EQ(one(text, "//img/@src"), dataURI("image/png", "x"));
}

} // namespace

namespace {

TEST(WebPageRequest, SynchronousOnTheMainThreadReturnsThePageAsRead)
{
    Site site({ { "/p.html", { "text/html", "<img src=\"x.png\">" } }, { "/x.png", { "image/png", "x" } } });
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/p.html")));
    request->setUrlReplacementMode(1);
    request->startSynchronous();
    EXPECT_FALSE(request->error());
    // A synchronous run here ends with the page itself: the text is unchanged and the picture is
    // not requested, although the mode asks for data: URIs.
    EXPECT_EQ(request->responseString(), "<img src=\"x.png\">");
    EXPECT_EQ(site.getsOf("/x.png"), 0);
}

} // namespace

namespace {

// The page's download progress delegate hears the bytes of its resources too, and ends full.
TEST(WebPageRequest, ThePagesProgressIncludesItsResources)
{
    class Progress : public HRProgressDelegate {
    public:
        void setProgress(float value) override { last = value; }
        void requestDidReceiveBytes(const std::shared_ptr<HRHTTPRequest>& request, int64_t bytes) override
        {
            // Keyed by the path of the request that is passed in, which shows whether the bytes
            // came from the page or from its picture. Pieces of one body add up.
            bytesByPath[request->url()->rawPath()] += bytes;
        }
        float last { 0 };
        std::map<std::string, int64_t> bytesByPath;
    };
    // The length is fixed so that the bytes counted for /x.png can be compared with it exactly.
    std::string picture(5000, 'p');
    Site site({ { "/p.html", { "text/html", "<img src=\"x.png\">" } }, { "/x.png", { "image/png", picture } } });
    auto progress = std::make_shared<Progress>();
    auto request = HRWebPageRequest::requestWithURL(makeURL(site.url("/p.html")));
    request->setDownloadProgressDelegate(progress);
    request->startAsynchronous();
    ASSERT_TRUE(runToEnd(request));
    ASSERT_FALSE(request->error());
    // The last calls may come after the page has finished, so both conditions are waited for.
    // Exactly 1.0 is expected, as a complete download reports a full bar.
    EXPECT_TRUE(pumpUntil([&] { return progress->bytesByPath["/x.png"] == 5000 && progress->last == 1.0f; }));
    EXPECT_EQ(progress->bytesByPath["/x.png"], 5000);
    EXPECT_EQ(progress->last, 1.0f);
}

} // namespace

namespace {

// The bytes of a data: URI with base64 content.
std::string dataURIBytes(const std::string& uri)
{
    // This is the position of the marker's semicolon, and the marker is eight characters long. In
    // "data:image/png;base64,eA==" it is found at 14, so the content starts at 22. Any other kind
    // of URI gives an empty string.
    auto comma = uri.find(";base64,");
    if (uri.rfind("data:", 0) != 0 || comma == std::string::npos)
        return {};
    auto decoded = dataFromBase64EncodedString(uri.substr(comma + 8));
    return decoded ? decoded->toString() : std::string();
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A page archived with data: URIs, run to its end.
std::shared_ptr<HRWebPageRequest> archived(const std::string& url, uint64_t bodyLimit = 0)
{
    auto request = HRWebPageRequest::requestWithURL(makeURL(url));
    request->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
    // A limit of 0 means that the request keeps its own default.
    if (bodyLimit)
        request->setMaximumResponseBodyLength(bodyLimit);
    request->startAsynchronous();
    // An ASSERT cannot be used in a function that returns a value, so a request that hangs is
    // recorded as a failure here and still handed back.
    EXPECT_TRUE(runToEnd(request));
    return request;
}

// One archive, one budget, each URL fetched once, whatever shape the site has.
TEST(WebPageArchive, SiteShapesStayWithinOneBudgetAndFetchEachURLOnce)
{
    // Base64 turns these 30720 bytes into 40960 characters. Fifty of them make the frame about 2
    // MB; encoded again and repeated fifty times, the page would reach some 136 MB, about four
    // thousand times the 33 KB fetched.
    const std::string picture(30 * 1024, 'p');
    struct Case {
        const char* name;
        std::map<std::string, Resource> pages;
        bool succeeds;
        std::map<std::string, int> gets; // path → GETs expected
    };
    std::map<std::string, Resource> sevenFraming;
    std::map<std::string, int> sevenGets;
    // Each page frames the six others, so following each path on its own would fetch the same
    // pages again under every different parent. One GET for each of the seven pages and one for
    // the logo is all that is allowed.
    for (int i = 0; i < 7; ++i) {
        std::string body = "<p>page " + std::to_string(i) + "</p>";
        for (int j = 0; j < 7; ++j)
            if (j != i)
                body += "<iframe src=\"f" + std::to_string(j) + ".html\"></iframe>";
        sevenFraming["/f" + std::to_string(i) + ".html"] = { "text/html", body + "<img src=\"logo.png\">" };
        sevenGets["/f" + std::to_string(i) + ".html"] = 1;
    }
    sevenFraming["/logo.png"] = { "image/png", "logo" };
    sevenGets["/logo.png"] = 1;
    const Case cases[] = {
        // A 33 KB site that inlines to far more than a hundred times its size is refused, before
        // it is built.
        { "a page framing one page 50 times, that page naming one picture 50 times",
            { { "/f0.html", { "text/html", repeated("<iframe src=\"q.html\"></iframe>", 50) } },
                { "/q.html", { "text/html", repeated("<img src=\"big.png\">", 50) } }, { "/big.png", { "image/png", picture } } },
            false, { { "/f0.html", 1 }, { "/q.html", 1 }, { "/big.png", 1 } } },
        { "seven pages framing each other", sevenFraming, true, sevenGets },
        { "a page and its frame naming one picture",
            { { "/f0.html", { "text/html", "<img src=\"logo.png\"><iframe src=\"inner.html\"></iframe><img src=\"/logo.png\">" } },
                { "/inner.html", { "text/html", "<img src=\"logo.png\"><img src=\"./logo.png#top\">" } },
                { "/logo.png", { "image/png", "logo" } } },
            true, { { "/f0.html", 1 }, { "/inner.html", 1 }, { "/logo.png", 1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(c.pages);
        auto request = archived(site.url("/f0.html"));
        // The counts are checked for the refused archive too. In the last case "logo.png",
        // "/logo.png" and "./logo.png#top" lead to one URL once the fragment is dropped, so its
        // four references share one GET.
        for (const auto& [path, count] : c.gets)
            EXPECT_EQ(site.getsOf(path), count) << path;
        if (!c.succeeds) {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code, 101);
            continue;
        }
        ASSERT_FALSE(request->error()) << request->error()->description();
        std::string html = request->responseString().value_or("");
        // Every picture inline, the frame's too.
        for (const auto& src : select(html, "//img/@src"))
            EXPECT_EQ(src, dataURI("image/png", "logo"));
        for (const auto& frame : select(html, "//iframe/@src")) {
            // A frame that was left as a plain reference has no content to look into.
            if (frame.rfind("data:", 0) != 0)
                continue;
            for (const auto& src : select(dataURIBytes(frame), "//img/@src"))
                EXPECT_EQ(src, dataURI("image/png", "logo"));
        }
    }
}

TEST(WebPageArchive, TheBudgetCountsEveryLevel)
{
    // Each page alone inlines less than a hundred times what it and its resources weigh; the
    // archive as a whole, more than a hundred times all it fetched.
    std::map<std::string, Resource> pages;
    // Each level multiplies the size by about sixteen: twelve copies, each a third longer in
    // base64. The last page comes to about 64 KB with its pictures, l3 to 1 MB, l2 to 16 MB, and
    // l0 would pass 4 GB.
    const int levels = 4;
    for (int i = 0; i < levels; ++i)
        pages["/l" + std::to_string(i) + ".html"]
            = { "text/html", repeated("<iframe src=\"l" + std::to_string(i + 1) + ".html\"></iframe>", 12) };
    pages["/l" + std::to_string(levels) + ".html"] = { "text/html", repeated("<img src=\"p.png\">", 12) };
    pages["/p.png"] = { "image/png", std::string(4000, 'x') };
    Site site(pages);
    auto request = archived(site.url("/l0.html"));
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 101);
    EXPECT_EQ(site.getsOf("/p.png"), 1);

    // Its lower levels alone fit, unless the top request's own limit on a body is lower.
    auto limited = archived(site.url("/l3.html"), 20000);
    // Archived from l3 the result is about 1 MB. That is far over the 20000 bytes allowed here,
    // and the same page goes through below when no limit is set.
    ASSERT_TRUE(limited->error());
    EXPECT_EQ(limited->error()->code, 101);
    auto open = archived(site.url("/l3.html"));
    EXPECT_FALSE(open->error());
}

// A third party's Content-Type goes into a data: URI only as a well-formed media type.
TEST(WebPageArchive, ContentTypesInDataURIsAreMediaTypesOnly)
{
    struct Case {
        const char *given, *taken;
    };
    // An accepted type is put into lower case and loses its spaces and needless quotes. A
    // parameter that could stand only in quotes, such as "b c", turns the whole type into
    // application/octet-stream, as does a missing subtype.
    for (auto c : { Case { "image/png", "image/png" }, Case { " Image/PNG ; charset=\"utf-8\"", "image/png;charset=utf-8" },
             Case { "image/png;x=</style><script>alert(1)</script><style>", "application/octet-stream" },
             Case { "image/png,<b>", "application/octet-stream" }, Case { "text", "application/octet-stream" },
             Case { "text/plain; a=\"b c\"", "application/octet-stream" }, Case { "", "application/octet-stream" },
             Case { "image/svg+xml", "image/svg+xml" } })
        EXPECT_EQ(HRWebPageRequest::mediaTypeForDataURI(c.given), c.taken) << c.given;

    // The picture's URI lands inside a style element, where nothing is escaped. A type copied as
    // it came would close that element and start a script, so the test wants no script element and
    // one unbroken style.
    Site site({ { "/p.html", { "text/html", "<style>body { background: url(x.png) }</style><p>text</p>" } },
        { "/x.png", { "image/png;x=</style><script>alert(1)</script><style>", "x" } } });
    auto request = archived(site.url("/p.html"));
    ASSERT_FALSE(request->error());
    std::string html = request->responseString().value_or("");
    EXPECT_TRUE(select(html, "//script").empty()) << html;
    EXPECT_EQ(one(html, "//style"), "body { background: url(" + dataURI("application/octet-stream", "x") + ") }");
}

// Script and style text comes back as it came, as the web view reads it.
TEST(WebPageArchive, ScriptAndStyleTextIsKeptByteForByte)
{
    // Holds what a careless writer would change: "<" and "&&" turned into entities, or "</div>"
    // and "</p>" taken for end tags.
    const std::string script = "document.write(\"</div>\"); if (a < b && c) { x = '</p>'; }";
    const std::string style = "p { color: red } /* </p> */ q { background: url(x.png) }";
    Site site({ { "/p.html", { "text/html", "<html><head><script>" + script + "</script><style>" + style
                                    + "</style></head><body><p>text</p><img src=\"x.png\"></body></html>" } },
        { "/x.png", { "image/png", "x" } } });
    auto request = archived(site.url("/p.html"));
    ASSERT_FALSE(request->error());
    std::string html = request->responseString().value_or("");
    EXPECT_NE(html.find("<script>" + script + "</script>"), std::string::npos) << html;
    // In a style block whose url() was replaced, "</" is expected back as "<\/", so no end tag can
    // be read there. The script, in which nothing was replaced, must keep its "</p>" as it is.
    std::string rewrittenStyle = "p { color: red } /* <\\/p> */ q { background: url(" + dataURI("image/png", "x") + ") }";
    EXPECT_NE(html.find("<style>" + rewrittenStyle + "</style>"), std::string::npos) << html;
    // If either block had ended early, the rest of it would show up as text in the body.
    EXPECT_EQ(one(html, "//body"), "text");
}

// References as a browser reads them; one that gives no URL is passed over.
TEST(WebPageArchive, ReferencesAreResolvedAsABrowserResolvesThem)
{
    struct Case {
        const char* reference;
        const char* fetched; // the path asked for; "" when nothing is fetched
    };
    // Backslashes count as slashes, tabs and line breaks are dropped, and "http:z.png" is relative
    // to a base of the same scheme. "%41" is already encoded and stays, while the "%" in
    // "100%.png" has no hex digits after it and becomes "%25".
    const Case cases[] = {
        { "x 11.png", "/dir/x%2011.png" },
        { "sub\\y.png", "/dir/sub/y.png" },
        { "\xE5\x9B\xBE.png", "/dir/%E5%9B%BE.png" },
        { "http:z.png", "/dir/z.png" },
        { " \n\tw.png\n", "/dir/w.png" },
        { "a\tb\n.png", "/dir/ab.png" },
        { "100%.png", "/dir/100%25.png" },
        { "%41%42.png", "/dir/%41%42.png" },
        { "http://", "" },
        { "http://[::1", "" },
        { "https:", "" },
    };
    std::map<std::string, Resource> pages;
    std::string body;
    for (const auto& c : cases) {
        std::string attribute;
        // A double quote would end the attribute early, so it is written as an entity.
        for (char ch : std::string(c.reference))
            attribute += ch == '"' ? std::string("&quot;") : std::string(1, ch);
        body += "<img src=\"" + attribute + "\">";
        // Each picture's body is its own path, so the inlined bytes show which path was asked for.
        if (*c.fetched)
            pages[c.fetched] = { "image/png", c.fetched };
    }
    pages["/dir/p.html"] = { "text/html", body };
    Site site(pages);
    auto request = archived(site.url("/dir/p.html"));
    ASSERT_FALSE(request->error()) << request->error()->description();
    auto sources = select(request->responseString().value_or(""), "//img/@src");
    // Sources come back in document order, which is the order of the cases, so equal sizes make it
    // right to pair them by index below.
    ASSERT_EQ(sources.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].reference);
        if (*cases[i].fetched) {
            EXPECT_EQ(site.getsOf(cases[i].fetched), 1);
            EXPECT_EQ(sources[i], dataURI("image/png", cases[i].fetched));
        } else {
            // The picture stays in the page, but its reference must not have become a data: URI.
            EXPECT_EQ(sources[i].rfind("data:", 0), std::string::npos) << sources[i];
        }
    }
    // Eight pictures and the page itself. A request for one of the three references that give no
    // URL would raise the count.
    EXPECT_EQ(site.gets().size(), pages.size());
}

} // namespace
