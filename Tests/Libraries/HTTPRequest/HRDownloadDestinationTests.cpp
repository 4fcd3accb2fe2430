// Every road on which the engine puts a body at a path the caller named: when that path is a
// folder (or a link to one), the request fails with the file error and the folder keeps all it
// held; nothing reports success.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSUUID.h"

#include <unistd.h>

namespace {

// Builds a folder with one file at its top and one a level down, and removes the whole tree when
// the case ends, also when an ASSERT leaves the test early. The UUID in the name gives each case a
// folder of its own, so what one case does to its folder cannot show in the next.
struct CallersFolder {
    CallersFolder()
        : path(stringByAppendingPathComponent(NSTemporaryDirectory(), "callers-" + NSUUID().UUIDString()))
    {
        auto fm = NSFileManager::defaultManager();
        EXPECT_TRUE(fm->createDirectoryAtPath(path + "/inner", true).ok());
        EXPECT_TRUE(fm->createFileAtPath(path + "/keep.txt", Data::fromString("mine")).ok());
        EXPECT_TRUE(fm->createFileAtPath(path + "/inner/deep.txt", Data::fromString("deep")).ok());
    }
    ~CallersFolder() { (void)NSFileManager::defaultManager()->removeItemAtPath(path); }
    // Compares contents, not mere existence, so a file that was emptied or overwritten counts as
    // lost. Files added to the folder do not change the answer.
    bool intact() const
    {
        auto keep = dataWithContentsOfFile(path + "/keep.txt");
        auto deep = dataWithContentsOfFile(path + "/inner/deep.txt");
        return keep.ok() && keep->toString() == "mine" && deep.ok() && deep->toString() == "deep";
    }
    std::string path;
};

std::string gzipped(const std::string& text) { return HRDataCompressor::compressData(Data::fromString(text), nullptr)->toString(); }

TEST(HRDownloadDestination, AFolderAtTheDestinationIsRefusedAndKeptWhole)
{
    const std::string page = "<html><body><img src=\"x.png\"></body></html>";
    // The rows fill these fields by position and leave the rest at their defaults, so a new field
    // belongs at the end. In the link row, false, true, false, true stands for webPage,
    // waitToInflate, resumeFromPartial and throughALink.
    struct Case {
        const char* name;
        std::string head; // status line and headers, without Content-Length
        std::string body;
        bool webPage { false };
        bool waitToInflate { true };
        bool resumeFromPartial { false };
        bool throughALink { false };
        bool folderIsTheTemporaryFile { false };
    };
    const Case cases[] = {
        { "plain body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "hello" },
        { "through a link to the folder", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "hello", false, true, false, true },
        { "gzip kept until the end", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gzipped("hello"), false, true },
        { "gzip inflated as it comes", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gzipped("hello"), false, false },
        { "resumed file found whole", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n", "", false, true, true },
        { "archived page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", page, true },
        { "archived style sheet", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n", "a { b: url(x.png) }", true },
        { "caller's temporary file is a folder", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "hello", false, true, false, false,
            true },
    };
    auto fm = NSFileManager::defaultManager();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The archived page and style sheet refer to x.png, so that path gets a small image and
        // any other path the case's own reply. The loop serves further requests on the same
        // connection until none comes or a send fails.
        ScriptedServer server([&](ScriptedConnection& c) {
            while (auto request = c.readRequest()) {
                std::string head = request->target == "/x.png" ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" : k.head;
                std::string body = request->target == "/x.png" ? "png" : k.body;
                // The length is counted from the bytes really sent: 5 for "hello", the compressed
                // size for the gzip rows, 0 for the 416.
                if (!c.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
                    return;
            }
        });
        CallersFolder folder;
        std::string link = folder.path + "-link";
        if (k.throughALink) {
            // The link stands beside the folder, not in it, so removing the folder leaves it
            // behind and the end of the loop unlinks it.
            ASSERT_EQ(::symlink(folder.path.c_str(), link.c_str()), 0);
        }
        std::string partial = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".part");
        std::string file = stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString() + ".out");
        std::shared_ptr<HRHTTPRequest> request;
        if (k.webPage) {
            auto pageRequest = HRWebPageRequest::requestWithURL(makeURL(server.url("/page")));
            pageRequest->setUrlReplacementMode(HRWebPageRequest::HRReplaceURLsWithDataURLs);
            request = pageRequest;
        } else {
            request = HRHTTPRequest::requestWithURL(makeURL(server.url("/file")));
        }
        request->setShouldWaitToInflateCompressedResponses(k.waitToInflate);
        if (k.resumeFromPartial) {
            ASSERT_TRUE(fm->createFileAtPath(partial, Data::fromString("01234")).ok());
            request->setAllowResumeForFileDownloads(true);
            request->setTemporaryFileDownloadPath(partial);
        }
        if (k.folderIsTheTemporaryFile) {
            // The roles are turned round here: the folder is the temporary path and the
            // destination is a free name, where nothing may appear afterwards.
            request->setTemporaryFileDownloadPath(folder.path);
            request->setDownloadDestinationPath(file);
        } else {
            request->setDownloadDestinationPath(k.throughALink ? link : folder.path);
        }
        auto delegate = std::make_shared<RecordingDelegate>();
        request->setDelegate(delegate);
        request->startAsynchronous();
        // Waits for the delegate as well, since its count of "finished" is read below and proves
        // nothing before its last call has come.
        ASSERT_TRUE(pumpUntil([&] { return request->isFinished() && delegate->ended(); }));
        ASSERT_NE(request->error(), nullptr);
        EXPECT_EQ(request->error()->code, HRFileManagementError) << request->error()->description();
        EXPECT_EQ(delegate->count("finished"), 0);
        EXPECT_TRUE(folder.intact());
        bool isDirectory = false;
        EXPECT_TRUE(fm->fileExistsAtPath(folder.path, &isDirectory) && isDirectory);
        // A link replaced by a downloaded file would still exist, so it is the directory flag that
        // shows it still leads to a folder.
        if (k.throughALink) {
            EXPECT_TRUE(fm->fileExistsAtPath(link, &isDirectory) && isDirectory);
        }
        // Refusing the destination must not cost the caller the bytes already fetched.
        if (k.resumeFromPartial) {
            EXPECT_EQ(dataWithContentsOfFile(partial).valueOr(Data()).toString(), "01234");
        }
        if (k.folderIsTheTemporaryFile) {
            EXPECT_FALSE(fm->fileExistsAtPath(file));
        }
        ::unlink(link.c_str());
        (void)fm->removeItemAtPath(partial);
        (void)fm->removeItemAtPath(file);
    }
}

} // namespace
