// A program that defines the sentinel: the aliasing at load does nothing at all.
#include "Libraries/CollectionView/CXCollectionViewAliasing.h"
#include "Platform/Foundation/ClassRegistry.h"

#include <gtest/gtest.h>

// Checks a program that defines the sentinel: the engine's trailing-underscore classes still exist
// below their engine classes, but no class is registered under the public names, neither those
// with the CX prefix nor the two system names looked up at the end.
CX_DISABLE_FORWARD_TO_UI_COLLECTION_VIEW()

namespace {

TEST(AliasingWithSentinel, NothingIsAliasedOrCreated)
{
    // The engine is linked in (this program uses it), so its initialiser ran.
    ASSERT_TRUE(CXCollectionView::make());
    // Asserted first, because without the sentinel class the missing names below would say nothing
    // about its effect.
    ASSERT_TRUE(ClassRegistry::classExists(CXCollectionViewDisableForwardSentinel));
    struct Row {
        const char* alias;
        const char* engine;
    };
    for (Row row : { Row { "CXUICollectionView_", "CXCollectionView" },
             Row { "CXUICollectionViewCell_", "CXCollectionViewCell" },
             Row { "CXUICollectionReusableView_", "CXCollectionReusableView" },
             Row { "CXUICollectionViewLayout_", "CXCollectionViewLayout" },
             Row { "CXUICollectionViewFlowLayout_", "CXCollectionViewFlowLayout" },
             Row { "CXUICollectionViewLayoutAttributes_", "CXCollectionViewLayoutAttributes" },
             Row { "CXUICollectionViewController_", "CXCollectionViewController" } }) {
        EXPECT_EQ(ClassRegistry::superclassName(row.alias), row.engine) << row.alias;
        std::string publicName(row.alias);
        // The public name is the alias without its last character: "CXUICollectionView_" becomes
        // "CXUICollectionView".
        publicName.pop_back();
        EXPECT_FALSE(ClassRegistry::classExists(publicName)) << publicName;
    }
    EXPECT_FALSE(ClassRegistry::classExists("UICollectionViewLayoutAttributes"));
    EXPECT_FALSE(ClassRegistry::classExists("UICollectionViewController"));
}

} // namespace
