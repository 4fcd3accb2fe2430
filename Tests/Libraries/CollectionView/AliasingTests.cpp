// Load-time aliasing onto the UI kit's collection view classes, both ways, on the class registry.
#include "Libraries/CollectionView/CXCollectionViewAliasing.h"
#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/UIKit/UICollectionView.h"

#include <gtest/gtest.h>

namespace {

// The real names, as the initialiser bound them before main.
TEST(AliasingAtLoad, UIKitRowsFollowTheInstanceSizes)
{
    struct Row {
        const char* platform;
        const char* alias;
        const char* engine;
    };
    // The table names no expected outcome, because the right parent depends on the sizes the
    // registry reports when the test runs.
    for (Row row : { Row { "UICollectionView", "CXUICollectionView_", "CXCollectionView" },
             Row { "UICollectionViewCell", "CXUICollectionViewCell_", "CXCollectionViewCell" },
             Row { "UICollectionReusableView", "CXUICollectionReusableView_", "CXCollectionReusableView" },
             Row { "UICollectionViewLayout", "CXUICollectionViewLayout_", "CXCollectionViewLayout" },
             Row { "UICollectionViewFlowLayout", "CXUICollectionViewFlowLayout_",
                 "CXCollectionViewFlowLayout" } }) {
        size_t platform = ClassRegistry::instanceSize(row.platform);
        size_t alias = ClassRegistry::instanceSize(row.alias);
        // Both sizes must be above zero before they are compared: a platform size of 0 would
        // satisfy platform <= alias and make the check below demand the UIKit parent.
        ASSERT_GT(platform, 0u) << row.platform;
        ASSERT_GT(alias, 0u) << row.alias;
        // Equal sizes count as fitting, so the alias moves under the UIKit class when platform <=
        // alias and stays under the engine class only when the UIKit instances are larger.
        EXPECT_EQ(*ClassRegistry::superclassName(row.alias), platform <= alias ? row.platform : row.engine)
            << row.alias;
    }
}

TEST(AliasingAtLoad, AbsentRowsGetTheUIKitNameAboveTheAlias)
{
    // Here the chain runs the other way: the UIKit name is the subclass and the alias is its
    // parent.
    EXPECT_EQ(ClassRegistry::superclassName("UICollectionViewLayoutAttributes"),
        "CXUICollectionViewLayoutAttributes_");
    EXPECT_EQ(ClassRegistry::superclassName("UICollectionViewController"), "CXUICollectionViewController_");
    // Making an object by the UIKit name has to yield the engine's type, which the cast proves; a
    // class with the right parent but no usable factory would fail here.
    EXPECT_TRUE(std::dynamic_pointer_cast<CXCollectionViewLayoutAttributes>(
        ClassRegistry::make("UICollectionViewLayoutAttributes")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CXCollectionViewController>(
        ClassRegistry::make("UICollectionViewController")));
}

TEST(AliasingAtLoad, PublicAliasesExistAndTheEngineKeepsItsOwnParents)
{
    for (auto& row : CXAliasRows()) {
        // Dropping the last character of the alias gives the public name: CXUICollectionView_
        // becomes CXUICollectionView, which must sit directly below the alias.
        std::string publicName = row.aliasName.substr(0, row.aliasName.size() - 1);
        EXPECT_EQ(ClassRegistry::superclassName(publicName), row.aliasName) << publicName;
    }
    EXPECT_EQ(ClassRegistry::superclassName("CXCollectionView"), "UIScrollView");
    EXPECT_TRUE(ClassRegistry::isSubclassOf("CXUICollectionView", "CXUICollectionView_"));
    auto kitView = UICollectionView::make({ { 0, 0 }, { 100, 100 } }, UICollectionViewFlowLayout::make());
    // Reparenting changes the alias's parent, not the UIKit class's, so a kit view must not become
    // a kind of CXCollectionView.
    EXPECT_FALSE(kitView->isKindOfClass("CXCollectionView"));
    EXPECT_TRUE(kitView->isKindOfClass("UIScrollView"));
    EXPECT_TRUE(CXCollectionView::make()->isKindOfClass("UIScrollView"));
}

// Both ways in one process, through the internal form, with fresh names per case.
struct AliasingCase : ::testing::Test {
    std::vector<std::string> logged;
    void SetUp() override
    {
        // The hook captures this fixture by pointer, so TearDown has to remove it before the
        // fixture is destroyed.
        NSLogSetCaptureHook([this](const std::string& line) { logged.push_back(line); });
    }
    void TearDown() override { NSLogSetCaptureHook(nullptr); }
    static void engine(const std::string& name)
    {
        // The factory returns a type that a cast can recognise later, and the size of 150 stays
        // below the 200 given to the aliases.
        ClassRegistry::registerClass(
            name, "NSObject",
            [] { return std::shared_ptr<Object>(CXCollectionViewLayoutAttributes::make()); }, 150);
    }
};

TEST_F(AliasingCase, EachRowKind)
{
    struct Case {
        const char* what;
        long platformSize; // 0: no platform class
        bool reparented;
        bool warned;
    };
    int n = 0;
    // Against an alias of 200 bytes, 120 and 200 fit and reparent it, while 201 is one byte too
    // many and warns.
    for (Case c : { Case { "smaller", 120, true, false }, Case { "equal", 200, true, false },
             Case { "one byte larger", 201, false, true }, Case { "absent", 0, false, false } }) {
        // All passes share one registry, so a counter in the names keeps the classes of one case
        // out of the next.
        std::string suffix = std::to_string(n++);
        std::string engineName = "TestEngine" + suffix, alias = "TestAlias" + suffix + "_",
                    platform = "TestPlatform" + suffix;
        engine(engineName);
        ClassRegistry::registerClass(alias, engineName, nullptr, 200);
        if (c.platformSize)
            ClassRegistry::registerClass(platform, "NSObject", nullptr, size_t(c.platformSize));
        logged.clear();
        // The sentinel name is one that no test registers, so the aliasing goes ahead.
        CXRegisterAliasClassesWithRows({ { platform, alias } }, "TestSentinelNeverRegistered");
        EXPECT_EQ(*ClassRegistry::superclassName(alias), c.reparented ? platform : engineName) << c.what;
        if (c.warned) {
            EXPECT_EQ(logged,
                std::vector<std::string>(
                    { "Warning! ivar size mismatch in " + alias + " - can't change the superclass." }))
                << c.what;
        } else {
            EXPECT_TRUE(logged.empty()) << c.what;
        }
        if (!c.platformSize) {
            EXPECT_EQ(ClassRegistry::superclassName(platform), alias);
            // The alias was registered with a null factory, so an object of this type shows that
            // the engine's factory is reached through the chain.
            EXPECT_TRUE(
                std::dynamic_pointer_cast<CXCollectionViewLayoutAttributes>(ClassRegistry::make(platform)));
        }
        // The public name is expected in all four cases, even where the superclass could not be
        // changed.
        EXPECT_EQ(ClassRegistry::superclassName("TestAlias" + suffix), alias) << c.what;
    }
}

TEST_F(AliasingCase, TakenPublicNameIsSkippedSilently)
{
    engine("TakenEngine");
    ClassRegistry::registerClass("TakenAlias_", "TakenEngine", nullptr, 200);
    // The public name is taken before the aliasing runs and has a parent that is not the alias, so
    // replacing it would show.
    ClassRegistry::registerClass("TakenAlias", "NSObject", nullptr, 8);
    ClassRegistry::registerClass("TakenPlatform", "NSObject", nullptr, 100);
    CXRegisterAliasClassesWithRows({ { "TakenPlatform", "TakenAlias_" } }, "TestSentinelNeverRegistered");
    EXPECT_EQ(ClassRegistry::superclassName("TakenAlias"), "NSObject");
    // Only the public name is skipped: the platform size of 100 fits in 200, so the alias is still
    // reparented.
    EXPECT_EQ(ClassRegistry::superclassName("TakenAlias_"), "TakenPlatform");
    EXPECT_TRUE(logged.empty());
}

TEST_F(AliasingCase, SentinelTurnsItAllOff)
{
    engine("SentinelEngine");
    ClassRegistry::registerClass("SentinelAlias_", "SentinelEngine", nullptr, 200);
    // Existence of the sentinel class is what matters, so it must be registered before the call.
    ClassRegistry::registerClass("TestSentinel", "NSObject", nullptr, 1);
    CXRegisterAliasClassesWithRows({ { "SentinelPlatform", "SentinelAlias_" } }, "TestSentinel");
    // Neither the platform name nor the public name is created, and the alias keeps its engine
    // parent.
    EXPECT_FALSE(ClassRegistry::classExists("SentinelPlatform"));
    EXPECT_FALSE(ClassRegistry::classExists("SentinelAlias"));
    EXPECT_EQ(ClassRegistry::superclassName("SentinelAlias_"), "SentinelEngine");
}

} // namespace
