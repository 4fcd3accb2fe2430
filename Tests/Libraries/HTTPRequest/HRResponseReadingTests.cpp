#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"

namespace {

std::string tempPath(const std::string& name) { return stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + name); }

std::string gzip(const std::string& text) { return HRDataCompressor::compressData(Data::fromString(text), nullptr)->toString(); }

std::string readFile(const std::string& path)
{
    auto data = NSFileManager::defaultManager()->contentsAtPath(path);
    return data.ok() ? data->toString() : std::string("<missing>");
}

std::string bigText()
{
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i) + " of a long body\n";
    return text;
}

TEST(HRResponseReading, NoContentLengthEndsWithTheBytesRead)
{
    ScriptedServer server([](ScriptedConnection& c) {
        if (c.readRequest())
            c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nclose-delimited body");
        c.close();
    });
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(request->responseString(), "close-delimited body");
    EXPECT_EQ(request->contentLength(), 20u);
}

TEST(HRResponseReading, GzipBodiesInMemoryAndToFilesBothWays)
{
    std::string text = bigText();
    std::string compressed = gzip(text);
    ScriptedServer server(replyingWith(200, compressed, "Content-Encoding: gzip\r\nContent-Type: application/octet-stream\r\n"));
    for (bool wait : { true, false }) {
        auto memory = HRHTTPRequest::requestWithURL(makeURL(server.url("/m")));
        memory->setShouldWaitToInflateCompressedResponses(wait);
        memory->startSynchronous();
        ASSERT_EQ(memory->error(), nullptr);
        EXPECT_EQ(memory->responseData()->toString(), text) << "wait " << wait;
        EXPECT_EQ(memory->rawResponseData().length(), wait ? compressed.size() : text.size());

        auto destination = tempPath(".txt");
        ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(destination, Data::fromString("old contents")).ok());
        auto file = HRHTTPRequest::requestWithURL(makeURL(server.url("/f")));
        file->setShouldWaitToInflateCompressedResponses(wait);
        file->setDownloadDestinationPath(destination);
        file->startSynchronous();
        ASSERT_EQ(file->error(), nullptr);
        EXPECT_EQ(readFile(destination), text) << "wait " << wait;
        EXPECT_TRUE(file->rawResponseData().empty());
        (void)NSFileManager::defaultManager()->removeItemAtPath(destination);
    }
}

// A small gzip body that inflates a thousandfold stops at the request's limit with an error,
// whether it inflates as it arrives or at the end; under a higher limit it arrives whole, and a
// plain body past the limit fails as well. A body to a file is not held, so not limited.
TEST(HRResponseReading, ABodyPastTheLimitFailsInsteadOfFillingMemory)
{
    std::string zeros(8 << 20, '\0');
    std::string compressed = gzip(zeros);
    ASSERT_LT(compressed.size(), zeros.size() / 500);
    ScriptedServer server(replyingWith(
        200, compressed, "Content-Encoding: gzip\r\nContent-Type: application/octet-stream\r\n"));
    ScriptedServer plain(
        replyingWith(200, std::string(3 << 20, 'p'), "Content-Type: application/octet-stream\r\n"));
    for (bool wait : { true, false }) {
        SCOPED_TRACE(wait ? "inflated at the end" : "inflated as it arrives");
        auto limited = HRHTTPRequest::requestWithURL(makeURL(server.url("/m")));
        limited->setShouldWaitToInflateCompressedResponses(wait);
        limited->setMaximumResponseBodyLength(1 << 20);
        limited->startSynchronous();
        ASSERT_NE(limited->error(), nullptr);
        EXPECT_EQ(limited->error()->code, HRCompressionError);
        EXPECT_LE(limited->rawResponseData().length(), size_t(1 << 20));
        EXPECT_FALSE(limited->responseData() && limited->responseData()->length() > (1 << 20));

        auto whole = HRHTTPRequest::requestWithURL(makeURL(server.url("/m")));
        whole->setShouldWaitToInflateCompressedResponses(wait);
        whole->setMaximumResponseBodyLength(16 << 20);
        whole->startSynchronous();
        ASSERT_EQ(whole->error(), nullptr);
        EXPECT_EQ(whole->responseData()->length(), zeros.size());

        auto destination = tempPath(".bin");
        auto file = HRHTTPRequest::requestWithURL(makeURL(server.url("/f")));
        file->setShouldWaitToInflateCompressedResponses(wait);
        file->setMaximumResponseBodyLength(1 << 20);
        file->setDownloadDestinationPath(destination);
        file->startSynchronous();
        EXPECT_EQ(file->error(), nullptr);
        EXPECT_EQ(readFile(destination).size(), zeros.size());
        (void)NSFileManager::defaultManager()->removeItemAtPath(destination);
    }
    auto big = HRHTTPRequest::requestWithURL(makeURL(plain.url("/p")));
    big->setMaximumResponseBodyLength(1 << 20);
    big->startSynchronous();
    ASSERT_NE(big->error(), nullptr);
    EXPECT_LE(big->rawResponseData().length(), size_t(1 << 20));
}

TEST(HRResponseReading, ATruncatedGzipBodyIsAnErrorNotASuccess)
{
    std::string compressed = gzip(bigText());
    std::string cut = compressed.substr(0, compressed.size() / 2);
    ScriptedServer server(replyingWith(200, cut, "Content-Encoding: gzip\r\n"));
    for (bool wait : { true, false }) {
        // The file already at the destination is left as it was.
        auto file = HRHTTPRequest::requestWithURL(makeURL(server.url("/f")));
        auto destination = tempPath(".txt");
        ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(destination, Data::fromString("old contents")).ok());
        file->setShouldWaitToInflateCompressedResponses(wait);
        file->setDownloadDestinationPath(destination);
        file->startSynchronous();
        ASSERT_NE(file->error(), nullptr) << "wait " << wait;
        EXPECT_EQ(file->error()->code, HRCompressionError);
        EXPECT_EQ(readFile(destination), "old contents") << "wait " << wait;
        (void)NSFileManager::defaultManager()->removeItemAtPath(destination);

        auto memory = HRHTTPRequest::requestWithURL(makeURL(server.url("/m")));
        memory->setShouldWaitToInflateCompressedResponses(wait);
        memory->startSynchronous();
        ASSERT_NE(memory->error(), nullptr) << "wait " << wait;
        EXPECT_EQ(memory->error()->code, HRCompressionError);
    }
}

// Inflated as it arrives, straight into memory, a file or a data block: a body that inflates
// well beyond one read (zeros) arrives whole on each, and one corrupt in the middle fails with
// the compression error on each, leaving the destination as it was.
TEST(HRResponseReading, GzipInflatedAsItArrivesToEveryDestinationOrFailsWhole)
{
    std::string text = bigText() + std::string(3'000'000, '\0') + bigText();
    std::string compressed = gzip(text);
    std::string corrupt = compressed;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    for (const auto* body : { &compressed, &corrupt }) {
        bool fails = body == &corrupt;
        ScriptedServer server(replyingWith(200, *body, "Content-Encoding: gzip\r\n"));
        for (const char* destination : { "memory", "file", "data block" }) {
            std::string name = std::string(destination) + (fails ? ", corrupt" : "");
            auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/z")));
            request->setShouldWaitToInflateCompressedResponses(false);
            std::string path = tempPath(".bin"), received;
            if (destination == std::string("file")) {
                ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(path, Data::fromString("old contents")).ok());
                request->setDownloadDestinationPath(path);
            } else if (destination == std::string("data block")) {
                request->setDataReceivedBlock([&](const Data& d) { received += d.toString(); });
            }
            request->startSynchronous();
            if (fails) {
                ASSERT_NE(request->error(), nullptr) << name;
                EXPECT_EQ(request->error()->code, HRCompressionError) << name;
                if (destination == std::string("file")) {
                    EXPECT_EQ(readFile(path), "old contents") << name;
                }
            } else {
                ASSERT_EQ(request->error(), nullptr) << name;
                std::string got = destination == std::string("file") ? readFile(path)
                    : destination == std::string("data block")       ? received
                                                                     : request->responseData()->toString();
                EXPECT_TRUE(got == text) << name << ": " << got.size() << " bytes against " << text.size();
            }
            (void)NSFileManager::defaultManager()->removeItemAtPath(path);
        }
    }
}

TEST(HRResponseReading, AnEmptyAnswerToAFileLeavesTheDestinationEmpty)
{
    struct Case {
        const char* name;
        int status;
        std::string headers;
    } cases[] = {
        { "200, no bytes", 200, "" },
        { "204", 204, "" },
        { "200, gzip, no bytes", 200, "Content-Encoding: gzip\r\n" },
    };
    for (const auto& k : cases) {
        ScriptedServer server(replyingWith(k.status, "", k.headers));
        auto destination = tempPath(".txt");
        ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(destination, Data::fromString("old contents")).ok());
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/empty")));
        request->setDownloadDestinationPath(destination);
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << k.name;
        EXPECT_EQ(readFile(destination), "") << k.name;
        (void)NSFileManager::defaultManager()->removeItemAtPath(destination);
    }
}

// As curl -o: an answer with no body (a 304 to the caller's own If-None-Match, an answer to HEAD)
// neither replaces nor makes the destination, and the request still succeeds.
TEST(HRResponseReading, AnAnswerWithoutABodyLeavesTheDestinationAsItWas)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            bool fresh = request->header("If-None-Match") == "\"v1\"";
            if (!c.send(fresh ? std::string("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n")
                              : std::string("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 12\r\n\r\n")
                        + (request->method == "HEAD" ? "" : "new contents")))
                return;
        }
    });
    struct Case {
        const char* name;
        const char* method;
        bool conditional;
        bool existing;
        int status;
    } cases[] = {
        { "304 over a file", "GET", true, true, 304 },
        { "304, no file yet", "GET", true, false, 304 },
        { "HEAD over a file", "HEAD", false, true, 200 },
        { "HEAD, no file yet", "HEAD", false, false, 200 },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        auto destination = tempPath(".txt");
        if (k.existing) {
            ASSERT_TRUE(fm->createFileAtPath(destination, Data::fromString("old contents")).ok());
        }
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
        request->setRequestMethod(k.method);
        if (k.conditional)
            request->addRequestHeader("If-None-Match", "\"v1\"");
        request->setDownloadDestinationPath(destination);
        request->startSynchronous();
        ASSERT_EQ(request->error(), nullptr) << k.name;
        EXPECT_EQ(request->responseStatusCode(), k.status) << k.name;
        EXPECT_EQ(readFile(destination), k.existing ? "old contents" : "<missing>") << k.name;
        (void)fm->removeItemAtPath(destination);
    }
}

// A resumed download asks for the bytes after its partial file. Only a part that starts there is
// appended; a 416 naming the partial file's size means the file is whole; a whole body restarts
// it; anything else fails and leaves the partial file for a later try, the destination untouched.
TEST(HRResponseReading, AResumeKeepsOnlyWhatContinuesThePartialFile)
{
    const std::string page = "<html><body>416 Requested Range Not Satisfiable</body></html>";
    struct Case {
        const char* name;
        std::string head; // status line and headers, without Content-Length
        std::string body;
        bool succeeds;
        std::string destination; // when it succeeds
    } cases[] = {
        { "206 from the partial size", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n", "56789", true, "0123456789" },
        { "416, the file is whole", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\nContent-Type: text/html\r\n", page, true, "01234" },
        { "416, the file is whole, empty page", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n", "", true, "01234" },
        { "416, the file is whole, gzip page", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\nContent-Encoding: gzip\r\n", gzip(page), true, "01234" },
        { "416, the file on the server shrank", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\nContent-Type: text/html\r\n", page, false, "" },
        { "206 from elsewhere", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n", "0123456789", false, "" },
        { "an error page", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", "<html>gone</html>", false, "" },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        for (bool wait : { true, false }) {
            SCOPED_TRACE(std::string(k.name) + (wait ? ", kept compressed" : ", inflated as it comes"));
            ScriptedServer server(
                [&](ScriptedConnection& c) {
                    while (c.readRequest())
                        if (!c.send(k.head + "Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body))
                            return;
                });
            auto temporary = tempPath(".part"), destination = tempPath(".bin");
            ASSERT_TRUE(fm->createFileAtPath(temporary, Data::fromString("01234")).ok());
            auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
            request->setAllowResumeForFileDownloads(true);
            request->setShouldWaitToInflateCompressedResponses(wait);
            request->setTemporaryFileDownloadPath(temporary);
            request->setDownloadDestinationPath(destination);
            request->startSynchronous();
            EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=5-");
            if (k.succeeds) {
                EXPECT_EQ(request->error(), nullptr);
                EXPECT_EQ(readFile(destination), k.destination);
                EXPECT_FALSE(fm->fileExistsAtPath(temporary));
            } else {
                ASSERT_NE(request->error(), nullptr);
                EXPECT_EQ(request->error()->code, HRFileManagementError);
                EXPECT_FALSE(fm->fileExistsAtPath(destination));
                EXPECT_EQ(readFile(temporary), "01234");
            }
            (void)fm->removeItemAtPath(temporary);
            (void)fm->removeItemAtPath(destination);
        }
    }
}

// A Range of the caller's own, with resuming allowed but no partial file yet, is answered as any
// request is (as curl -r 6- -o does): the part asked for, or the 416's page, is the file.
TEST(HRResponseReading, ACallersOwnRangeWithoutAPartialFileKeepsTheAnswer)
{
    const std::string page = "<html><body>416 Requested Range Not Satisfiable</body></html>";
    struct Case {
        const char* name;
        std::string range, head, body;
        int status;
    } cases[] = {
        { "the part asked for", "bytes=6-",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-11/12\r\n", "6789AB", 206 },
        { "a range past the end", "bytes=20-",
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */12\r\n", page, 416 },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        ScriptedServer server([&](ScriptedConnection& c) {
            while (c.readRequest())
                if (!c.send(
                        k.head + "Content-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" + k.body))
                    return;
        });
        auto temporary = tempPath(".part"), destination = tempPath(".bin");
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
        request->addRequestHeader("Range", k.range);
        request->setAllowResumeForFileDownloads(true);
        request->setTemporaryFileDownloadPath(temporary);
        request->setDownloadDestinationPath(destination);
        request->startSynchronous();
        EXPECT_EQ(server.requests().at(0).header("Range"), k.range) << k.name;
        ASSERT_EQ(request->error(), nullptr) << k.name << ": " << request->error()->description();
        EXPECT_EQ(request->responseStatusCode(), k.status) << k.name;
        EXPECT_EQ(readFile(destination), k.body) << k.name;
        EXPECT_EQ(request->contentLength(), k.body.size()) << k.name;
        EXPECT_FALSE(fm->fileExistsAtPath(temporary)) << k.name;
        (void)fm->removeItemAtPath(destination);
    }
}

// The page of a challenge is no part of a resumed file: the retry with credentials still asks for
// the bytes after the partial file and appends them.
TEST(HRResponseReading, AChallengeOnAResumedDownloadLeavesThePartialFile)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (auto request = c.readRequest()) {
            bool ok = request->has("Authorization");
            std::string reply = ok ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n56789"
                                   : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 17\r\n\r\n<html>who?</html>";
            if (!c.send(reply))
                return;
        }
    });
    auto fm = NSFileManager::defaultManager();
    auto temporary = tempPath(".part"), destination = tempPath(".bin");
    ASSERT_TRUE(fm->createFileAtPath(temporary, Data::fromString("01234")).ok());
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
    request->setUsername("alice");
    request->setPassword("secret");
    request->setShouldPresentCredentialsBeforeChallenge(false);
    request->setAllowResumeForFileDownloads(true);
    request->setTemporaryFileDownloadPath(temporary);
    request->setDownloadDestinationPath(destination);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=5-");
    EXPECT_EQ(readFile(destination), "0123456789");
    (void)fm->removeItemAtPath(destination);
}

TEST(HRResponseReading, ADownloadCancelledOrTimedOutLeavesNoPartialFileUnlessResumable)
{
    // The head promises more than comes; the connection then stalls.
    ScriptedServer server([](ScriptedConnection& c) {
        if (c.readRequest())
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'p'));
        c.waitForClose();
    });
    struct Case {
        const char* name;
        bool cancel, resumable;
    } cases[] = {
        { "cancelled", true, false },
        { "timed out", false, false },
        { "timed out, resumable", false, true },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        auto temporary = tempPath(".part"), destination = tempPath(".bin");
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/big")));
        request->setTemporaryFileDownloadPath(temporary);
        request->setDownloadDestinationPath(destination);
        request->setAllowResumeForFileDownloads(k.resumable);
        request->setTimeOutSeconds(k.cancel ? 10 : 0.3);
        request->setDelegate(delegate);
        request->startAsynchronous();
        if (k.cancel) {
            ASSERT_TRUE(pumpUntil([&] {
                auto attributes = fm->attributesOfItemAtPath(temporary);
                return attributes.ok() && attributes->fileSize == 30000;
            })) << k.name;
            request->cancel();
        }
        ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); })) << k.name;
        EXPECT_EQ(request->error(), k.cancel ? HRRequestCancelledError() : HRRequestTimedOutError()) << k.name;
        EXPECT_EQ(fm->fileExistsAtPath(temporary), k.resumable) << k.name;
        EXPECT_FALSE(fm->fileExistsAtPath(destination)) << k.name;
        (void)fm->removeItemAtPath(temporary);
    }
}

TEST(HRResponseReading, ADataDelegateLeavesRawResponseDataEmpty)
{
    ScriptedServer server(replyingWith(200, "streamed"));
    auto delegate = std::make_shared<RecordingDelegate>(false, true);
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    EXPECT_EQ(delegate->received, "streamed");
    EXPECT_TRUE(request->rawResponseData().empty());
}

TEST(HRResponseReading, ARangeIgnoredByTheServerRestartsTheFile)
{
    ScriptedServer server(replyingWith(200, "0123456789"));
    auto temporary = tempPath(".part"), destination = tempPath(".bin");
    ASSERT_TRUE(NSFileManager::defaultManager()->createFileAtPath(temporary, Data::fromString("01234")).ok());
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setAllowResumeForFileDownloads(true);
    request->setTemporaryFileDownloadPath(temporary);
    request->setDownloadDestinationPath(destination);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(server.requests()[0].header("Range"), "bytes=5-");
    EXPECT_EQ(readFile(destination), "0123456789");
    (void)NSFileManager::defaultManager()->removeItemAtPath(destination);
}

TEST(HRResponseReading, TimeoutRetriesMakeThreeConnectionsThenFailAndResumeAFileByteForByte)
{
    // Each connection sends the next part of the body and then stalls.
    std::string body = "abcdefghijkl";
    ScriptedServer server([&](ScriptedConnection& c) {
        auto request = c.readRequest();
        if (!request)
            return;
        size_t from = 0;
        if (request->has("Range"))
            from = std::stoul(request->header("Range").substr(6));
        if (c.number() < 3) {
            std::string head = from ? "HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(from) + "-11/12\r\n"
                                    : "HTTP/1.1 200 OK\r\n";
            c.send(head + "Content-Length: " + std::to_string(body.size() - from) + "\r\n\r\n" + body.substr(from, 4));
            c.waitForClose();
            return;
        }
        c.send("HTTP/1.1 206 Partial\r\nContent-Range: bytes " + std::to_string(from) + "-11/12\r\nContent-Length: "
            + std::to_string(body.size() - from) + "\r\n\r\n" + body.substr(from));
    });
    auto temporary = tempPath(".part"), destination = tempPath(".bin");
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/big")));
    request->setTimeOutSeconds(0.3);
    request->setNumberOfTimesToRetryOnTimeout(2);
    request->setAllowResumeForFileDownloads(true);
    request->setTemporaryFileDownloadPath(temporary);
    request->setDownloadDestinationPath(destination);
    request->startSynchronous();
    ASSERT_EQ(request->error(), nullptr);
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_EQ(readFile(destination), body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=4-");
    EXPECT_EQ(requests[2].header("Range"), "bytes=8-");
    (void)NSFileManager::defaultManager()->removeItemAtPath(destination);

    ScriptedServer silent([](ScriptedConnection& c) {
        c.readRequest();
        c.waitForClose();
    });
    auto stalled = HRHTTPRequest::requestWithURL(makeURL(silent.url("/")));
    stalled->setTimeOutSeconds(0.2);
    stalled->setNumberOfTimesToRetryOnTimeout(2);
    stalled->startSynchronous();
    EXPECT_EQ(stalled->error(), HRRequestTimedOutError());
    EXPECT_EQ(silent.connectionCount(), 3);
}

TEST(HRCancelling, CancellingTwiceReportsOneFailure)
{
    ScriptedServer server([](ScriptedConnection& c) {
        c.readRequest();
        c.waitForClose();
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("started") == 1; }));
    request->cancel();
    request->cancel();
    ASSERT_TRUE(pumpUntil([&] { return request->isFinished(); }));
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(delegate->count("failed"), 1);
    EXPECT_EQ(request->error(), HRRequestCancelledError());
    EXPECT_TRUE(request->isCancelled());
}

TEST(HRCancelling, ClearDelegatesAndCancelSilencesCallsAlreadyOnTheirWay)
{
    ScriptedServer server(replyingWith(200, "x"));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = HRHTTPRequest::requestWithURL(makeURL(server.url("/")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    // Ended on the network thread; its callbacks wait for the main thread, which is not pumped.
    while (!request->complete())
        std::this_thread::yield();
    request->clearDelegatesAndCancel();
    pumpUntil([] { return false; }, 0.1);
    EXPECT_TRUE(delegate->snapshot().empty());
}

} // namespace
