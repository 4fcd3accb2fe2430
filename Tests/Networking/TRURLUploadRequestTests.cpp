/*
 * Checks picture uploads, from the bytes of the multipart body to the answer a delegate gets.
 * Three tests call static helpers directly, without a network, for the body's layout, the
 * recognition of a picture address and the choice of boundary. The others queue a request on the
 * shared manager, wait for its session to end and then compare what FakeService received with what
 * the delegate was told. Each upload is expected to end in one single call, a success or a
 * failure.
 */
#include "FakeService.h"

#include "Networking/TRSessionManager.h"
#include "Networking/TRURLUploadRequest.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Its methods are called on the manager's operation queue, so they take the lock. The tests read
// the fields without it, but only after run() has seen the session end.
class UploadDelegate final : public Object, public TRURLUploadRequestDelegate {
public:
    void trUploadRequestSucceedUploadImage(TRURLUploadRequest&, const Value& imageURL) override
    {
        std::lock_guard guard(lock);
        calls.push_back("succeed");
        image = imageURL;
    }
    void trUploadRequestFailedWithError(TRURLUploadRequest&, const std::optional<Error>& failure) override
    {
        std::lock_guard guard(lock);
        calls.push_back("failed");
        error = failure;
    }
    std::mutex lock;
    std::vector<std::string> calls;
    Value image;
    // Stays empty both when no failure came and when one came without an error, so the tests look
    // at `calls` first.
    std::optional<Error> error;
};

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeService::shared().reset();
        TRSessionManager::defaultManager()->setSessionID("sess-1");
        path = ::testing::TempDir() + "/upload-test.jpg";
        // 0xFF 0xD8 are the bytes every JPEG starts with; the rest is plain text. The unnamed
        // stream closes at the end of this statement, so the file is complete before a test reads
        // it.
        std::ofstream(path, std::ios::binary) << "\xff\xd8jpegbytes";
    }
    void run(const std::shared_ptr<TRURLUploadRequest>& request)
    {
        request->setDelegate(delegate);
        TRSessionManager::defaultManager()->addURLRequest(request);
        ASSERT_TRUE(pumpUntil([&] { return !request->session()->delegate(); }));
    }
    std::string path;
    std::shared_ptr<UploadDelegate> delegate = std::make_shared<UploadDelegate>();
};

TEST(TRURLUploadRequestBody, MultipartLayout)
{
    // The layout puts two dashes before the given boundary, so "----b" shows up with six, and the
    // closing line adds two more at its end. The file name is the given stamp plus ".jpg".
    auto body = TRURLUploadRequest::multipartBody("----b", "20240102030405006", Data::fromString("JPG"));
    EXPECT_EQ(body.toString(),
        "\r\n------b\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"20240102030405006.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n"
        "JPG"
        "\r\n------b--\r\n");
}

// A success reply's body counts as the picture's address only when it is one.
TEST(TRURLUploadRequestBody, OnlyAnAbsoluteWebAddressIsAPictureAddress)
{
    struct Case {
        Value body;
        bool address;
    };
    const Case cases[] = {
        { Value("http://127.0.0.1:8080/app/files/upload-1.jpg"), true },
        { Value("HTTPS://pictures.example.org/a.jpg"), true },
        { Value("ok"), false },
        { Value(""), false },
        { Value("/app/files/upload-1.jpg"), false },
        { Value("ftp://pictures.example.org/a.jpg"), false },
        { Value("http://"), false },
        { Value("http://host/a b.jpg"), false },
        { Value(7), false },
        { Value::null(), false },
        { Value::makeDictionary({ { "url", "http://host/a.jpg" } }), false },
    };
    for (const auto& c : cases) {
        auto address = TRURLUploadRequest::pictureAddress(c.body);
        EXPECT_EQ(address.has_value(), c.address) << c.body.description();
        if (address) {
            // The address is handed out as it came, so the capitals in "HTTPS" stay.
            EXPECT_EQ(*address, c.body.stringValue());
        }
    }
}

TEST(TRURLUploadRequestBody, BoundaryUsesOnlyASafeSessionID)
{
    EXPECT_EQ(TRURLUploadRequest::boundaryForSessionID("abc_DEF-123"), "----abc_DEF-123");
    // Refused are a missing ID, an empty one, one with a space or a quote, and one that is too
    // long: 67 letters plus the four dashes make 71 characters, one more than MIME allows in a
    // boundary.
    for (std::optional<std::string> unsafe :
        { std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("a b"),
            std::optional<std::string>("a\"b"), std::optional<std::string>(std::string(67, 'a')) }) {
        auto boundary = TRURLUploadRequest::boundaryForSessionID(unsafe);
        // The replacement has a fixed length of 28 and holds only dashes and hex digits, so
        // nothing like the space or the quote gets into the header.
        ASSERT_EQ(boundary.size(), 28u);
        EXPECT_EQ(boundary.find_first_not_of("-0123456789abcdef"), std::string::npos) << boundary;
    }
}

TEST_F(UploadTest, SucceedsWithTheStoredPicturesURL)
{
    // The inner quotes belong to the body, which makes it a JSON text holding the address.
    FakeService::shared().replyBody("/app/upload", R"("http://h/uploads/1.jpg")");
    run(TRURLUploadRequest::makeWithFilePath(path));
    EXPECT_EQ(delegate->calls, std::vector<std::string> { "succeed" });
    EXPECT_EQ(delegate->image, Value("http://h/uploads/1.jpg"));
    auto wire = FakeService::shared().requests("/app/upload");
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].header("Cookie"), "u=sess-1");
    // The boundary in the header comes from the session ID set in SetUp, four dashes and then
    // "sess-1".
    EXPECT_EQ(wire[0].header("Content-Type"), "multipart/form-data; boundary=----sess-1");
    ASSERT_EQ(wire[0].files.count("file"), 1u);
    EXPECT_EQ(wire[0].files["file"].second, "\xff\xd8jpegbytes");
    EXPECT_EQ(wire[0].files["file"].first.size(), 21u); // yyyyMMddHHmmssSSS.jpg
    // The stamp fills indexes 0 to 16, so the extension begins at 17.
    EXPECT_EQ(wire[0].files["file"].first.substr(17), ".jpg");
}

TEST_F(UploadTest, FailuresOfEveryKind)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<long> code;
        std::optional<std::string> message;
    };
    // A refusal keeps the service's code and message, and a reply that is no envelope gives code 0
    // without a message. A bad status wins over the good envelope inside it and brings no error at
    // all.
    std::vector<Case> cases {
        { "service refusal", { 200, R"({"code":413,"msg":"太大"})" }, 413, "太大" },
        { "not an object", { 200, R"("just text")" }, 0, {} },
        { "not JSON", { 200, "<html>" }, 0, {} },
        { "bad status", { 500, R"({"code":200,"body":"x"})" }, {}, {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate = std::make_shared<UploadDelegate>();
        FakeService::shared().reply("/app/upload", c.reply);
        run(TRURLUploadRequest::makeWithFilePath(path));
        ASSERT_EQ(delegate->calls, std::vector<std::string> { "failed" });
        ASSERT_EQ(delegate->error.has_value(), c.code.has_value());
        if (!c.code)
            continue;
        EXPECT_EQ(delegate->error->domain, "TRURLDataRequestErrorDomain");
        EXPECT_EQ(delegate->error->code, *c.code);
        // Looking up "message" in an error that has none gives a value equal to Value().
        EXPECT_EQ(delegate->error->userInfo["message"], c.message ? Value(*c.message) : Value());
    }
}

// An unreadable file does not stop the upload: the "file" part goes out with no bytes, and the
// failure the delegate hears of comes from the service's answer of 400.
TEST_F(UploadTest, AMissingFileStillSendsAnEmptyPart)
{
    FakeService::shared().reply("/app/upload", { 200, R"({"code":400,"msg":"empty"})" });
    run(TRURLUploadRequest::makeWithFilePath("/nonexistent/photo.jpg"));
    auto wire = FakeService::shared().requests("/app/upload");
    ASSERT_EQ(wire.size(), 1u);
    ASSERT_EQ(wire[0].files.count("file"), 1u);
    EXPECT_EQ(wire[0].files["file"].second, "");
    EXPECT_EQ(delegate->calls, std::vector<std::string> { "failed" });
}

} // namespace
