// The window tests' own tools, checked against a tiny SDL program before they judge the app: what the
// X server is sent arrives in a toolkit's hands as the same clicks, wheel turns, keys, committed
// text and pastes, and what the window draws is read back pixel for pixel.
#include "Platform/Graphics/CGImage.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/WindowProgram.h"
#include "Tests/Support/XClipboardOwner.h"
#include "Tests/Support/XDisplayDriver.h"
#include "Tests/Support/XvfbServer.h"
#include "Tests/Window/Probes/WindowProbePicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

std::shared_ptr<CGImage> probePicture(int width, int height, int frame)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto colour = windowProbeColour(x, y, frame);
            uint8_t* pixel = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            pixel[0] = colour[0], pixel[1] = colour[1], pixel[2] = colour[2], pixel[3] = 255;
        }
    return CGImage::makeWithRGBA(size_t(width), size_t(height), rgba.data(), false);
}

TEST(XvfbServer, EachServerHasItsOwnDisplayAndLeavesNothingBehind)
{
    auto first = XvfbServer::start(64, 64);
    auto second = XvfbServer::start(64, 64);
    ASSERT_TRUE(first.ok()) << first.error().description();
    ASSERT_TRUE(second.ok()) << second.error().description();
    int a = first.value()->displayNumber(), b = second.value()->displayNumber();
    pid_t pidA = first.value()->pid(), pidB = second.value()->pid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(exists(XvfbServer::lockPath(a)));
    EXPECT_TRUE(XDisplayDriver::connect(second.value()->displayName()).ok());

    // Ended as a test ends it, and killed outright (the display lost): neither leaves its lock,
    // its socket or its process.
    first.value().reset();
    second.value()->stop(SIGKILL);
    for (int number : { a, b }) {
        EXPECT_FALSE(exists(XvfbServer::lockPath(number))) << number;
        EXPECT_FALSE(exists(XvfbServer::socketPath(number))) << number;
    }
    for (pid_t pid : { pidA, pidB })
        EXPECT_NE(::kill(pid, 0), 0) << "server " << pid << " still there";
    EXPECT_FALSE(XDisplayDriver::connect(":" + std::to_string(b)).ok());
}

// The probe on a server of its own, found by its title.
class ProbeWindow : public ::testing::Test {
protected:
    static constexpr int kWidth = 200, kHeight = 150;

    void SetUp() override
    {
        auto server = XvfbServer::start(640, 480);
        ASSERT_TRUE(server.ok()) << server.error().description();
        _server = std::move(server.value());
        auto probe = WindowProgram::start(
            { WINDOW_PROBE_PATH, std::to_string(kWidth) + "x" + std::to_string(kHeight) },
            _server->displayName());
        ASSERT_TRUE(probe.ok()) << probe.error().description();
        _probe = std::move(probe.value());
        ASSERT_TRUE(_probe->waitForLine("ready", hangGuardSeconds))
            << _probe->output() << _probe->errors().text();
        auto driver = XDisplayDriver::connect(_server->displayName());
        ASSERT_TRUE(driver.ok()) << driver.error().description();
        _x = std::move(driver.value());
        _window = _x->findWindow("Tarvo", hangGuardSeconds);
        ASSERT_NE(_window, 0u);
    }

    // The lines the probe printed from `from` on until (and with) the first one holding `last`.
    std::vector<std::string> linesUntil(const std::string& last, size_t from)
    {
        size_t at = 0;
        EXPECT_TRUE(_probe->waitForLine(last, hangGuardSeconds, from, &at)) << "no \"" << last << "\" in:\n"
                                                                            << _probe->output();
        auto all = _probe->lines();
        at = std::min(at, all.size() - 1);
        return { all.begin() + long(from), all.begin() + long(at) + 1 };
    }

    std::unique_ptr<XvfbServer> _server;
    std::unique_ptr<WindowProgram> _probe;
    std::unique_ptr<XDisplayDriver> _x;
    unsigned long _window { 0 };
};

TEST_F(ProbeWindow, ClicksDragsAndWheelTurnsArriveWhereTheyWereMade)
{
    auto geometry = _x->geometry(_window);
    EXPECT_EQ(geometry.width, kWidth);
    EXPECT_EQ(geometry.height, kHeight);

    size_t from = _probe->lineCount();
    _x->click(_window, 30, 40);
    EXPECT_EQ(linesUntil("up 1", from), (std::vector<std::string> { "down 1 30 40", "up 1 30 40" }));

    from = _probe->lineCount();
    _x->drag(_window, 10, 10, 110, 60, 5, 0);
    EXPECT_EQ(linesUntil("up 1", from),
        (std::vector<std::string> { "down 1 10 10", "move 30 20", "move 50 30", "move 70 40", "move 90 50",
            "move 110 60", "up 1 110 60" }));

    // Towards the person: the content goes up, as the toolkit counts it negative.
    from = _probe->lineCount();
    _x->wheel(_window, 100, 100, 2);
    _x->wheel(_window, 100, 100, -1);
    _x->click(_window, 1, 1, 2); // a mark after the wheel's lines
    EXPECT_EQ(linesUntil("up 2", from),
        (std::vector<std::string> { "wheel 0 -1", "wheel 0 -1", "wheel 0 1", "down 2 1 1", "up 2 1 1" }));
}

TEST_F(ProbeWindow, KeysAndTextArriveOnceEachInOrder)
{
    struct Case {
        std::string key;
        std::vector<std::string> modifiers;
        std::string line;
    };
    const Case keys[]
        = { { "Return", {}, "key Return" }, { "Tab", {}, "key Tab" }, { "Escape", {}, "key Escape" },
              { "BackSpace", {}, "key Backspace" }, { "v", { "Control_L" }, "key ctrl+V" } };
    for (auto& c : keys) {
        SCOPED_TRACE(c.key);
        size_t from = _probe->lineCount();
        ASSERT_TRUE(_x->key(c.key, c.modifiers).ok());
        EXPECT_EQ(linesUntil("key ", from).back(), c.line);
    }

    // Characters on the keyboard, shifted or not, and characters only an input method gives, which
    // arrive as committed text (no composition shown for them), every one once.
    const std::string texts[] = { "Ab1 ?", "张伟，你好", "群聊 Q2 😀" };
    for (auto& text : texts) {
        SCOPED_TRACE(text);
        size_t from = _probe->lineCount();
        ASSERT_TRUE(_x->type(text).ok());
        ASSERT_TRUE(_x->key("Escape").ok());
        std::string typed;
        for (auto& line : linesUntil("key Escape", from)) {
            EXPECT_NE(line.rfind("edit", 0), 0u) << line;
            if (line.rfind("text ", 0) == 0)
                typed += line.substr(5);
        }
        EXPECT_EQ(typed, text);
    }
    EXPECT_FALSE(_x->type(std::string("\xe5\xbc", 2)).ok()) << "a cut-off character is no text to type";

    // A key held down repeats as the server repeats a held key.
    size_t from = _probe->lineCount();
    ASSERT_TRUE(_x->holdKey("a", 1.5).ok());
    ASSERT_TRUE(_x->key("Escape").ok());
    auto held = linesUntil("key Escape", from);
    EXPECT_GE(std::count(held.begin(), held.end(), "text a"), 3);
}

TEST_F(ProbeWindow, PicturesReadBackEqualWhatTheWindowDrew)
{
    auto shown = _x->captureSettled(_window, hangGuardSeconds);
    ASSERT_TRUE(shown);
    EXPECT_EQ(comparePictures(*shown, *probePicture(kWidth, kHeight, 0)), "");
    // A click draws the next frame: the read-back follows it, and a wrong picture is told apart.
    size_t from = _probe->lineCount();
    _x->click(_window, 5, 5);
    ASSERT_TRUE(_probe->waitForLine("frame 1", hangGuardSeconds, from));
    auto expected = probePicture(kWidth, kHeight, 1);
    auto next = _x->captureSettled(_window, hangGuardSeconds,
        [&](const CGImage& picture) { return comparePictures(picture, *expected).empty(); });
    ASSERT_TRUE(next);
    EXPECT_NE(comparePictures(*next, *probePicture(kWidth, kHeight, 0)), "");
    EXPECT_NE(comparePictures(*next, *probePicture(kWidth, kHeight - 1, 1)), "");
}

TEST_F(ProbeWindow, PastesWhatTheClipboardHolds)
{
    std::string large(3 * XClipboardOwner::kPiece + 5, 'x');
    large.replace(0, 6, "剪贴");
    struct Case {
        std::string text;
        XClipboardOwner::Transfer transfer;
        std::string pasted; // the probe's line
    };
    // The toolkit under test takes no incremental transfer: it gets nothing of a large one (the
    // read-back below shows the owner sent all of it), and all of one given whole.
    const Case cases[] = {
        { "复制的文字 copied", XClipboardOwner::Transfer::Incremental, "paste 22 复制的文字 copied" },
        { large, XClipboardOwner::Transfer::Whole, "paste " + std::to_string(large.size()) + " " },
        { large, XClipboardOwner::Transfer::Incremental, "paste 0 " },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        auto owner
            = XClipboardOwner::start(_server->displayName(), XClipboardOwner::text(c.text), c.transfer);
        ASSERT_TRUE(owner.ok()) << owner.error().description();
        size_t from = _probe->lineCount();
        ASSERT_TRUE(_x->key("v", { "Control_L" }).ok());
        EXPECT_EQ(linesUntil("paste", from).back(), c.pasted);
        auto read = _x->readClipboard("UTF8_STRING");
        ASSERT_TRUE(read.ok()) << read.error().description();
        EXPECT_EQ(read.value(), c.text);
        EXPECT_GE(owner.value()->transfersCompleted(), 1);
        EXPECT_FALSE(_x->readClipboard("image/png").ok()) << "a target the owner does not offer";
    }
    EXPECT_FALSE(_x->readClipboard().ok()) << "nobody holds the clipboard once its owner is gone";
}

TEST_F(ProbeWindow, ClosingTheWindowEndsTheProgramAndALostDisplayIsSeen)
{
    _x->close(_window);
    EXPECT_TRUE(_probe->waitForLine("quit", hangGuardSeconds));
    EXPECT_EQ(_probe->wait(hangGuardSeconds), 0);

    // The display going away under a client: the driver's own connection dies too, and the test
    // process goes on.
    _server->stop(SIGKILL);
    EXPECT_FALSE(_x->capture(_window));
    EXPECT_EQ(_x->findWindow("Tarvo", 0), 0u);
}

} // namespace
