// The walk's failure roads, in-process against the launched app: each ends within its bound with
// the failure line, the failure's picture, the index and status 1.
#include "../Shell/App/AppFixture.h"

#include "App/Walk/Walk.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Initialised before main, so the environment is registered before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const stopTheStandIn = ::testing::AddGlobalTestEnvironment(new StopTheStandIn);

// Runs chosen walk sections against a freshly launched app and keeps the lines and files they
// produce for the test to check.
class WalkFailure : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        standIn().clearFaults();
        _folder = std::filesystem::temp_directory_path() / ("walk-failure-" + std::to_string(::getpid()));
        std::filesystem::remove_all(_folder);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal assertion, so a fault set by a failed test is still
        // cleared.
        standIn().clearFaults();
        std::filesystem::remove_all(_folder);
        AppFixture::TearDown();
    }

    // Returns the walk's status, with its lines collected in _steps and _failures instead of
    // printed. The timeout is in seconds.
    int walk(const std::vector<WalkSection>& sections, double screenTimeout = 10)
    {
        WalkOptions options;
        options.screensDirectory = (_folder / "screens").string();
        options.screenTimeoutSeconds = screenTimeout;
        options.printStep = [this](const std::string& line) { _steps.push_back(line); };
        options.printFailure = [this](const std::string& line) { _failures.push_back(line); };
        Walk walk(driver, standIn(), options);
        EXPECT_NE(launch(), nullptr);
        return runWalk(walk, sections);
    }
    // Empty when no index was written, so searches for expected text in it then fail.
    std::string index()
    {
        std::ifstream in(_folder / "screens/index.html");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path _folder;
    std::vector<std::string> _steps;
    std::vector<std::string> _failures;
};

TEST_F(WalkFailure, AScreenThatNeverComesEndsTheWalkWithTheLineAndThePicture)
{
    // The condition is never true, so only the timeout can end the second section. The angle
    // brackets in its description are there for the escaping checks on the index.
    std::vector<WalkSection> sections { { "first", [](Walk& walk) { walk.step("the first screen", "first"); } },
        { "never", [](Walk& walk) { walk.waitForScreen("the screen <that never comes>", [] { return false; }); } } };
    // One second instead of the default ten keeps the wait short, and the failure line must quote
    // this same limit.
    EXPECT_EQ(walk(sections, 1), 1);
    ASSERT_EQ(_failures.size(), 1u);
    EXPECT_EQ(_failures[0].rfind("walk 2 never: failed: awaited the screen <that never comes> within 1 s; shown: TRLoginViewController "
                                 "[02-failed-never.png]",
                  0),
        0u)
        << _failures[0];
    EXPECT_TRUE(std::filesystem::exists(_folder / "screens/02-failed-never.png"));
    auto html = index();
    EXPECT_NE(html.find("src=\"01-first.png\""), std::string::npos);
    EXPECT_NE(html.find("src=\"02-failed-never.png\""), std::string::npos);
    EXPECT_NE(html.find("&lt;that never comes&gt;"), std::string::npos) << "step lines are escaped";
    EXPECT_EQ(html.find("<that never comes>"), std::string::npos);
    for (auto& line : _steps)
        EXPECT_EQ(line.rfind("done:", 0), std::string::npos) << "a failed walk is not done";
}

TEST_F(WalkFailure, ARefusedSignInEndsTheWalkWithTheLineAndThePicture)
{
    // The sign-in request is answered with code 500, and the walk's own first two sections are
    // enough to reach it.
    DevServerFault refusal;
    refusal.code = 500;
    standIn().setFault("/app/account/applogin", refusal);
    EXPECT_EQ(walk({ walkSections()[0], walkSections()[1] }), 1);
    ASSERT_EQ(_failures.size(), 1u);
    // Steps and pictures are counted separately: the sign-in fails at step 9 but its picture is
    // number 05. Adding a step or a picture before it in the walk shifts these expected numbers.
    EXPECT_EQ(_failures[0].rfind("walk 9 sign-in: failed: awaited a signed-in member (the sign-in screen said \"登录失败\")", 0), 0u)
        << _failures[0];
    EXPECT_NE(_failures[0].find("shown: TRLoginViewController"), std::string::npos) << _failures[0];
    EXPECT_NE(_failures[0].find("[05-failed-sign-in.png]"), std::string::npos) << _failures[0];
    EXPECT_TRUE(std::filesystem::exists(_folder / "screens/05-failed-sign-in.png"));
    EXPECT_NE(index().find("05-failed-sign-in.png"), std::string::npos);
}

} // namespace
