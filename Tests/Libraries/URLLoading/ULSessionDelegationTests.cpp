// Redirects, 401 challenges, response dispositions, fresh body streams, resume data and the test
// host override, through the session manager and the operations, against loopback servers.
#include "URLLoadingTestSupport.h"

#include "Libraries/URLLoading/ULHTTPRequestOperation.h"
#include "Libraries/URLLoading/ULHTTPRequestOperationManager.h"
#include "Libraries/URLLoading/ULHTTPSessionManager.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSURL.h"
#include "Platform/Net/NSURLError.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HTTPAuthentication.h"
#include "Tests/Support/ScriptedServer.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The server's checks and the credentials in the tests both use these values, so a change here
// keeps the two sides in step.
const char* kUser = "member";
const char* kPassword = "s3cret";
const char* kRealm = "members";
// A fixed nonce lets the server verify a digest answer without remembering which challenge it
// sent.
const char* kNonce = "5c1b9f0e";

// Describes the place a credential belongs to, as the challenge from these servers does. Storage
// looks credentials up by it, so port, realm and method have to agree with the server's challenge;
// the method is a parameter because Basic and Digest are kept apart.
NSURLProtectionSpace loopbackSpace(int port, const char* method)
{
    NSURLProtectionSpace space;
    space.host = "127.0.0.1";
    space.port = port;
    space.protocol = "http";
    space.realm = kRealm;
    space.authenticationMethod = method;
    return space;
}

// Routes behind Basic ("/basic") and Digest ("/digest") for member / s3cret in the realm
// "members"; redirects within ("/to-json", "/see-other", "/temp", "/temp-upload") and across
// origins ("/away" to the other server's "/echo", "/basic-away" the same behind Basic).
void installAuthAndRedirects(TestHTTPServer& server, const std::string& awayURL)
{
    auto& s = server.server();
    // The handlers outlive this function, so they hold this lambda and the URL by copy.
    auto refuse = [](httplib::Response& r, const std::string& challenge) {
        r.status = 401;
        r.set_header("WWW-Authenticate", challenge);
        r.set_content(R"({"error":"who are you"})", "application/json");
    };
    s.Get("/basic", [refuse](const httplib::Request& request, httplib::Response& r) {
        // The whole header is compared, and a missing header reads as an empty string, so a
        // request without credentials gets the challenge like one with a wrong password.
        if (request.get_header_value("Authorization") == basicAuthorization(kUser, kPassword))
            return r.set_content(R"({"welcome":true})", "application/json");
        refuse(r, std::string("Basic realm=\"") + kRealm + "\"");
    });
    s.Get("/digest", [refuse](const httplib::Request& request, httplib::Response& r) {
        // The digest answer is checked for the method GET, which is why only a GET route is
        // installed here.
        if (digestProves(request.get_header_value("Authorization"), "GET", kUser, kRealm, kPassword, kNonce))
            return r.set_content(R"({"welcome":true})", "application/json");
        refuse(r, digestChallenge(kRealm, kNonce));
    });
    // The redirect is given only after the credential was accepted, so the request that arrives at
    // the other server shows whether the credential travelled along.
    s.Get("/basic-away", [refuse, awayURL](const httplib::Request& request, httplib::Response& r) {
        if (request.get_header_value("Authorization") == basicAuthorization(kUser, kPassword))
            return r.set_redirect(awayURL, 302);
        refuse(r, std::string("Basic realm=\"") + kRealm + "\"");
    });
    s.Get("/to-json", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/json", 302); });
    // The status decides what the next request looks like: after 303 a POST becomes a GET without
    // a body, while 307 repeats the method and the body. The two 307 routes therefore need the
    // body a second time.
    s.Post("/see-other", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/echo", 303); });
    s.Post("/temp", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/echo", 307); });
    s.Post("/temp-upload", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/upload", 307); });
    s.Get("/away", [awayURL](const httplib::Request&, httplib::Response& r) { r.set_redirect(awayURL, 302); });
}

// What one request through the session manager ended with. Success fills the object and failure
// fills the error; the task is there in both cases.
struct Outcome {
    bool done { false };
    ULResponseObject object;
    std::optional<Error> error;
    std::shared_ptr<NSURLSessionDataTask> task;
    // Gives 0 when there is no task or no response, so a comparison with a real status simply
    // fails instead of reading an empty optional.
    long status() const
    {
        auto response = task ? task->response() : std::nullopt;
        return response ? response->statusCode() : 0;
    }
};

// Turns the asynchronous call into a waiting one: it hands its own success and failure callbacks
// to the given function, which starts the request, and returns once one of them has run. Callers
// pass a generic lambda, so the same helper serves GET, POST and multipart calls.
Outcome run(const std::function<ULHTTPSessionManager::Task(ULHTTPSessionManager::Success, ULHTTPSessionManager::Failure)>& call)
{
    Outcome outcome;
    // Each callback replaces the whole outcome in one assignment, including done, so no field is
    // left over from the initial state. Both refer to the local variable, which is why the wait
    // must come before the return.
    call([&](const std::shared_ptr<NSURLSessionDataTask>& task, const ULResponseObject& object) { outcome = { true, object, std::nullopt, task }; },
        [&](const std::shared_ptr<NSURLSessionDataTask>& task, const Error& error) { outcome = { true, {}, error, task }; });
    EXPECT_TRUE(waitFor([&] { return outcome.done; }));
    return outcome;
}

// Reads the file as raw bytes, without newline conversion, so that it can be compared with a
// binary body. A file that can't be opened gives an empty string and fails the comparison.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ULSessionDelegation, RedirectsGoThroughTheBlockWithThePlatformsNextRequest)
{
    // Both servers are on the loopback address, and the different port alone makes this one
    // another origin.
    TestHTTPServer other;
    TestHTTPServer server;
    installAuthAndRedirects(server, other.url("/echo"));
    Managed manager(server.url("/"));
    // Put on the serializer, the header is part of every request this manager builds, so each row
    // can check whether the redirect kept it.
    manager->requestSerializer()->setValueForHTTPHeaderField("Bearer t", "Authorization");

    // Without a block the redirect is followed.
    auto followed = run([&](auto s, auto f) { return manager->GET("to-json", Value(), s, f); });
    ASSERT_FALSE(followed.error);
    // The 3 is the "count" field of the server's /json document, so the redirect was followed to
    // its end.
    EXPECT_EQ(followed.object.value["count"].intValue(), 3);

    struct Case {
        const char* name;
        const char* method;
        const char* path;
        long status;               // of the redirect the block sees
        const char* proposedMethod;
        // Whether the request offered to the block, not the first request, still has a body.
        bool proposedKeepsBody;
        bool proposedKeepsAuthorization;
    };
    // Staying on the origin keeps Authorization whatever the status, and leaving it drops the
    // header. The body survives only the 307.
    const Case cases[] = {
        { "same origin", "GET", "to-json", 302, "GET", false, true },
        { "303 after POST", "POST", "see-other", 303, "GET", false, true },
        { "307 keeps the POST", "POST", "temp", 307, "POST", true, true },
        { "other origin", "GET", "away", 302, "GET", false, false },
    };
    for (auto& c : cases) {
        // Declared inside the loop, so a row whose block is not called can't pass with the request
        // of the row before.
        std::optional<NSURLRequest> proposed;
        long seenStatus = 0;
        manager->setTaskWillPerformHTTPRedirectionBlock(
            [&](NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse& response, const NSURLRequest& request) -> std::optional<NSURLRequest> {
                seenStatus = response.statusCode();
                proposed = request;
                // Returning the proposal unchanged follows the redirect, so the checks on the
                // final answer below test the same request that the block was shown.
                return request;
            });
        // Form encoding turns this into the body "k=v", the text the echo is compared with below.
        Value parameters = Value::makeDictionary({ { "k", Value("v") } });
        auto outcome = run([&](auto s, auto f) {
            return std::string(c.method) == "POST" ? manager->POST(c.path, parameters, s, f) : manager->GET(c.path, Value(), s, f);
        });
        ASSERT_TRUE(proposed) << c.name;
        EXPECT_EQ(seenStatus, c.status) << c.name;
        EXPECT_EQ(proposed->HTTPMethod(), c.proposedMethod) << c.name;
        EXPECT_EQ(proposed->HTTPBody().has_value(), c.proposedKeepsBody) << c.name;
        EXPECT_EQ(proposed->valueForHTTPHeaderField("Authorization").has_value(), c.proposedKeepsAuthorization) << c.name;
        EXPECT_FALSE(outcome.error) << c.name;
        // /json gives a fixed document. The other rows end at /echo, which reports the method,
        // body and headers it received, so what was proposed can be compared with what was really
        // sent.
        if (std::string(c.path) != "to-json") {
            EXPECT_EQ(outcome.object.value["method"].stringValue(), c.proposedMethod) << c.name;
            EXPECT_EQ(outcome.object.value["body"].stringValue(), c.proposedKeepsBody ? "k=v" : "") << c.name;
            EXPECT_EQ(outcome.object.value["headers"]["Authorization"].isString(), c.proposedKeepsAuthorization) << c.name;
        }
    }

    // The block may send another request, or none: then the redirect itself is the answer.
    manager->setTaskWillPerformHTTPRedirectionBlock([&](NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse&, const NSURLRequest& request) {
        // The proposal is const, so a copy is changed and returned. It keeps the method and
        // headers and gets only a new URL.
        NSURLRequest changed = request;
        changed.setURL(server.url("/echo?swapped=1"));
        return std::optional<NSURLRequest>(changed);
    });
    auto swapped = run([&](auto s, auto f) { return manager->GET("to-json", Value(), s, f); });
    EXPECT_EQ(swapped.object.value["query"]["swapped"].stringValue(), "1");
    manager->setTaskWillPerformHTTPRedirectionBlock(
        [](NSURLSession&, NSURLSessionTask&, const NSHTTPURLResponse&, const NSURLRequest&) { return std::optional<NSURLRequest>(); });
    auto stopped = run([&](auto s, auto f) { return manager->GET("to-json", Value(), s, f); });
    // With no request returned the redirect isn't followed. The 302 becomes the response of the
    // task, and since it isn't an acceptable answer the manager reports a failure.
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(stopped.error->code, -1011);
    EXPECT_EQ(stopped.status(), 302);
}

// Runs seven sequences of answers against both a Basic and a Digest route. A row says what the
// block answers at each challenge, whether storage already has the right credential, and how the
// request must end.
TEST(ULSessionDelegation, AuthenticationChallengeDispositions)
{
    TestHTTPServer server;
    installAuthAndRedirects(server, server.url("/echo"));
    TemporaryDirectory directory;
    const auto right = NSURLCredential::credentialWithUser(kUser, kPassword);
    const auto wrong = NSURLCredential::credentialWithUser(kUser, "guess");
    struct Case {
        const char* name;
        // The block takes these in order. The list must not be empty, because the lookup below
        // uses the last entry once the others are used up.
        std::vector<std::pair<NSURLSessionAuthChallengeDisposition, std::optional<NSURLCredential>>> answers; // one per ask
        bool stored;      // the storage holds the right credential
        long errorCode;   // 0: success
        int asked;
    };
    // In "wrong, then right" the server refuses the guess, so the block is asked again with a
    // failure count of 1 and its second answer succeeds. Default handling depends on storage: with
    // a stored credential it succeeds, without one the 401 becomes the result. Rejecting also
    // gives the 401, whereas cancelling ends the task with an error of its own.
    const Case cases[] = {
        { "right credential", { { NSURLSessionAuthChallengeUseCredential, right } }, false, 0, 1 },
        { "wrong, then cancel", { { NSURLSessionAuthChallengeUseCredential, wrong }, { NSURLSessionAuthChallengeCancelAuthenticationChallenge, {} } }, false, -999, 2 },
        { "wrong, then right", { { NSURLSessionAuthChallengeUseCredential, wrong }, { NSURLSessionAuthChallengeUseCredential, right } }, false, 0, 2 },
        { "default with a stored credential", { { NSURLSessionAuthChallengePerformDefaultHandling, {} } }, true, 0, 1 },
        { "default without one gives the 401", { { NSURLSessionAuthChallengePerformDefaultHandling, {} } }, false, -1011, 1 },
        { "reject gives the 401", { { NSURLSessionAuthChallengeRejectProtectionSpace, {} } }, false, -1011, 1 },
        { "cancel", { { NSURLSessionAuthChallengeCancelAuthenticationChallenge, {} } }, false, -999, 1 },
    };
    int index = 0;
    for (const char* path : { "basic", "digest" }) {
        for (auto& c : cases) {
            std::string label = std::string(path) + ": " + c.name;
            auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
            // The running number gives each of the fourteen runs its own file. A successful run
            // stores its credential, and with a shared file that credential would be proposed in
            // the next run.
            auto storage = NSURLCredentialStorage::storageWithFile(directory.path("credentials-" + std::to_string(++index) + ".plist"));
            configuration->setURLCredentialStorage(storage);
            // The method has to match the route, as a credential stored for Basic isn't the one
            // looked up for Digest.
            NSURLProtectionSpace space = loopbackSpace(server.port(),
                std::string(path) == "basic" ? NSURLAuthenticationMethodHTTPBasic : NSURLAuthenticationMethodHTTPDigest);
            if (c.stored) {
                ASSERT_TRUE(storage->setDefaultCredential(right, space).ok());
            }
            Managed manager(server.url("/"), configuration);
            std::vector<NSURLAuthenticationChallenge> seen;
            manager->setTaskDidReceiveAuthenticationChallengeBlock(
                [&](NSURLSession&, NSURLSessionTask&, const NSURLAuthenticationChallenge& challenge, std::optional<NSURLCredential>& credential) {
                    // Recorded before the answer is chosen, so the size is at least 1 and the
                    // index below can't drop under 0.
                    seen.push_back(challenge);
                    // The number of asks picks the answer and is capped at the last one. With two
                    // answers the first ask gives index 0, the second 1, and a third would give
                    // min(3, 2) - 1 = 1 again.
                    auto& answer = c.answers[std::min(seen.size(), c.answers.size()) - 1];
                    credential = answer.second;
                    return answer.first;
                });
            auto outcome = run([&](auto s, auto f) { return manager->GET(path, Value(), s, f); });
            // The number of asks is checked first, since an extra challenge is answered by the
            // repeated last entry and might not change the result.
            EXPECT_EQ(int(seen.size()), c.asked) << label;
            for (size_t i = 0; i < seen.size(); ++i) {
                // The count starts at 0 and goes up with every refused credential, so it equals
                // the position of the challenge.
                EXPECT_EQ(seen[i].previousFailureCount, long(i)) << label;
                EXPECT_EQ(seen[i].protectionSpace.realm, kRealm) << label;
                EXPECT_EQ(seen[i].protectionSpace.authenticationMethod, space.authenticationMethod) << label;
                EXPECT_EQ(seen[i].protectionSpace.port, server.port()) << label;
                ASSERT_TRUE(seen[i].failureResponse) << label;
                EXPECT_EQ(seen[i].failureResponse->statusCode(), 401) << label;
                // A credential from storage is offered to the block as a proposal; without one the
                // proposal is empty.
                EXPECT_EQ(seen[i].proposedCredential.has_value(), c.stored) << label;
            }
            if (c.errorCode == 0) {
                EXPECT_FALSE(outcome.error) << label << " " << (outcome.error ? outcome.error->localizedDescription() : "");
                EXPECT_TRUE(outcome.object.value["welcome"].boolValue()) << label;
                // A session credential that worked is kept for the space.
                auto kept = storage->defaultCredentialForProtectionSpace(space);
                ASSERT_TRUE(kept) << label;
                EXPECT_EQ(kept->password, kPassword) << label;
            } else {
                ASSERT_TRUE(outcome.error) << label;
                EXPECT_EQ(outcome.error->code, c.errorCode) << label;
                // The 401 rows still have the server's response on the task. A cancelled task is
                // checked by its error code alone.
                if (c.errorCode == -1011) {
                    EXPECT_EQ(outcome.status(), 401) << label;
                }
            }
        }
    }
}

// Each row gives another answer when the response headers arrive and checks how the task then
// ends. In all four the completion has to run exactly once the task is over, also for a task that
// turned into a download.
TEST(ULSessionDelegation, ResponseDispositions)
{
    TestHTTPServer server;
    struct Case {
        const char* name;
        NSURLSessionResponseDisposition disposition;
        // A HEAD response has no body, so cancelling must take effect although no data follows the
        // headers.
        bool head;
        long errorCode;
        bool becameDownload;
    };
    const Case cases[] = {
        { "allow", NSURLSessionResponseAllow, false, 0, false },
        { "cancel", NSURLSessionResponseCancel, false, -999, false },
        { "cancel without a body", NSURLSessionResponseCancel, true, -999, false },
        { "become a download", NSURLSessionResponseBecomeDownload, false, 0, true },
    };
    for (auto& c : cases) {
        Managed manager(server.url("/"));
        std::atomic<int> asked { 0 };
        // Shared ownership keeps the new task available after the block returns, as the block
        // itself gets only a reference.
        std::shared_ptr<NSURLSessionDownloadTask> download;
        std::atomic<int64_t> written { 0 };
        manager->setDataTaskDidReceiveResponseBlock([&](NSURLSession&, NSURLSessionDataTask&, const NSHTTPURLResponse& response) {
            EXPECT_EQ(response.statusCode(), 200);
            ++asked;
            return c.disposition;
        });
        manager->setDataTaskDidBecomeDownloadTaskBlock([&](NSURLSession&, NSURLSessionDataTask&, NSURLSessionDownloadTask& task) {
            download = std::static_pointer_cast<NSURLSessionDownloadTask>(task.shared_from_this());
        });
        // Keeps the running total and not the size of the latest piece, so after the last call it
        // is the length of the whole body.
        manager->setDownloadTaskDidWriteDataBlock([&](NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t total, int64_t) { written = total; });
        std::optional<Error> error;
        bool done = false;
        // HEAD has a success callback without a response object, which is why it needs a call of
        // its own here.
        if (c.head) {
            manager->HEAD("json", Value(), [&](const auto&) { done = true; }, [&](const auto&, const Error& e) { error = e, done = true; });
        } else {
            // The 5000 bytes asked for are the total that the download row expects to have been
            // written.
            auto request = manager->requestSerializer()->requestWithMethod("GET", server.url("/bytes?n=5000"), Value());
            // The data task's completion moves with its delegate to the download.
            manager->setResponseSerializer(ULHTTPResponseSerializer::serializer());
            // One completion handler serves all GET rows. The download row passes only if this
            // handler, given to the data task, is also called at the end of the download.
            manager->dataTaskWithRequest(request, [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject&, const std::optional<Error>& e) {
                error = e;
                done = true;
            })->resume();
        }
        EXPECT_TRUE(waitFor([&] { return done; })) << c.name;
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(error ? error->code : 0, c.errorCode) << c.name;
        EXPECT_EQ(bool(download), c.becameDownload) << c.name;
        if (c.becameDownload) {
            EXPECT_EQ(written, 5000) << c.name;
            // Once it has become a download the task must no longer be listed among the manager's
            // data tasks.
            EXPECT_TRUE(manager->dataTasks().empty());
        }
    }
}

TEST(ULSessionDelegation, ABodyThatMustGoAgainGetsANewStream)
{
    TestHTTPServer server;
    installAuthAndRedirects(server, server.url("/echo"));
    Managed manager(server.url("/"));
    // A multipart body is copied from the start for the redirected request.
    auto uploaded = run([&](auto s, auto f) {
        // The name isn't ASCII and the file has 100000 bytes, so the form consists of more than a
        // short plain string. The route answers 307, which makes the manager send all of it twice.
        return manager->POST("temp-upload", Value::makeDictionary({ { "name", Value("会员") } }),
            [](ULMultipartFormData& form) { form.appendPartWithFileData(Data::fromString(std::string(100000, 'z')), "file", "z.bin", "application/octet-stream"); }, s, f);
    });
    ASSERT_FALSE(uploaded.error) << uploaded.error->localizedDescription();
    // The size is reported by the server after the redirect. A body continued from where the first
    // sending stopped would come out shorter.
    EXPECT_EQ(uploaded.object.value["parts"]["file"]["size"].intValue(), 100000);

    // Any other stream comes from the block; without one the task fails.
    NSURLRequest request(server.url("/temp"));
    request.setHTTPMethod("POST");
    // The header is copied to the second request, so both bodies must have this length: "first"
    // and "again" are five bytes each.
    request.setValueForHTTPHeaderField("5", "Content-Length");
    for (bool give : { true, false }) {
        // A stream can be read only once, and the previous pass has used it up, so each pass sets
        // another.
        request.setHTTPBodyStream(NSInputStream::inputStreamWithData(Data::fromString("first")));
        std::atomic<int> asked { 0 };
        // Called when the 307 asks for the body again. An empty pointer means that there is
        // nothing to send, and the task can't go on.
        manager->setTaskNeedNewBodyStreamBlock([&](NSURLSession&, NSURLSessionTask&) -> std::shared_ptr<NSInputStream> {
            ++asked;
            return give ? NSInputStream::inputStreamWithData(Data::fromString("again")) : nullptr;
        });
        std::optional<Error> error;
        ULResponseObject object;
        bool done = false;
        manager->uploadTaskWithStreamedRequest(request, nullptr, [&](const auto&, const ULResponseObject& o, const std::optional<Error>& e) {
            object = o;
            error = e;
            done = true;
        })->resume();
        EXPECT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(asked, 1);
        if (give) {
            EXPECT_FALSE(error);
            // The echo must show the replacement, which proves that the second request didn't
            // reuse the stream of the first.
            EXPECT_EQ(object.value["body"].stringValue(), "again");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, NSURLErrorRequestBodyStreamExhausted);
        }
    }
}

// Cancels a download halfway and continues it from the data this produced, then feeds hand-made
// resume data to servers that answer in other ways. The progress and resume blocks stay set on the
// manager throughout, so the later downloads write to the same variables.
TEST(ULSessionDelegation, ACancelledDownloadGoesOnFromItsResumeData)
{
    HeldBody held;
    TestHTTPServer server;
    // The route sends the first 1000 bytes of a 2000 byte body and then waits until it is let go,
    // so the cancellation always falls at the same place.
    held.install(server.server());
    TemporaryDirectory directory;
    Managed manager(server.url("/"));
    std::atomic<int64_t> written { 0 };
    manager->setDownloadTaskDidWriteDataBlock([&](NSURLSession&, NSURLSessionDownloadTask&, int64_t, int64_t total, int64_t) { written = total; });
    std::optional<Error> firstError;
    bool firstDone = false;
    auto task = manager->downloadTaskWithRequest(NSURLRequest(server.url("/held")), nullptr, nullptr,
        [&](const auto&, const ULResponseObject&, const std::optional<Error>& e) {
            firstError = e;
            firstDone = true;
        });
    task->resume();
    // Cancelling must wait for these bytes, as the offset in the resume data and the Range header
    // below are derived from them.
    ASSERT_TRUE(waitFor([&] { return written == 1000; }));
    std::optional<Data> resumeData;
    // Set on the session's queue, read here: the flag publishes the data with it.
    std::atomic<bool> produced { false };
    task->cancelByProducingResumeData([&](std::optional<Data> data) {
        resumeData = std::move(data);
        produced = true;
    });
    // The resume data and the completion arrive through separate callbacks. Waiting for both
    // leaves no callback outstanding that could still write to these variables.
    ASSERT_TRUE(waitFor([&] { return produced && firstDone; }));
    // The held handler has to be released before the second download asks for the rest of the
    // body.
    held.letGo();
    ASSERT_TRUE(resumeData);
    ASSERT_TRUE(firstError);
    // Asking for resume data doesn't turn the cancellation into a success: the first completion
    // still gets the cancelled error.
    EXPECT_EQ(firstError->code, NSURLErrorCancelled);

    // The value -1 can't be an offset, so it tells that the resume block was not called.
    int64_t resumedAt = -1, expected = -1;
    manager->setDownloadTaskDidResumeBlock([&](NSURLSession&, NSURLSessionDownloadTask&, int64_t offset, int64_t total) {
        resumedAt = offset;
        expected = total;
    });
    std::string destination = directory.path("held.bin");
    ULResponseObject object;
    std::optional<Error> error;
    bool done = false;
    auto resumed = manager->downloadTaskWithResumeData(*resumeData, nullptr,
        [&](const std::string&, const std::optional<NSHTTPURLResponse>&) { return std::optional<std::string>(NSURL::fileURLWithPath(destination).absoluteString()); },
        [&](const auto&, const ULResponseObject& o, const std::optional<Error>& e) {
            object = o;
            error = e;
            done = true;
        });
    ASSERT_TRUE(resumed);
    // The bytes 0 to 999 are on disk, so the request starts at 1000. The If-Range header carries
    // the validator of the first response; if the resource has changed since, the server sends the
    // whole body instead of a part that doesn't fit.
    EXPECT_EQ(resumed->currentRequest().valueForHTTPHeaderField("Range"), "bytes=1000-");
    EXPECT_EQ(resumed->currentRequest().valueForHTTPHeaderField("If-Range"), "\"v1\"");
    resumed->resume();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(resumedAt, 1000);
    EXPECT_EQ(expected, 2000);
    // Comparing the entire file shows that the two halves were joined without a gap or an overlap.
    EXPECT_EQ(contents(destination), held.body);
    // Progress goes on from the kept bytes: the total ends at 2000, not at the 1000 received this
    // time.
    EXPECT_EQ(written, 2000);

    // Raw servers for answers the kept file cannot take as they are: the whole body again (200)
    // starts the file over; a 206 that does not start where the file ends fails the task.
    struct Answer {
        const char* name;
        int status;
        const char* headers;
        long errorCode;
    };
    // With 700 bytes kept, the request asks for "bytes=700-". A 200 brings all 2000 bytes and is
    // accepted as a fresh start. The 206 says that its range starts at 0, which can't be appended
    // at 700, so the task fails.
    const Answer answers[] = {
        { "whole body again", 200, "Content-Type: application/octet-stream\r\n", 0 },
        { "range from elsewhere", 206, "Content-Type: application/octet-stream\r\nContent-Range: bytes 0-1999/2000\r\n", NSURLErrorBadServerResponse },
    };
    for (auto& answer : answers) {
        // Answers every request on the connection in the same way, whatever range was asked for.
        // The lambda refers to the row and to the body, so both have to live as long as the
        // server.
        ScriptedServer raw([&](ScriptedConnection& connection) {
            while (connection.readRequest())
                connection.reply(answer.status, held.body, answer.headers);
        });
        // The status in the name keeps the rows apart, as in partial-200.bin and partial-206.bin.
        std::string resumePath = directory.path(std::string("partial-") + std::to_string(answer.status) + ".bin");
        {
            // The inner block closes the stream, so all 700 bytes are on disk before the download
            // looks at the file.
            std::ofstream partial(resumePath, std::ios::binary);
            partial << held.body.substr(0, 700);
        }
        // Resume data as a cancelled download leaves it, for a file of 700 bytes.
        Value info = Value::makeDictionary({ { "URL", Value(raw.url("/whole")) }, { "headers", Value::makeDictionary() },
            { "path", Value(resumePath) }, { "bytes", Value(700) }, { "validator", Value("\"v1\"") } });
        auto plist = NSPropertyListSerialization::dataWithPropertyList(info, NSPropertyListFormat::XML);
        ASSERT_TRUE(plist.ok());
        // These still hold the results of the previous download, and an old done would end the
        // wait below at once.
        resumedAt = expected = -1;
        done = false;
        error.reset();
        std::string wholeDestination = directory.path(std::string("whole-") + std::to_string(answer.status) + ".bin");
        auto again = manager->downloadTaskWithResumeData(*plist, nullptr,
            [&](const std::string&, const std::optional<NSHTTPURLResponse>&) { return std::optional<std::string>(NSURL::fileURLWithPath(wholeDestination).absoluteString()); },
            [&](const auto&, const ULResponseObject&, const std::optional<Error>& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(again) << answer.name;
        again->resume();
        ASSERT_TRUE(waitFor([&] { return done; })) << answer.name;
        // One request only: a range that doesn't fit is reported and not silently tried again from
        // the start.
        ASSERT_EQ(raw.requests().size(), 1u) << answer.name;
        EXPECT_EQ(raw.requests()[0].header("Range"), "bytes=700-") << answer.name;
        EXPECT_EQ(raw.requests()[0].header("If-Range"), "\"v1\"") << answer.name;
        EXPECT_EQ(error ? error->code : 0, answer.errorCode) << answer.name;
        if (answer.errorCode == 0) {
            // The offset 0 reports the restart. The file must then equal the body; appending to
            // the kept part would give 700 + 2000 = 2700 bytes.
            EXPECT_EQ(resumedAt, 0) << answer.name;
            EXPECT_EQ(contents(wholeDestination), held.body) << answer.name;
        }
        raw.stop();
    }

    // Data that is not resume data makes no task.
    EXPECT_FALSE(manager->downloadTaskWithResumeData(Data::fromString("not a property list"), nullptr, nullptr, nullptr));
}

// Goes through the sources an operation can take a credential from: its own credential, the
// storage and a challenge block. Every step uses a new operation, since an operation runs only
// once.
TEST(ULSessionDelegation, OperationsAskTheirRedirectBlockAndSendTheirCredential)
{
    TestHTTPServer server;
    installAuthAndRedirects(server, server.url("/echo"));
    TemporaryDirectory directory;
    // Starts the operation, waits for either callback and returns the object together with the
    // error, of which one is left empty. The response itself is read from the operation
    // afterwards.
    auto runOperation = [&](const std::shared_ptr<ULHTTPRequestOperation>& operation) {
        std::optional<Error> error;
        ULResponseObject object;
        bool done = false;
        operation->setCompletionBlockWithSuccess([&](const auto&, const ULResponseObject& o) { object = o, done = true; },
            [&](const auto&, const Error& e) { error = e, done = true; });
        operation->start();
        EXPECT_TRUE(waitFor([&] { return done; }));
        return std::make_pair(object, error);
    };
    auto make = [&](const std::string& path) {
        auto operation = ULHTTPRequestOperation::make(NSURLRequest(server.url(path)));
        operation->setResponseSerializer(ULJSONResponseSerializer::serializer());
        // Points at a file this test doesn't fill, so a credential can come only from what a step
        // sets itself.
        operation->setCredentialStorage(NSURLCredentialStorage::storageWithFile(directory.path("none.plist")));
        return operation;
    };

    auto stopped = make("/to-json");
    int redirects = 0;
    // The response is optional here; a call without one would count as status 0 and fail the
    // check.
    stopped->setRedirectResponseBlock([&](const NSURLRequest&, const std::optional<NSHTTPURLResponse>& response) {
        ++redirects;
        EXPECT_EQ(response ? response->statusCode() : 0, 302);
        return std::optional<NSURLRequest>();
    });
    auto [stoppedObject, stoppedError] = runOperation(stopped);
    EXPECT_EQ(redirects, 1);
    ASSERT_TRUE(stoppedError);
    // The refused redirect is kept as the operation's own response, and the request ends with an
    // error.
    EXPECT_EQ(stopped->response()->statusCode(), 302);

    auto withCredential = make("/digest");
    // Without persistence the credential isn't kept in storage, so the steps after this one start
    // without it.
    withCredential->setCredential(NSURLCredential::credentialWithUser(kUser, kPassword, NSURLCredentialPersistence::None));
    EXPECT_TRUE(runOperation(withCredential).first.value["welcome"].boolValue());

    auto without = make("/basic");
    auto [withoutObject, withoutError] = runOperation(without);
    ASSERT_TRUE(withoutError);
    EXPECT_EQ(without->response()->statusCode(), 401);

    // A wrong credential is sent once; the 401 is then the answer.
    auto wrong = make("/basic");
    wrong->setCredential(NSURLCredential::credentialWithUser(kUser, "guess", NSURLCredentialPersistence::None));
    EXPECT_TRUE(runOperation(wrong).second);
    EXPECT_EQ(wrong->response()->statusCode(), 401);

    // The storage's credential goes first while the operation uses storage.
    auto stored = make("/basic");
    auto storage = NSURLCredentialStorage::storageWithFile(directory.path("stored.plist"));
    // The space has to describe the server's Basic challenge exactly, including the port, or the
    // lookup finds nothing.
    ASSERT_TRUE(storage->setDefaultCredential(NSURLCredential::credentialWithUser(kUser, kPassword),
        loopbackSpace(server.port(), NSURLAuthenticationMethodHTTPBasic)).ok());
    stored->setCredentialStorage(storage);
    EXPECT_TRUE(runOperation(stored).first.value["welcome"].boolValue());
    // The same storage holds the right credential, but with its use switched off the request must
    // still fail.
    auto notStored = make("/basic");
    notStored->setCredentialStorage(storage);
    notStored->setShouldUseCredentialStorage(false);
    EXPECT_TRUE(runOperation(notStored).second);

    // A challenge block answers for itself.
    auto asked = make("/basic");
    int challenges = 0;
    // The answer is given by calling the completion, not by a return value. This operation has no
    // credential of its own, so success can only come from the block.
    asked->setWillSendRequestForAuthenticationChallengeBlock([&](const NSURLAuthenticationChallenge& challenge, auto completion) {
        ++challenges;
        EXPECT_EQ(challenge.protectionSpace.authenticationMethod, NSURLAuthenticationMethodHTTPBasic);
        completion(NSURLSessionAuthChallengeUseCredential, NSURLCredential::credentialWithUser(kUser, kPassword, NSURLCredentialPersistence::None));
    });
    EXPECT_TRUE(runOperation(asked).first.value["welcome"].boolValue());
    EXPECT_EQ(challenges, 1);
}

// Headers the caller set that carry credentials stay with the origin they were set for; the
// others follow the redirect. Both managers, 302 and 307, to a server on another port.
TEST(ULSessionDelegation, CredentialHeadersDoNotFollowARedirectToAnotherOrigin)
{
    // Shared by all four combinations, so its record of requests grows by one with each.
    TestHTTPServer other;
    TestHTTPServer server;
    installAuthAndRedirects(server, other.url("/echo"));
    // The 302 route takes only GET. This one repeats a POST, so both ways of building the next
    // request are covered.
    server.server().Post(
        "/away-kept", [echo = other.url("/echo")](const httplib::Request&, httplib::Response& r) {
            r.set_redirect(echo, 307);
        });
    // The first three carry credentials and must stay behind. X-Trace is the control: without it,
    // a redirect that lost every header would pass as well.
    const std::pair<const char*, const char*> headers[] = { { "Cookie", "u=S" },
        { "Authorization", "Bearer t" }, { "Proxy-Authorization", "Basic cDpx" }, { "X-Trace", "kept" } };
    for (bool operationManager : { false, true }) {
        for (bool post : { false, true }) {
            SCOPED_TRACE(std::string(operationManager ? "operation manager" : "session manager")
                + (post ? ", 307" : ", 302"));
            // Taken before the request, to prove below that exactly one more arrived and that the
            // last entry belongs to this combination.
            int before = other.requestCount();
            bool done = false;
            if (operationManager) {
                auto manager = ULHTTPRequestOperationManager::makeWithBaseURL(server.url("/"));
                for (auto [name, value] : headers)
                    manager->requestSerializer()->setValueForHTTPHeaderField(value, name);
                // Generic in both parameters, so it fits the success and the failure callback
                // alike. How the request ends doesn't matter here, only what the other server
                // received.
                auto finish = [&](const auto&, const auto&) { done = true; };
                if (post)
                    manager->POST("away-kept", Value(), finish, finish);
                else
                    manager->GET("away", Value(), finish, finish);
                ASSERT_TRUE(waitFor([&] { return done; }));
            } else {
                Managed manager(server.url("/"));
                for (auto [name, value] : headers)
                    manager->requestSerializer()->setValueForHTTPHeaderField(value, name);
                run([&](auto s, auto f) {
                    return post ? manager->POST("away-kept", Value(), s, f)
                                : manager->GET("away", Value(), s, f);
                });
            }
            auto seen = other.seen();
            ASSERT_EQ(int(seen.size()), before + 1);
            auto& arrived = seen.back().headers;
            // The count is checked before the message is built, and the message with its lookup by
            // name is evaluated only on failure.
            for (auto name : { "Cookie", "Authorization", "Proxy-Authorization" })
                EXPECT_EQ(arrived.count(name), 0u) << name << ": " << arrived[name];
            EXPECT_EQ(arrived["X-Trace"], "kept");
        }
    }
}

// The operation's credential answers its server's challenge and goes no further than that
// server: the origin a redirect names gets no Authorization.
TEST(ULSessionDelegation, AnOperationsCredentialStaysWithItsServer)
{
    TestHTTPServer other;
    TestHTTPServer server;
    installAuthAndRedirects(server, other.url("/echo"));
    // The path of this request is a 401, the same request with the credential, a 302 and finally
    // the other server's /echo.
    auto operation = ULHTTPRequestOperation::make(NSURLRequest(server.url("/basic-away")));
    operation->setResponseSerializer(ULJSONResponseSerializer::serializer());
    // With storage off, the credential set on the next line is the only one that could be sent.
    operation->setShouldUseCredentialStorage(false);
    operation->setCredential(NSURLCredential::credentialWithUser(kUser, kPassword, NSURLCredentialPersistence::None));
    bool done = false;
    ULResponseObject object;
    operation->setCompletionBlockWithSuccess([&](const auto&, const ULResponseObject& o) { object = o, done = true; }, [&](const auto&, const Error&) { done = true; });
    operation->start();
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Headers in the object prove that the echo of the other server was reached. Otherwise the
    // missing Authorization below would say nothing.
    ASSERT_TRUE(object.value["headers"].isDictionary());
    EXPECT_FALSE(object.value["headers"]["Authorization"].isString()) << object.value["headers"]["Authorization"].stringValue();
}

// After a redirect to another origin that challenges, the operation's credential is not offered
// there (as curl stops with the 401): only a challenge block may answer it.
TEST(ULSessionDelegation, AnOperationsCredentialAnswersNoOtherOrigin)
{
    TestHTTPServer other;
    TestHTTPServer server;
    // The other server accepts the same user and password in the same realm. The credential would
    // therefore work there if it were offered, and a 401 shows that it wasn't.
    installAuthAndRedirects(other, other.url("/echo"));
    installAuthAndRedirects(server, other.url("/basic"));
    struct Case {
        const char* name;
        std::string path;
        bool block;
        long status;
        // The block isn't set for the first two rows, so 0 is expected there. In the third it is
        // asked once, by the server the redirect leads to.
        int challengesAsked;
    } cases[] = {
        { "its own origin", "/basic", false, 200, 0 },
        { "redirected to another origin", "/away", false, 401, 0 },
        { "redirected, a challenge block answers", "/away", true, 200, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where this row's requests begin in the other server's record, which the rows
        // share.
        int before = other.requestCount();
        auto operation = ULHTTPRequestOperation::make(NSURLRequest(server.url(c.path)));
        operation->setResponseSerializer(ULJSONResponseSerializer::serializer());
        operation->setShouldUseCredentialStorage(false);
        operation->setCredential(NSURLCredential::credentialWithUser(kUser, kPassword, NSURLCredentialPersistence::None));
        int asked = 0;
        if (c.block)
            operation->setWillSendRequestForAuthenticationChallengeBlock([&](const NSURLAuthenticationChallenge& challenge, auto completion) {
                ++asked;
                // The port tells the two servers apart: the challenge must name the server that
                // sent it and not the one first asked.
                EXPECT_EQ(challenge.protectionSpace.port, other.port());
                completion(NSURLSessionAuthChallengeUseCredential, NSURLCredential::credentialWithUser(kUser, kPassword, NSURLCredentialPersistence::None));
            });
        bool done = false;
        operation->setCompletionBlockWithSuccess([&](const auto&, const ULResponseObject&) { done = true; }, [&](const auto&, const Error&) { done = true; });
        operation->start();
        ASSERT_TRUE(waitFor([&] { return done; }));
        ASSERT_TRUE(operation->response());
        EXPECT_EQ(operation->response()->statusCode(), c.status);
        EXPECT_EQ(asked, c.challengesAsked);
        // When the block answers, Authorization is meant to arrive at the other server, so only
        // the rows without a block are checked for its absence.
        if (!c.block) {
            auto seen = other.seen();
            // Every request since the mark is checked, not just the last, as a credential sent in
            // an earlier attempt would count too.
            for (size_t i = size_t(before); i < seen.size(); ++i)
                EXPECT_EQ(seen[i].headers.count("Authorization"), 0u) << seen[i].headers["Authorization"];
        }
    }
}

TEST(ULSessionDelegation, AHostOverrideReachesALoopbackServerUnderAnotherName)
{
    TestHTTPServer server;
    // The pattern covers any single name before ".loopback.test" and changes only where the
    // connection goes, not the URL.
    NSURLSession::setHostOverride("*.loopback.test", "127.0.0.1");
    Managed manager(server.url("/", "api.loopback.test"));
    auto outcome = run([&](auto s, auto f) { return manager->GET("json", Value(), s, f); });
    // Removed as soon as the request is over and before the ASSERT, so a failure can't leave the
    // override in place for other tests.
    NSURLSession::removeHostOverrides();
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.object.value["count"].intValue(), 3);
    ASSERT_EQ(server.seen().size(), 1u);
    // The Host header still names the host from the URL together with the server's real port,
    // although the connection went to 127.0.0.1.
    EXPECT_EQ(server.seen()[0].headers["Host"], "api.loopback.test:" + std::to_string(server.port()));
}

// Calls from the session's queue and the network thread, recorded in order.
struct CallLog {
    // Guards the list for writers and readers alike, as the calls come from more than one thread.
    std::mutex lock;
    std::vector<std::string> calls;
    // A body may arrive in any number of pieces, so a run of data calls is recorded once: data,
    // data, cache becomes data, cache. Data after another call is recorded again and would reveal
    // a wrong order.
    void add(const std::string& call)
    {
        std::lock_guard guard(lock);
        if (call == "data" && !calls.empty() && calls.back() == "data")
            return;
        calls.push_back(call);
    }
    // Returns a copy made under the lock, so the caller can compare it while others may still be
    // adding.
    std::vector<std::string> taken()
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

TEST(ULSessionDelegation, TheSessionManagersCacheBlockIsAskedBetweenTheLastDataAndTheCompletion)
{
    TestHTTPServer server;
    struct Case {
        const char* name;
        bool block;
        bool download;
        std::vector<std::string> calls;
    };
    // The expected order is the whole check: the cache block comes after the data and before the
    // completion. A download calls neither the data block nor the cache block, even though the
    // latter is set.
    const Case cases[] = {
        { "block set", true, false, { "data", "cache", "completion" } },
        { "block unset", false, false, { "data", "completion" } },
        { "a download is not asked", true, true, { "completion" } },
    };
    for (auto& c : cases) {
        Managed manager(server.url("/"));
        CallLog log;
        // Stays empty unless the block is called, which the rows without a block rely on.
        std::optional<NSCachedURLResponse> proposed;
        manager->setDataTaskDidReceiveDataBlock([&](NSURLSession&, NSURLSessionDataTask&, const Data&) { log.add("data"); });
        if (c.block)
            manager->setDataTaskWillCacheResponseBlock([&](NSURLSession&, NSURLSessionDataTask&, const NSCachedURLResponse& cached) {
                log.add("cache");
                proposed = cached;
                // Refusing changes nothing: nothing would be stored anyway.
                return std::optional<NSCachedURLResponse>();
            });
        bool done = false;
        ULResponseObject object;
        std::optional<Error> error;
        auto completion = [&](const std::optional<NSHTTPURLResponse>&, const ULResponseObject& o, const std::optional<Error>& e) {
            // Logged before done is set, so the log already holds this entry when the wait ends.
            log.add("completion");
            object = o, error = e, done = true;
        };
        NSURLRequest request(server.url("/json"));
        // Only the download row puts a file here; the directory is made for each row so that
        // nothing is left from the previous one.
        TemporaryDirectory directory;
        auto destination = [&](const std::string&, const std::optional<NSHTTPURLResponse>&) {
            return std::optional<std::string>(NSURL::fileURLWithPath(directory.path("json")).absoluteString());
        };
        if (c.download)
            manager->downloadTaskWithRequest(request, nullptr, destination, completion)->resume();
        else
            manager->dataTaskWithRequest(request, completion)->resume();
        ASSERT_TRUE(waitFor([&] { return done; })) << c.name;
        EXPECT_FALSE(error) << c.name;
        EXPECT_EQ(log.taken(), c.calls) << c.name;
        // A download delivers a file, so the checks on a parsed object and a proposed response
        // don't apply.
        if (c.download)
            continue;
        // The completion has the body whatever the answer.
        EXPECT_EQ(object.value["count"].intValue(), 3) << c.name;
        EXPECT_EQ(bool(proposed), c.block) << c.name;
        if (proposed) {
            EXPECT_EQ(proposed->response().statusCode(), 200);
            EXPECT_EQ(ULMIMEType(proposed->response()), "application/json");
            // The proposal holds the body as it was received, before the response serializer
            // turned it into a value.
            EXPECT_EQ(proposed->data().toString(), R"({"name":"会员","count":3,"items":[1,2,null]})");
        }
    }
}

TEST(ULSessionDelegation, AnOperationsCacheAnswerComesFromItsBlockOrItsState)
{
    TestHTTPServer server;
    CallLog log;
    std::optional<NSCachedURLResponse> proposed;
    // Both start with the value that fails the checks below, so a block that is not called can't
    // pass unnoticed.
    bool onNetworkThread = false, finishedWhenAsked = true;
    auto operation = ULHTTPRequestOperation::make(NSURLRequest(server.url("/json")));
    // Captures the operation by reference, which avoids the operation owning itself through its
    // own block.
    operation->setCacheResponseBlock([&](const NSCachedURLResponse& cached) {
        log.add("cache");
        proposed = cached;
        onNetworkThread = NSThread::currentThread() == ULURLConnectionOperation::networkRequestThread();
        // Read inside the block, because by the time the test looks at the operation it has
        // finished in any case.
        finishedWhenAsked = operation->isFinished();
        return std::optional<NSCachedURLResponse>();
    });
    bool done = false;
    operation->setCompletionBlockWithSuccess([&](const auto&, const ULResponseObject&) { log.add("completion"), done = true; },
        [&](const auto&, const Error&) { log.add("failure"), done = true; });
    operation->start();
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Returning nothing from the cache block doesn't turn the request into a failure.
    EXPECT_EQ(log.taken(), (std::vector<std::string> { "cache", "completion" }));
    EXPECT_TRUE(onNetworkThread);
    EXPECT_FALSE(finishedWhenAsked);
    // Asked after the last byte: the whole body.
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->response().statusCode(), 200);
    EXPECT_EQ(proposed->data(), *operation->responseData());

    // Asked directly: the block answers when set; else a cancelled operation caches nothing.
    NSCachedURLResponse offered(NSHTTPURLResponse(server.url("/json"), 200, {}), Data::fromString("{}"));
    // The bodies differ, "{}" offered and "[]" from the block, so the text of the answer tells
    // where it came from.
    NSCachedURLResponse replaced(NSHTTPURLResponse(server.url("/json"), 200, {}), Data::fromString("[]"), Value(), NSURLCacheStorageAllowedInMemoryOnly);
    struct Case {
        const char* name;
        bool block;
        bool cancelled;
        std::optional<std::string> answer;
    };
    // Cancellation matters only without a block: the offered response is then withheld, while a
    // block is asked all the same and its answer is used.
    const Case cases[] = {
        { "no block", false, false, "{}" },
        { "no block, cancelled", false, true, std::nullopt },
        { "a block", true, false, "[]" },
        { "a block, cancelled", true, true, "[]" },
    };
    for (auto& c : cases) {
        // Not started: the question is put to the operation directly, so no request is sent and
        // the state is only what the row sets.
        auto asked = ULURLConnectionOperation::make(NSURLRequest(server.url("/json")));
        if (c.block)
            asked->setCacheResponseBlock([&](const NSCachedURLResponse&) { return std::optional<NSCachedURLResponse>(replaced); });
        if (c.cancelled)
            asked->cancel();
        auto answer = asked->connectionWillCacheResponse(offered);
        // An empty answer is compared as an empty optional, which keeps a refusal apart from a
        // response with an empty body.
        EXPECT_EQ(answer ? std::optional<std::string>(answer->data().toString()) : std::nullopt, c.answer) << c.name;
        // A copy shares the block.
        EXPECT_EQ(bool(asked->copy()->cacheResponseBlock()), c.block) << c.name;
    }
}

} // namespace
