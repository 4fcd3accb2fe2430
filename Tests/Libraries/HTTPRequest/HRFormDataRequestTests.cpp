/*
 * Sends forms and plain bodies through real requests to a scripted server and checks the bytes and
 * headers that arrived. A test fills a request, send() runs it to its end and hands back the last
 * request the server recorded, and Multipart::parse takes a multipart body apart again. Small
 * bodies are compared with literals, large ones part by part or with one another. The later tests
 * cover what happens to a body when it has to be sent twice, and when a file changes between
 * building and sending. Files made by temporaryFile() belong to the test, which removes them
 * itself.
 */
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"
#include "Tests/Support/MultipartParser.h"

#include <fstream>

namespace {

// Answers every request with 200 and keeps what it got.
ScriptedServer::Script sink() { return replyingWith(200, "stored"); }

// Binary mode keeps line ends and lengths exactly as given. The unnamed stream closes at the end
// of its statement, so the contents are on disk before the path is returned.
std::string temporaryFile(const std::string& contents, const std::string& extension = "txt")
{
    auto path = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + "." + extension);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Returns the newest request because tests reuse one server for several sends and the earlier ones
// stay in its list. If nothing arrived, an empty record comes back, so the caller's expectations
// fail instead of reading past an empty list. The error check is an EXPECT since ASSERT cannot be
// used in a function that returns a value.
RecordedRequest send(const std::shared_ptr<HRFormDataRequest>& request, ScriptedServer& server)
{
    request->startSynchronous();
    EXPECT_EQ(request->error(), nullptr) << (request->error() ? request->error()->localizedDescription() : "");
    auto requests = server.requests();
    return requests.empty() ? RecordedRequest {} : requests.back();
}

TEST(HRFormData, BodiesByteForByte)
{
    ScriptedServer server(sink());
    auto file = temporaryFile("file text", "txt");
    // Spelled out instead of taken from defaultBoundary, so a change to that constant shows up
    // here as a change in the bytes sent.
    const std::string B = "0xKhTmLbOuNdArY";
    struct Case {
        const char* name;
        // The value comes first and the key second: addPostValue("1", "a") is sent as a=1. In the
        // escapes row the key k=1 becomes k%3D1, the space becomes %20 and not a plus sign, and
        // the tilde is escaped too, as %7E.
        std::function<void(HRFormDataRequest&)> fill;
        std::string contentType, body;
    } cases[] = {
        { "url-encoded", [](HRFormDataRequest& r) { r.addPostValue("1", "a"), r.addPostValue("2", "b"); },
            "application/x-www-form-urlencoded; charset=utf-8", "a=1&b=2" },
        { "url-encoded escapes", [](HRFormDataRequest& r) { r.addPostValue("x y&z~", "k=1"); }, "application/x-www-form-urlencoded; charset=utf-8",
            "k%3D1=x%20y%26z%7E" },
        { "multipart, one value",
            [](HRFormDataRequest& r) {
                // Values alone go out url-encoded, so multipart has to be asked for. The next row
                // does not ask: its file and data are enough to switch the format.
                r.setPostFormat(HRMultipartFormDataPostFormat);
                r.addPostValue("1", "a");
            },
            "multipart/form-data; charset=utf-8; boundary=" + B, "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B + "--\r\n" },
        { "values, a file and data, one separator between entries",
            [&](HRFormDataRequest& r) {
                r.addPostValue("1", "a");
                r.addPostValue(42, "n");
                // With no name or type given, the file is sent under the last component of its
                // path, and this .txt file as text/plain. The data entry below falls back to the
                // name "file" and application/octet-stream.
                r.addFile(file, "f");
                r.addData(Data::fromString("raw"), "d");
            },
            "multipart/form-data; charset=utf-8; boundary=" + B,
            "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n42\r\n--" + B
                + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + lastPathComponent(file) + "\"\r\nContent-Type: text/plain\r\n\r\nfile text\r\n--"
                + B + "\r\nContent-Disposition: form-data; name=\"d\"; filename=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\nraw\r\n--" + B
                + "--\r\n" },
        { "set thrice keeps one entry, last",
            [](HRFormDataRequest& r) {
                // Whatever the two adds left under k, setPostValue replaces it with a single entry
                // at the end of the list, which is why other=x now comes first.
                r.addPostValue("1", "k"), r.addPostValue("x", "other"), r.addPostValue("2", "k");
                r.setPostValue("3", "k");
            },
            "application/x-www-form-urlencoded; charset=utf-8", "other=x&k=3" },
    };
    for (const auto& k : cases) {
        auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/form")));
        k.fill(*request);
        auto got = send(request, server);
        EXPECT_EQ(got.method, "POST") << k.name;
        EXPECT_EQ(got.header("Content-Type"), k.contentType) << k.name;
        EXPECT_EQ(got.body, k.body) << k.name;
    }
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

// With no value, file or data added, the form request must leave the caller's own body alone: no
// form encoding, no Content-Type and no body file.
TEST(HRFormData, NothingCollectedSendsThePlainBody)
{
    ScriptedServer server(sink());
    auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/plain")));
    request->appendPostData(Data::fromString("as is"));
    auto got = send(request, server);
    EXPECT_EQ(got.body, "as is");
    EXPECT_FALSE(got.has("Content-Type"));
    EXPECT_FALSE(request->shouldStreamPostDataFromDisk());
}

TEST(HRFormData, AnyFileStreamsTheBodyFromDiskAndAFileReadsBackWhole)
{
    ScriptedServer server(sink());
    std::string big;
    // Numbered lines make each stretch of the file different, so a chunk that was lost, repeated
    // or swapped would show in the comparison. At 3,000,000 bytes the file fills more than eleven
    // chunks of 256 KiB.
    for (int i = 0; big.size() < 3'000'000; ++i)
        big += "line " + std::to_string(i) + "\n";
    auto file = temporaryFile(big, "log");
    auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/upload")));
    request->addPostValue("report", "title");
    request->addFile(file, "big.log", "text/plain", "attachment");
    auto got = send(request, server);
    EXPECT_TRUE(request->shouldStreamPostDataFromDisk());
    // The length the request reports has to equal what the server received, separators and part
    // headers included, not just the size of the file.
    EXPECT_EQ(request->postLength(), got.body.size());
    auto parts = Multipart::parse(got.body, Multipart::boundaryOf(got.header("Content-Type")));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    // Part 0 is the title value, so the file is part 1.
    EXPECT_EQ((*parts)[1].fileName, "big.log");
    EXPECT_EQ((*parts)[1].data, big);

    // Data alone streams from disk too.
    auto data = HRFormDataRequest::requestWithURL(makeURL(server.url("/upload")));
    data->addData(Data::fromString("bytes"), "blob");
    send(data, server);
    EXPECT_TRUE(data->shouldStreamPostDataFromDisk());
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

// The failure comes while the request is being built, so the server sees nothing at all. The entry
// stays in fileData() although no file exists at its path.
TEST(HRFormData, AMissingFileFailsWithCode6)
{
    ScriptedServer server(sink());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/upload")));
    request->setDelegate(delegate);
    request->addFile("/nonexistent/photo.jpg", "photo");
    request->startSynchronous();
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error()->code, HRInternalErrorWhileBuildingRequestType);
    EXPECT_EQ(request->error()->localizedDescription(), "No file exists at /nonexistent/photo.jpg");
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(request->fileData().size(), 1u);
}

// A part holding the boundary would cut the body apart: another boundary is chosen, and the
// strict reader gets every part back whole.
TEST(HRFormData, APartHoldingTheBoundaryGetsAnotherBoundary)
{
    ScriptedServer server(sink());
    const std::string B = HRFormDataRequest::defaultBoundary;
    // In a file, across the edge of two 256 KiB chunks.
    std::string fileText(262144 - 5, 'x');
    // The edge falls inside the boundary: 262,139 filler bytes and the four of the line break and
    // dashes put its first character at offset 262,143, the last byte of the first chunk, and the
    // other 14 in the second. A search that looked at each chunk by itself would miss it.
    fileText += "\r\n--" + B + "\r\ntail";
    auto file = temporaryFile(fileText);
    struct Case {
        const char* name;
        std::function<void(HRFormDataRequest&)> fill;
        std::string expected;
    } cases[] = {
        { "value", [&](HRFormDataRequest& r) { r.addPostValue("before\r\n--" + B + "--\r\nafter", "v"); }, "before\r\n--" + B + "--\r\nafter" },
        { "data", [&](HRFormDataRequest& r) { r.addData(Data::fromString("a--" + B + "b"), "d"); }, "a--" + B + "b" },
        { "file", [&](HRFormDataRequest& r) { r.addFile(file, "f"); }, fileText },
    };
    for (const auto& k : cases) {
        auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/form")));
        // Needed for the row with only a value, which would otherwise be url-encoded and have no
        // boundary.
        request->setPostFormat(HRMultipartFormDataPostFormat);
        k.fill(*request);
        auto got = send(request, server);
        auto boundary = Multipart::boundaryOf(got.header("Content-Type"));
        EXPECT_NE(boundary, B) << k.name;
        // The header and the request must name the same new boundary, since a reader splits the
        // body by the one in the header.
        EXPECT_EQ(boundary, request->boundary()) << k.name;
        auto parts = Multipart::parse(got.body, boundary);
        ASSERT_TRUE(parts) << k.name;
        ASSERT_EQ(parts->size(), 1u) << k.name;
        // The part comes back with the default boundary still in it: the separator changes, never
        // the content. In the value row the text holds a complete closing line, so under the
        // default boundary the body would have ended before "after".
        EXPECT_EQ((*parts)[0].data, k.expected) << k.name;
    }
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

// Quotes, carriage returns and line feeds in names are sent as %22, %0D and %0A, while spaces,
// colons and semicolons stay as they are. The ordinary third part shows that a harmless name is
// not altered.
TEST(HRFormData, QuotesAndLineBreaksInNamesCannotForgeHeaders)
{
    ScriptedServer server(sink());
    auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/form")));
    request->setPostFormat(HRMultipartFormDataPostFormat);
    // Left unescaped, this key would close its quotes early and read as a field named a with a
    // file name x, hence the check below that the part has no file name.
    request->addPostValue("v", "a\"; filename=\"x");
    // Left unescaped, this file name would add a Content-Type line and a blank line, and the body
    // would begin with ".txt". The checks below want the default type and exactly "d" as data.
    request->addData(Data::fromString("d"), "evil\r\nContent-Type: text/html\r\n\r\n.txt", std::nullopt, "k\n");
    request->addData(Data::fromString("plain"), "plain name.txt", "text/plain", "ordinary");
    auto got = send(request, server);
    auto parts = Multipart::parse(got.body, Multipart::boundaryOf(got.header("Content-Type")));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "a%22; filename=%22x");
    EXPECT_FALSE((*parts)[0].fileName);
    EXPECT_EQ((*parts)[1].name, "k%0A");
    EXPECT_EQ((*parts)[1].fileName, "evil%0D%0AContent-Type: text/html%0D%0A%0D%0A.txt");
    EXPECT_EQ((*parts)[1].contentType, "application/octet-stream");
    EXPECT_EQ((*parts)[1].data, "d");
    EXPECT_EQ((*parts)[2].name, "ordinary");
    EXPECT_EQ((*parts)[2].fileName, "plain name.txt");
}

// What is added to the copy must not reach the original, which keeps its one value. The copy
// starts with that value and the multipart format, so after one more value it sends two parts.
TEST(HRFormData, ACopyHasItsOwnListsAndBuildsItsOwnBody)
{
    ScriptedServer server(sink());
    auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/form")));
    request->addPostValue("1", "a");
    request->setPostFormat(HRMultipartFormDataPostFormat);
    auto copy = std::static_pointer_cast<HRFormDataRequest>(request->copy());
    copy->addPostValue("2", "b");
    EXPECT_EQ(request->postData().size(), 1u);
    EXPECT_EQ(copy->postFormat(), HRMultipartFormDataPostFormat);
    auto got = send(copy, server);
    auto parts = Multipart::parse(got.body, Multipart::boundaryOf(got.header("Content-Type")));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->size(), 2u);
}


// A 301, 302 or 303 follows as a GET with no body, whatever kind of body the first request had;
// a 307 sends the same body again, also one streamed from a file the request made itself.
TEST(HRFormData, ARedirectKeepsOrDropsTheBodyByStatus)
{
    auto file = temporaryFile("file text");
    struct Case {
        const char* name;
        int status;
        // Takes the URL because each case has a server of its own, and returns the base type so
        // that forms and plain requests go through the same loop.
        std::function<std::shared_ptr<HRHTTPRequest>(const std::string&)> make;
        bool keepsBody;
    } cases[] = {
        { "url-encoded form, 302", 302,
            [](const std::string& url) {
                auto r = HRFormDataRequest::requestWithURL(makeURL(url));
                r->addPostValue("1", "a");
                return std::static_pointer_cast<HRHTTPRequest>(r);
            },
            false },
        { "multipart with a file, 303", 303,
            [&](const std::string& url) {
                auto r = HRFormDataRequest::requestWithURL(makeURL(url));
                r->addPostValue("1", "a");
                r->addFile(file, "f");
                return std::static_pointer_cast<HRHTTPRequest>(r);
            },
            false },
        { "PUT from a file, 301", 301,
            [&](const std::string& url) {
                auto r = HRHTTPRequest::requestWithURL(makeURL(url));
                r->setRequestMethod("PUT");
                // The body file belongs to the caller here, and the method is not POST: a 301 must
                // turn a PUT into a GET as well.
                r->setShouldStreamPostDataFromDisk(true);
                r->setPostBodyFilePath(file);
                return r;
            },
            false },
        { "multipart with a file, 307", 307,
            [&](const std::string& url) {
                auto r = HRFormDataRequest::requestWithURL(makeURL(url));
                r->addFile(file, "f");
                return std::static_pointer_cast<HRHTTPRequest>(r);
            },
            true },
        { "streamed body, 307", 307,
            [](const std::string& url) {
                auto r = HRHTTPRequest::requestWithURL(makeURL(url));
                // No path is set, so the request makes the body file itself and has to keep it
                // until the 307 has been followed.
                r->setShouldStreamPostDataFromDisk(true);
                r->appendPostData(Data::fromString("streamed"));
                return r;
            },
            true },
    };
    for (const auto& k : cases) {
        ScriptedServer server([&](ScriptedConnection& c) {
            while (auto request = c.readRequest()) {
                // Only /start redirects. The second request goes to /next and gets the 200, so
                // each case ends after exactly one hop.
                bool ok = request->target == "/start" ? c.reply(k.status, "", "Location: /next\r\n", "Moved") : c.reply(200, "done");
                if (!ok)
                    return;
            }
        });
        auto request = k.make(server.url("/start"));
        request->setTimeOutSeconds(2);
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << k.name << ": " << request->error()->localizedDescription();
        EXPECT_EQ(request->responseString(), "done") << k.name;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << k.name;
        // Without this, a 307 case could pass by comparing two empty bodies.
        ASSERT_FALSE(requests[0].body.empty()) << k.name;
        if (k.keepsBody) {
            EXPECT_EQ(requests[1].method, requests[0].method) << k.name;
            EXPECT_EQ(requests[1].body, requests[0].body) << k.name;
        } else {
            EXPECT_EQ(requests[1].method, "GET") << k.name;
            EXPECT_EQ(requests[1].body, "") << k.name;
            // These headers described the body that was dropped. A GET that still announced a
            // length would leave the server waiting for bytes that never come.
            EXPECT_FALSE(requests[1].has("Content-Length")) << k.name;
            EXPECT_FALSE(requests[1].has("Content-Type")) << k.name;
        }
        // A body file the request made is gone once it has finished for good; the caller's stays.
        auto bodyFile = request->postBodyFilePath();
        // Only the PUT case names the test's file as its body file. In the other cases the path
        // must be empty by now.
        EXPECT_TRUE(bodyFile.empty() || bodyFile == file) << k.name << ": " << bodyFile;
        EXPECT_TRUE(NSFileManager::defaultManager()->fileExistsAtPath(file)) << k.name;
    }
    (void)NSFileManager::defaultManager()->removeItemAtPath(file);
}

} // namespace

namespace {

// A form with values (one not ASCII), a file larger than a read chunk, an empty file, a small
// file and binary data: every kind of piece, in order.
struct MixedForm {
    std::string big, small, empty;
    std::string bigText;
    MixedForm()
    {
        // The bytes are scattered but the same in every run. The product is unsigned, so it wraps
        // instead of overflowing.
        for (int i = 0; bigText.size() < 1'300'000; ++i)
            bigText += static_cast<char>((i * 2654435761u) >> 13);
        // Holds most of the default boundary, but never all of it.
        bigText.replace(700'000, 14, std::string(HRFormDataRequest::defaultBoundary).substr(0, 14));
        // Written only once bigText is final, as the part received is later compared with that
        // string.
        big = temporaryFile(bigText, "bin");
        small = temporaryFile("small file\r\n", "txt");
        empty = temporaryFile("", "txt");
    }
    ~MixedForm()
    {
        for (auto* path : { &big, &small, &empty })
            (void)NSFileManager::defaultManager()->removeItemAtPath(*path);
    }
    // The order of the calls is the order of the parts, and files and data share one sequence: the
    // blob added between two files is also sent between them.
    void fill(HRFormDataRequest& r) const
    {
        r.addPostValue("spring outing", "title");
        r.addPostValue("會員 42", "member");
        r.addFile(big, "photos.bin", "application/octet-stream", "attachment");
        r.addFile(empty, "notes");
        // Holds a zero byte, which would cut a C string short, and ends in a line break, which a
        // careless reader could take for the one before the separator.
        r.addData(Data(std::vector<uint8_t> { 0, 1, 2, 255, '\r', '\n' }), "blob.bin", std::nullopt, "blob");
        r.addFile(small, "small");
    }
};

} // namespace

// The body sent from its pieces is the body file byte for byte: the same form is sent from its
// pieces, from a body file the caller set up, and deflated from the body file (the compressed
// road), once and again after a 307 and after a challenge; every body received is the same.
TEST(HRFormData, TheBodyFromItsPiecesIsTheBodyFileByteForByte)
{
    // One form serves all nine runs. Two of its files are sent under their temporary names, which
    // contain a UUID, so a fresh form for each run would give different bodies.
    MixedForm form;
    enum class Road { pieces, callerFile, compressed };
    enum class Again { never, redirect307, challenge };
    // The first body received, sent from its pieces with no second request, becomes the measure
    // for all later ones.
    std::optional<std::string> reference;
    for (auto road : { Road::pieces, Road::callerFile, Road::compressed }) {
        for (auto again : { Again::never, Again::redirect307, Again::challenge }) {
            // Each run starts with no session left over, so credentials accepted in an earlier run
            // cannot spare this one its 401 and change the count of two requests.
            HRHTTPRequest::clearSession();
            ScriptedServer server([&](ScriptedConnection& c) {
                while (auto request = c.readRequest()) {
                    bool first = request->target == "/start";
                    // Read from the top: anything but /start, or a run without a second request,
                    // gets 200; a redirect run gets 307; a challenge run gets 401 until the
                    // request carries Authorization.
                    bool ok = !first || again == Again::never ? c.reply(200, "done")
                        : again == Again::redirect307           ? c.reply(307, "", "Location: /next\r\n", "Moved")
                        : request->has("Authorization")         ? c.reply(200, "done")
                                                                : c.reply(401, "", "WWW-Authenticate: Basic realm=\"Form\"\r\n", "Unauthorized");
                    if (!ok)
                        return;
                }
            });
            std::string name = std::to_string(static_cast<int>(road)) + "/" + std::to_string(static_cast<int>(again));
            auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/start")));
            std::string callerFile = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
            if (road == Road::callerFile) {
                // The caller gives only the path and writes nothing there. The request fills the
                // file from the form, and it is removed at the end of the run.
                request->setShouldStreamPostDataFromDisk(true);
                request->setPostBodyFilePath(callerFile);
            }
            request->setShouldCompressRequestBody(road == Road::compressed);
            if (again == Again::challenge) {
                request->setUsername("member");
                request->setPassword("secret");
            }
            request->setTimeOutSeconds(5);
            form.fill(*request);
            request->startSynchronous();
            ASSERT_EQ(request->error(), nullptr) << name << ": " << request->error()->localizedDescription();
            EXPECT_EQ(request->responseString(), "done") << name;
            // Only the roads that need it have a body file.
            EXPECT_EQ(request->postBodyParts() != nullptr, road == Road::pieces) << name;
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), again == Again::never ? 1u : 2u) << name;
            for (const auto& got : requests) {
                // The large file holds the first 14 of the boundary's 15 characters at offset
                // 700,000. Such a near match must not make the request choose another boundary.
                EXPECT_EQ(Multipart::boundaryOf(got.header("Content-Type")), HRFormDataRequest::defaultBoundary) << name;
                std::string body = got.body;
                if (road == Road::compressed) {
                    EXPECT_EQ(got.header("Content-Encoding"), "gzip") << name;
                    auto inflated = HRDataDecompressor::uncompressData(Data::fromString(body), nullptr);
                    ASSERT_TRUE(inflated) << name;
                    body = inflated->toString();
                }
                // Uses the body as it was received, so on the compressed road the header must give
                // the compressed size, not the inflated one.
                EXPECT_EQ(std::stoull(got.header("Content-Length")), got.body.size()) << name;
                if (!reference)
                    reference = body;
                // A plain truth test with both sizes in the message, since EXPECT_EQ would print
                // two strings of more than a megabyte each on failure.
                EXPECT_TRUE(body == *reference) << name << ": " << body.size() << " bytes against " << reference->size();
            }
            (void)NSFileManager::defaultManager()->removeItemAtPath(callerFile);
        }
    }
    HRHTTPRequest::clearSession();
    auto parts = Multipart::parse(*reference, HRFormDataRequest::defaultBoundary);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 6u);
    EXPECT_EQ((*parts)[1].data, "會員 42");
    EXPECT_EQ((*parts)[2].data, form.bigText);
    EXPECT_EQ((*parts)[3].data, "");
    // The length is given because the string begins with a zero byte and would otherwise be empty.
    // \377 is 255 in octal.
    EXPECT_EQ((*parts)[4].data, std::string("\0\1\2\377\r\n", 6));
    EXPECT_EQ((*parts)[5].data, "small file\r\n");
}

// A file is sent for the length it had when the body was built: one that grew sends that much,
// one that shrank fails the request instead of leaving the server waiting for missing bytes.
TEST(HRFormData, AFileChangedAfterTheBodyWasBuiltSendsItsBuiltLengthOrFails)
{
    struct Case {
        const char* name;
        std::string after;
        bool fails;
    } cases[] = {
        { "grown", "0123456789" "0123456789" "more", false },
        { "shrunk", "0123", true },
    };
    for (const auto& k : cases) {
        ScriptedServer server(sink());
        auto file = temporaryFile("0123456789" "0123456789");
        auto request = HRFormDataRequest::requestWithURL(makeURL(server.url("/upload")));
        request->addFile(file, "f");
        request->setTimeOutSeconds(2);
        // Building now fixes the file's length at 20 bytes. The start below has to use this body
        // and not build a new one, or it would simply pick up the changed length.
        request->buildPostBody();
        // The file is now 24 bytes long in the first case and 4 in the second, against the 20
        // already counted.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << k.after;
        request->startSynchronous();
        if (k.fails) {
            ASSERT_NE(request->error(), nullptr) << k.name;
            EXPECT_EQ(request->error()->code, HRConnectionFailureErrorType) << k.name << ": " << request->error()->localizedDescription();
        } else {
            ASSERT_EQ(request->error(), nullptr) << k.name;
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u) << k.name;
            auto parts = Multipart::parse(requests[0].body, Multipart::boundaryOf(requests[0].header("Content-Type")));
            ASSERT_TRUE(parts) << k.name;
            // The grown file still begins with the original 20 bytes, so the part must match them
            // and stop before "more".
            EXPECT_EQ((*parts)[0].data, "0123456789" "0123456789") << k.name;
        }
        (void)NSFileManager::defaultManager()->removeItemAtPath(file);
    }
}
