/*
 * Checks how requests and responses become property-list records and back, mostly below the level
 * of CLApi and without a peer. AppCommunicateData turns a request into a record and refuses what
 * breaks a limit; AppCommunicate puts the record on a pasteboard under an application identifier
 * and takes it off again. The tests compare whole records, feed in entries of the wrong kind, and
 * follow the two roads chosen by the system version, whose cached answer has to be dropped when
 * the version changes. The remaining tests cover icon choice, URL escaping, query parsing and the
 * classes that travel through the keyed archiver.
 */
#include "Libraries/Changliao/AppCommunicate.h"
#include "Libraries/Changliao/AppCommunicateData.h"
#include "Libraries/Changliao/AppRegisterInfo.h"
#include "Libraries/Changliao/AppSettingItem.h"
#include "Libraries/Changliao/CLApiRegister.h"
#include "Libraries/Changliao/NSString+URLArgumentsAdditions.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Tests/Libraries/Changliao/ChangliaoFixture.h"
#include "Tests/Platform/Foundation/ValuePrinter.h"

namespace {

// Repeats a whole unit, which may be several bytes long. An emoji repeated 256 times is 1024 bytes
// but 512 UTF-16 units, the difference the limit tests depend on.
std::string repeated(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// A small image's encoding padded with trailing bytes to exactly `size` bytes (decoders stop at
// the image's end, so it still decodes).
Data thumbnailOfSize(size_t size)
{
    // The context opened here is the current one until it is ended below, so the image has to be
    // taken from it before that.
    UIGraphicsBeginImageContext(CGSizeMake(8, 8));
    UIColor::redColor()->setFill();
    UIRectFill(CGRectMake(0, 0, 8, 8));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    Data png = *UIImagePNGRepresentation(image);
    png.vector().resize(size, 0);
    return png;
}

// Gives a request that is valid as long as the object is: it has a title and keeps the defaults
// for bText and scene. The object is passed on as it is, null included, so that its refusal can be
// tested.
std::shared_ptr<SendMessageToCLReq> mediaRequest(std::shared_ptr<Object> object)
{
    auto message = CLMediaMessage::message();
    message->setTitle("标题");
    message->setMediaObject(std::move(object));
    auto req = SendMessageToCLReq::make();
    req->setMessage(message);
    return req;
}

// A page with only its URL set, the smallest object in these tests that can be sent.
std::shared_ptr<CLWebpageObject> page(const std::string& url)
{
    auto object = CLWebpageObject::object();
    object->setWebpageUrl(url);
    return object;
}

} // namespace

// A suite of its own with nothing added; setup and cleanup are those of the base fixture.
class ChangliaoRecord : public ChangliaoTest { };

TEST_F(ChangliaoRecord, ANewRequestIsAMediaMessageToAChat)
{
    auto req = SendMessageToCLReq::make();
    EXPECT_FALSE(req->bText());
    EXPECT_EQ(req->scene(), 0);
    // The helper's request is used only for its message, so bText and scene in req are still the
    // defaults the record must show.
    req->setMessage(mediaRequest(page("http://x/1"))->message());
    auto record = AppCommunicateData::make();
    ASSERT_TRUE(record->ReqToData(req));
    EXPECT_EQ(record->command(), 1010u);
    // Numbers are written as text, and the whole dictionary is compared, so an unexpected key
    // would fail as well.
    EXPECT_EQ(record->propertList(), Value::makeDictionary({ { "command", "1010" }, { "returnFromApp", "0" },
                                          { "result", "1" }, { "sdkver", "1.4.2.1" }, { "title", "标题" },
                                          { "objectType", "5" }, { "mediaUrl", "http://x/1" }, { "scene", "0" } }));
}

// Tries each limit at its last accepted value and one above. Text with characters of several bytes
// or two units shows which measure is used.
TEST_F(ChangliaoRecord, LimitsCountUTF16UnitsAndBytes)
{
    const std::string emoji = "😀"; // two UTF-16 units
    struct Case {
        const char* what;
        // Gives one part of the message a size of exactly n. Odd sizes are made with a single
        // letter: for a title of 513, 256 emoji count as 512 and one "a" is added.
        std::function<void(CLMediaMessage&, size_t)> set;
        // The largest size that is accepted, in UTF-16 units for text and in bytes for data. The
        // title of 512 units is 1024 bytes long, so counting bytes would wrongly refuse it.
        size_t limit;
    } cases[] = {
        { "title", [&](CLMediaMessage& m, size_t n) { m.setTitle(repeated(emoji, n / 2) + repeated("a", n % 2)); }, 512 },
        { "description", [&](CLMediaMessage& m, size_t n) { m.setDescription(repeated("说", n)); }, 1024 },
        { "tag", [&](CLMediaMessage& m, size_t n) { m.setMediaTagName(repeated(emoji, n / 2) + repeated("t", n % 2)); }, 64 },
        { "page URL", [&](CLMediaMessage& m, size_t n) { m.setMediaObject(page(repeated("u", n))); }, 10240 },
        { "music low-band data URL",
            [&](CLMediaMessage& m, size_t n) {
                // The plain URL is kept short, so only the low-band data address can reach the
                // limit.
                auto music = CLMusicObject::object();
                music->setMusicUrl("m");
                music->setMusicLowBandDataUrl(repeated("u", n));
                m.setMediaObject(music);
            },
            10240 },
        { "extension info",
            [&](CLMediaMessage& m, size_t n) {
                auto extend = CLAppExtendObject::object();
                extend->setExtInfo(repeated(emoji, n / 2) + repeated("e", n % 2));
                m.setMediaObject(extend);
            },
            2048 },
        { "file extension",
            [&](CLMediaMessage& m, size_t n) {
                // The file has data, so a refusal can only be due to the length of its extension.
                auto file = CLFileObject::object();
                file->setFileData(Data::fromString("f"));
                file->setFileExtension(repeated("x", n));
                m.setMediaObject(file);
            },
            64 },
        { "emoticon bytes",
            [&](CLMediaMessage& m, size_t n) {
                auto emoticon = CLEmoticonObject::object();
                emoticon->setEmoticonData(Data(std::vector<uint8_t>(n, 1)));
                m.setMediaObject(emoticon);
            },
            10485760 },
        { "thumbnail bytes", [&](CLMediaMessage& m, size_t n) { m.setThumbData(thumbnailOfSize(n)); }, 32768 },
    };
    for (const auto& c : cases) {
        for (size_t n : { c.limit, c.limit + 1 }) {
            // Starts again from a valid request for each size. The setter then changes one part,
            // and a refusal points to that part alone.
            auto req = mediaRequest(page("http://x"));
            c.set(*req->message(), n);
            auto record = AppCommunicateData::make();
            // True is expected at the limit and false one above it, for example 512 and 513 for
            // the title.
            EXPECT_EQ(record->ReqToData(req), n == c.limit) << c.what << " of " << n;
        }
    }

    auto undecodable = mediaRequest(page("http://x"));
    // These 12 bytes are far below the size limit, so the refusal shows that a thumbnail must also
    // decode as an image.
    undecodable->message()->setThumbData(Data::fromString("not an image"));
    EXPECT_FALSE(AppCommunicateData::make()->ReqToData(undecodable));

    auto text = SendMessageToCLReq::make();
    // With bText on, the request is judged by its text and needs no media message.
    text->setBText(true);
    // Absent and empty text are refused. 10240 characters of one unit each are just accepted; 5120
    // emoji make 10240 units too, and the added "x" brings them to 10241, which is refused.
    for (auto [value, accepted] : std::initializer_list<std::pair<std::optional<std::string>, bool>> {
             { std::nullopt, false }, { "", false }, { repeated("字", 10240), true }, { repeated(emoji, 5120) + "x", false } }) {
        text->setText(value);
        EXPECT_EQ(AppCommunicateData::make()->ReqToData(text), accepted) << (value ? utf16Length(*value) : 0);
    }
}

TEST_F(ChangliaoRecord, AnObjectWithoutURLDataOrInfoCannotBeSent)
{
    // The page object is there but has no URL, and the object alone is not enough.
    EXPECT_FALSE(AppCommunicateData::make()->ReqToData(mediaRequest(CLWebpageObject::object())));
    EXPECT_FALSE(AppCommunicateData::make()->ReqToData(mediaRequest(CLMediaMessage::message())))
        << "a media message is no media object";
    EXPECT_FALSE(AppCommunicateData::make()->ReqToData(mediaRequest(nullptr)));
}

TEST_F(ChangliaoRecord, SetThumbImageWithNilKeepsTheThumbnail)
{
    auto message = CLMediaMessage::message();
    message->setThumbData(Data::fromString("kept"));
    // Passing null is not a way to clear the thumbnail; the bytes set before must still be there.
    message->setThumbImage(nullptr);
    EXPECT_EQ(message->thumbData(), Data::fromString("kept"));
    message->setThumbImage(UIImage::imageWithData(thumbnailOfSize(100)));
    ASSERT_TRUE(message->thumbData().has_value());
    // 0xFF is the first byte of a JPEG stream. The image came from PNG data, which starts
    // differently, so the thumbnail was encoded anew and not copied.
    EXPECT_EQ(message->thumbData()->bytes()[0], 0xFF) << "a JPEG encoding";
    EXPECT_EQ(message->description(), "") << "the description replaces the object's";
    // The stored text is still absent here, although description() above reads as empty. Use
    // descriptionText() to tell unset from empty.
    EXPECT_FALSE(message->descriptionText().has_value());
}

// Every media object, sent and collected on both roads, comes back as it went.
TEST_F(ChangliaoRecord, AllSevenMediaObjectsRoundTripOnBothRoads)
{
    const Data bytes = Data::fromString("bytes\0inside");
    auto image = CLImageObject::object();
    image->setImageUrl("http://i");
    image->setImageData(bytes);
    auto music = CLMusicObject::object();
    music->setMusicUrl("m1");
    music->setMusicLowBandUrl("m2");
    music->setMusicDataUrl("m3");
    music->setMusicLowBandDataUrl("m4");
    auto video = CLVideoObject::object();
    video->setVideoUrl("v1");
    video->setVideoLowBandUrl("v2");
    auto file = CLFileObject::object();
    file->setFileExtension("pdf");
    file->setFileData(bytes);
    auto extend = CLAppExtendObject::object();
    extend->setUrl("a://x");
    extend->setExtInfo("信息");
    extend->setFileData(bytes);
    auto emoticon = CLEmoticonObject::object();
    emoticon->setEmoticonData(bytes);
    // One object of each kind. They go through the same steps below, so a field lost by one kind
    // shows in that kind's pass.
    std::vector<std::shared_ptr<Object>> objects { image, music, video, page("http://p"), file, extend, emoticon };

    for (const char* system : { "7.0", "6.1.3" }) {
        // Picks the road for all seven objects: the general board for 7.0, the named boards for
        // 6.1.3.
        setSystem(system);
        for (const auto& object : objects) {
            auto req = mediaRequest(object);
            req->message()->setDescription("描述");
            req->message()->setMediaTagName("tag");
            req->message()->setThumbData(thumbnailOfSize(64));
            auto sent = AppCommunicateData::make();
            ASSERT_TRUE(sent->ReqToData(req));
            ASSERT_TRUE(AppCommunicate::setAppCommunicateDataForAppID(sent, kTestAppID)) << system;
            // Looks the record up under the identifier it was stored with, and empties the board
            // while doing so.
            auto received = AppCommunicate::appCommunicateDataForAppID(kTestAppID);
            ASSERT_NE(received, nullptr) << system << " " << object->className();
            auto message = received->mediaMessage();
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->title(), "标题");
            EXPECT_EQ(message->descriptionText(), "描述");
            EXPECT_EQ(message->mediaTagName(), "tag");
            EXPECT_EQ(message->thumbData(), req->message()->thumbData());
            ASSERT_NE(message->mediaObject(), nullptr);
            EXPECT_EQ(message->mediaObject()->className(), object->className());
            // The same object again gives the same record: nothing was lost on the way.
            auto again = AppCommunicateData::make();
            auto resent = SendMessageToCLReq::make();
            // Only the message is carried over. The scene is 0 in both requests by default, so the
            // two records can be compared in full.
            resent->setMessage(message);
            ASSERT_TRUE(again->ReqToData(resent)) << object->className();
            // Comparing the records covers the fields of all seven kinds at once, with no separate
            // check for each class.
            EXPECT_EQ(again->propertList(), sent->propertList()) << system << " " << object->className();
            EXPECT_EQ(again->fileData(), sent->fileData());
            EXPECT_EQ(AppCommunicate::appCommunicateDataForAppID(kTestAppID), nullptr) << "collecting emptied it";
        }
    }
}

TEST_F(ChangliaoRecord, DecodersRefuseWhatTheyCannotRead)
{
    // Builds a record straight from a dictionary, as if it had been received, with none of the
    // checks made when sending.
    auto record = [](Value dictionary) { return AppCommunicateData::makeWithPropertList(dictionary); };
    auto page = record(Value::makeDictionary({ { "command", "1010" }, { "objectType", "5" }, { "mediaUrl", "http://p" } }));
    ASSERT_NE(page->mediaMessage(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CLWebpageObject>(page->mediaMessage()->mediaObject()), nullptr);
    // The message can be read, but it does not become a request for the application.
    EXPECT_EQ(page->DataToReq(), nullptr) << "only an application-extension message is shown";

    auto noCommand = record(Value::makeDictionary({ { "objectType", "5" }, { "result", "3" } }));
    EXPECT_EQ(noCommand->command(), 0u);
    // Without a command nothing is kept, not even the result that was given, and each of the
    // decoders below answers null.
    EXPECT_TRUE(noCommand->propertList().isMissing());
    EXPECT_EQ(noCommand->DataToReq(), nullptr);
    EXPECT_EQ(noCommand->DataToResp(), nullptr);
    EXPECT_EQ(noCommand->mediaMessage(), nullptr);

    auto noResult = record(Value::makeDictionary({ { "command", "2020" } }));
    ASSERT_NE(noResult->DataToResp(), nullptr);
    // An absent result reads as 0 once there is a command. It is not the 1 that a new request
    // writes.
    EXPECT_EQ(noResult->DataToResp()->errCode(), 0);
    EXPECT_TRUE(noResult->returnFromApp()) << "an absent returnFromApp reads YES";

    // Type 9 belongs to no media object, so the message is refused although it has a URL.
    auto unknownType = record(Value::makeDictionary({ { "command", "1010" }, { "objectType", "9" }, { "mediaUrl", "u" } }));
    EXPECT_EQ(unknownType->mediaMessage(), nullptr);
    // One over the 10240 units allowed when sending; the limit is checked again when reading.
    EXPECT_EQ(record(Value::makeDictionary({ { "command", "1020" }, { "title", repeated("t", 10241) } }))->textMessage(),
        std::nullopt);
    EXPECT_EQ(record(Value::makeDictionary({ { "command", "1020" }, { "title", "hi" } }))->textMessage(), "hi");
    // The scope is required for an authorization and the state is not: this record has only a
    // state and is refused, the next has only a scope and is accepted.
    EXPECT_EQ(record(Value::makeDictionary({ { "command", "1030" }, { "state", "s" } }))->authRequest(), nullptr);
    auto auth = record(Value::makeDictionary({ { "command", "1030" }, { "scope", "user" } }))->authRequest();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->scope, "user");
    EXPECT_EQ(auth->state, std::nullopt);

    // A title alone does not make an internal message.
    auto internal = record(Value::makeDictionary({ { "command", "1010" }, { "objectType", "7" }, { "title", "t" } }));
    EXPECT_EQ(internal->mediaInternalMessage(), nullptr) << "no URL, data or info";
    // Any content will do: extInfo by itself is enough here, with no URL and no data.
    auto withInfo = record(Value::makeDictionary({ { "command", "1010" }, { "objectType", "7" }, { "extInfo", "i" } }));
    ASSERT_NE(withInfo->mediaInternalMessage(), nullptr);
    EXPECT_EQ(withInfo->mediaInternalMessage()->objectType, 7u);
}

TEST_F(ChangliaoRecord, AShowMessageRequestWritesOnlyTheCommonFields)
{
    auto record = AppCommunicateData::make();
    auto req = ShowMessageFromCLReq::make();
    req->setMessage(CLMediaMessage::message());
    // An empty message is accepted for this kind of request, because its content is not checked or
    // written. Only the command and the common fields appear in the record.
    ASSERT_TRUE(record->ReqToData(req));
    EXPECT_EQ(record->propertList(), Value::makeDictionary({ { "command", "1010" }, { "returnFromApp", "0" },
                                          { "result", "1" }, { "sdkver", "1.4.2.1" } }));
    auto responses = AppCommunicateData::make();
    EXPECT_TRUE(responses->RespToData(ShowMessageFromCLResp::make()));
    EXPECT_EQ(responses->command(), 1070u);
    // Refused because this kind of response has to bring a message, unlike the one above, which
    // succeeds with nothing set.
    EXPECT_FALSE(AppCommunicateData::make()->RespToData(GetMessageFromCLResp::make())) << "no message to answer with";
}

// Entries come from another process: wrong kinds count as absent, integers read as the platform
// reads them, and nothing throws.
TEST_F(ChangliaoRecord, ReceivedEntriesAreTypeTested)
{
    // An entry as another process might leave it, with the values the accessors must then give.
    struct Case {
        const char* what;
        Value entry;
        // 0 when no usable command was found. Text is read up to its first non-digit, so "
        // 2020abc" gives 2020.
        uint32_t command;
        // Without a usable command this keeps its starting value of 1. With one, an absent or
        // unusable result reads as 0, and text beyond 32 bits is clamped: "99999999999" gives
        // INT32_MAX.
        int32_t result;
        // Read only when it is text: "0" gives false, but the number 0 counts as absent and so
        // gives true. Without a command it stays false.
        bool returnFromApp;
        // Kept only if it is text; the number 5 is treated as absent.
        std::optional<std::string> account;
    } cases[] = {
        { "numbers as numbers", Value::makeDictionary({ { "command", 2020 }, { "result", -2 } }), 2020, -2, true, {} },
        { "leading integer of text", Value::makeDictionary({ { "command", " 2020abc" }, { "result", "-7x" } }), 2020, -7, true, {} },
        { "huge text clamps", Value::makeDictionary({ { "command", "2020" }, { "result", "99999999999" } }), 2020, INT32_MAX, true, {} },
        { "data command is absent", Value::makeDictionary({ { "command", Data::fromString("2020") } }), 0, 1, false, {} },
        { "wrong kinds elsewhere",
            Value::makeDictionary({ { "command", "2040" }, { "result", Value::makeArray() }, { "returnFromApp", 0 },
                { "account", 5 } }),
            2040, 0, true, {} },
        { "text account and returnFromApp", Value::makeDictionary({ { "command", "2040" }, { "returnFromApp", "0" }, { "account", "acc" } }),
            2040, 0, false, "acc" },
        { "not a dictionary", Value("2020"), 0, 1, false, {} },
    };
    for (const auto& c : cases) {
        auto record = AppCommunicateData::makeWithPropertList(c.entry);
        EXPECT_EQ(record->command(), c.command) << c.what;
        EXPECT_EQ(record->result(), c.result) << c.what;
        EXPECT_EQ(record->returnFromApp(), c.returnFromApp) << c.what;
        EXPECT_EQ(record->conversationAccount(), c.account) << c.what;
    }
    auto wrongKinds = AppCommunicateData::makeWithPropertList(Value::makeDictionary({ { "command", "1010" },
        { "objectType", 7.9 }, { "title", 3 }, { "thumbData", "text" }, { "extInfo", Data::fromString("d") },
        { "mediaUrl", "u" } }));
    // The wrong kinds are dropped one by one and the message survives, because its type can be
    // read and the URL gives the object its content.
    auto message = wrongKinds->mediaMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title(), std::nullopt);
    EXPECT_EQ(message->thumbData(), std::nullopt);
    auto extend = std::dynamic_pointer_cast<CLAppExtendObject>(message->mediaObject());
    ASSERT_NE(extend, nullptr) << "7.9 reads as 7";
    EXPECT_EQ(extend->extInfo(), std::nullopt);
    EXPECT_EQ(extend->url(), "u");
}

// Checks the version test, its cache and the board actually written, for versions on both sides of
// 7.
TEST_F(ChangliaoRecord, TheSystemVersionPicksTheRoad)
{
    struct Case {
        const char* version;
        // True if the record must go to the general board, false for the named one. "10.3" shows
        // that versions are compared as numbers: as text it would sort before "7.0".
        bool general;
    } cases[] = { { "7.0", true }, { "6.1.3", false }, { "10.3", true }, { "6.9", false } };
    for (const auto& c : cases) {
        setSystem(c.version);
        EXPECT_EQ(ChangliaoApiUtil::isiOS7plus(), c.general) << c.version;
        // Moves the version to the other side of 7 without dropping the cache, so the answer must
        // stay as it was.
        UIDevice::currentDevice()->setSystemVersion(c.general ? "1.0" : "9.0");
        EXPECT_EQ(ChangliaoApiUtil::isiOS7plus(), c.general) << "cached for the process";
        auto sent = AppCommunicateData::make();
        ASSERT_TRUE(sent->ReqToData(LaunchFromCLReq::make()));
        // Replaces whatever an earlier case left on the general board, which could otherwise pass
        // for this case's record.
        UIPasteboard::generalPasteboard()->setString("");
        ASSERT_TRUE(AppCommunicate::setAppCommunicateDataForAppID(sent, kTestAppID));
        auto general = UIPasteboard::generalPasteboard()->dataForPasteboardType("content");
        EXPECT_EQ(general.has_value(), c.general) << c.version;
        // Asks for an existing board only, so that the check does not create it.
        auto named = UIPasteboard::pasteboardWithName("changliao_data", false);
        EXPECT_EQ(named != nullptr, !c.general) << c.version;
        if (named) {
            EXPECT_TRUE(named->isPersistent());
            // The board would outlast this case, and the check for "10.3" would then find the one
            // made for "6.1.3".
            UIPasteboard::removePasteboardWithName("changliao_data");
        }
    }
}

TEST_F(ChangliaoRecord, BeforeSevenFileDataTravelsBesideTheRecord)
{
    setSystem("6.1.3");
    auto file = CLFileObject::object();
    file->setFileData(Data::fromString("file"));
    file->setFileExtension("txt");
    auto withFile = AppCommunicateData::make();
    ASSERT_TRUE(withFile->ReqToData(mediaRequest(file)));
    // The bytes are kept out of the property list; before system 7 they go to a board of their
    // own.
    EXPECT_FALSE(withFile->propertList().find("fileData"));
    // Stored under another identifier so that the last check can show what collecting does to it.
    ASSERT_TRUE(AppCommunicate::setAppCommunicateDataForAppID(withFile, "other"));
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_file", false)->dataForPasteboardType("content"),
        Data::fromString("file"));

    auto webPage = AppCommunicateData::make();
    ASSERT_TRUE(webPage->ReqToData(mediaRequest(page("http://p"))));
    EXPECT_EQ(webPage->fileData(), std::nullopt);
    ASSERT_TRUE(AppCommunicate::setAppCommunicateDataForAppID(webPage, kTestAppID));
    // There is one file board for all identifiers. A record without a file must overwrite it, or
    // the page's receiver would get the bytes left for "other".
    EXPECT_EQ(UIPasteboard::pasteboardWithName("changliao_file", false)->dataForPasteboardType("content"), Data())
        << "empty data, not the old file";

    // Collecting one identifier's record empties the pending records of every other identifier.
    ASSERT_NE(AppCommunicate::appCommunicateDataForAppID(kTestAppID), nullptr);
    EXPECT_EQ(AppCommunicate::appCommunicateDataForAppID("other"), nullptr);
}

TEST_F(ChangliaoRecord, TheIconIsChosenByScreen)
{
    // Builds the part of the bundle's information that lists icons; a name can be of any kind, so
    // the test can slip in a number.
    auto list = [](std::initializer_list<Value> names) { return Value::makeDictionary({ { "CFBundleIconFiles", Value::makeArray(names) } }); };
    struct Case {
        const char* what;
        Value info;
        // Passed in directly, so the choice can be tested without touching the screen or its
        // cached scale.
        bool twoX;
        std::string expected;
    } cases[] = {
        { "2x name on 2x", list({ "Icon.png", "Icon@2x.png" }), true, "Icon@2x.png" },
        { "plain name on 1x", list({ "Icon@2x.png", "Icon.png" }), false, "Icon.png" },
        { "no 2x name: the last", list({ "a.png", "b.png" }), true, "b.png" },
        { "only 2x names on 1x: the last", list({ "a@2x.png", "b@2x.png" }), false, "b@2x.png" },
        { "empty list", list({}), true, "Icon@2x.png" },
        { "non-text names skipped", list({ 3, "c.png" }), false, "c.png" },
        { "single file", Value::makeDictionary({ { "CFBundleIconFile", "one.png" } }), true, "one.png" },
        { "nothing at 1x", Value::makeDictionary(), false, "Icon.png" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLApiRegister::iconFileName(c.info, c.twoX), c.expected) << c.what;

    UIScreen::mainScreen()->setScale(1);
    // Makes the next call read the scale just set, even if an earlier one was already cached.
    ChangliaoApiUtil::resetCachesForTesting();
    EXPECT_FALSE(ChangliaoApiUtil::is2xScreen());
    UIScreen::mainScreen()->setScale(2);
    EXPECT_FALSE(ChangliaoApiUtil::is2xScreen()) << "cached";
}

TEST_F(ChangliaoRecord, URLArgumentEscaping)
{
    // The strict form escapes the reserved characters, so the result can stand as one argument.
    // "~" and letters stay, and characters outside ASCII go out as their UTF-8 bytes: "中" becomes
    // %E4%B8%AD.
    EXPECT_EQ(cl_stringByEscapingForURLArgument("a b&c=d/e?f#g+h%i!j*k'l(m)n;o:p@q$r,s[t]u~中"),
        "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25i%21j%2Ak%27l%28m%29n%3Bo%3Ap%40q%24r%2Cs%5Bt%5Du~%E4%B8%AD");
    // The lenient form leaves separators such as "&", "=" and "/" alone, and "%" too. Only the
    // space, "#", the quotation mark and characters outside ASCII are escaped here.
    EXPECT_EQ(cl_stringByEscapingForURLArgumentOnly("a b&c=d/e?f#g+h%i!j*k'l(m)n;o:p@q$r,s\"中"),
        "a%20b&c=d/e?f%23g+h%i!j*k'l(m)n;o:p@q$r,s%22%E4%B8%AD");
    // A plus sign reads as a space, just as %20 does, so a literal plus has to arrive as %2B.
    EXPECT_EQ(cl_stringByUnescapingFromURLArgument("a+b%20c%E4%B8%AD"), "a b c中");
    EXPECT_EQ(cl_stringByUnescapingFromURLArgument("100%"), std::nullopt) << "a malformed escape is nil";
    // Sequences of a backslash, "x" and two digits are read like percent escapes, and "+" and
    // "%21" are decoded in the same pass. A backslash on its own stays as it is.
    EXPECT_EQ(cl_stringByEncodeByJsonAndUrlEncode("\\xE4\\XB8\\xAD+x%21"), "中 x!");
    EXPECT_EQ(cl_stringByEncodeByJsonAndUrlEncode("\\"), "\\");
}

TEST_F(ChangliaoRecord, QueryParametersKeepEverythingAfterTheFirstEquals)
{
    struct Case {
        std::string query;
        // A piece with no equals sign gets an empty value, and one that starts with it gets an
        // empty name. The empty piece between two "&" is skipped, and for a repeated name the last
        // value wins.
        std::map<std::string, std::string> expected;
    } cases[] = {
        { "a=1&b=2", { { "a", "1" }, { "b", "2" } } },
        { "token=YWJj==&x=a=b", { { "token", "YWJj==" }, { "x", "a=b" } } },
        { "open&&=v&k=", { { "open", "" }, { "", "v" }, { "k", "" } } },
        { "", {} },
        { "a=1&a=2", { { "a", "2" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLApi::parseURLParams(c.query), c.expected) << c.query;
}

// Archives both classes, looks at the stored form of the first, and reads them back. Numbers above
// the signed 32-bit range are used to catch a lost top bit.
TEST_F(ChangliaoRecord, DescriptionClassesTravelThroughTheArchiver)
{
    auto info = AppRegisterInfo::make();
    info->appAddedByUser = true;
    info->appID = kTestAppID;
    info->appName = "Tarvo";
    info->appDescription = "描述";
    info->needUpdateWatermark = true;
    info->appInfoVer = 7;
    // Larger than INT32_MAX, which is 2147483647, so it survives only if its upper half is kept.
    info->lastUpdateIconTime = 4000000000u;
    info->appInfoFlag = 0xFFFFFFFFu;
    info->appUpdateVersion = 3;
    info->isNewApp = true;
    EXPECT_EQ(info->description(), "{ name:Tarvo appid:" + kTestAppID + "}");
    auto data = NSKeyedArchiver::archivedDataWithRootObject(info);
    ASSERT_TRUE(data.ok());
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    // In a keyed archive the first entry of $objects stands for nil, so the root object is found
    // at index 1.
    const Value& record = (*plist)["$objects"][1];
    EXPECT_EQ(record["added"], Value(true));
    // The key in the archive is spelled with a capital M, unlike the field. Renaming it to match
    // would stop existing archives from being read.
    EXPECT_EQ(record["needUpdateWaterMark"], Value(true));
    // 0xFFFFFFFF has all 32 bits set, which is -1 when stored as a signed integer. The check after
    // decoding shows that it returns as the unsigned value.
    EXPECT_EQ(record["appinfoflag"], Value(-1)) << "a 32-bit integer";
    EXPECT_TRUE(record["description"].isDictionary()) << "the description is an object reference";
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("AppRegisterInfo", *data);
    ASSERT_TRUE(decoded.ok());
    auto back = std::dynamic_pointer_cast<AppRegisterInfo>(*decoded);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->appAddedByUser);
    EXPECT_EQ(back->appID, kTestAppID);
    EXPECT_EQ(back->appDescription, "描述");
    // This field was never set, and it must come back as absent and not as empty text.
    EXPECT_EQ(back->appName4EnUs, std::nullopt);
    EXPECT_TRUE(back->needUpdateWatermark);
    EXPECT_EQ(back->appInfoVer, 7u);
    EXPECT_EQ(back->lastUpdateIconTime, 4000000000u);
    EXPECT_EQ(back->appInfoFlag, 0xFFFFFFFFu);
    EXPECT_EQ(back->appUpdateVersion, 3u);
    EXPECT_TRUE(back->isNewApp);
    // Absent fields are printed as "(null)", so a description can be asked of an object with
    // nothing set.
    EXPECT_EQ(AppRegisterInfo::make()->description(), "{ name:(null) appid:(null)}");

    auto item = AppSettingItem::make();
    item->appID = "id";
    item->openID = "open";
    // Sets the highest and the lowest bit: stored as signed this is -2147483647, and both bits
    // must be there after decoding.
    item->flag = 0x80000001u;
    item->appAddedByUser = true;
    auto itemData = NSKeyedArchiver::archivedDataWithRootObject(item);
    ASSERT_TRUE(itemData.ok());
    auto itemBack = std::dynamic_pointer_cast<AppSettingItem>(*NSKeyedUnarchiver::unarchivedObjectOfClass("AppSettingItem", *itemData));
    ASSERT_NE(itemBack, nullptr);
    EXPECT_EQ(itemBack->appID, "id");
    EXPECT_EQ(itemBack->openID, "open");
    EXPECT_EQ(itemBack->flag, 0x80000001u);
    EXPECT_TRUE(itemBack->appAddedByUser);
}
