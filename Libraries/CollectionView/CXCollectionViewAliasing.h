// Load-time aliasing onto the UI kit's collection view classes, through the class registry
// (ClassRegistry.h). Once per process, before main, seven alias classes are bound: where the UI
// kit's class exists and its instances are no larger than the alias's, the alias is re-parented
// under it; where it does not exist, a class of the UI kit's name is made above the alias, so a
// look-up by that name finds the engine. Then the seven public alias names are made. Defining the
// sentinel class (CX_DISABLE_FORWARD_TO_UI_COLLECTION_VIEW) turns all of it off. Only what the
// registry answers and makes by name changes: objects made in C++ keep their own class.
#pragma once

#include "Libraries/CollectionView/CXCollectionView.h"
#include "Libraries/CollectionView/CXCollectionViewController.h"
#include "Libraries/CollectionView/CXCollectionViewFlowLayout.h"
#include "Platform/Foundation/ClassRegistry.h"

#include <string>
#include <vector>

// The alias classes: each a subclass of one engine class, with nothing of its own.
class CXUICollectionView_ final : public CXCollectionView { };
class CXUICollectionViewCell_ final : public CXCollectionViewCell { };
class CXUICollectionReusableView_ final : public CXCollectionReusableView { };
class CXUICollectionViewLayout_ final : public CXCollectionViewLayout { };
class CXUICollectionViewFlowLayout_ final : public CXCollectionViewFlowLayout { };
class CXUICollectionViewLayoutAttributes_ final : public CXCollectionViewLayoutAttributes { };
class CXUICollectionViewController_ final : public CXCollectionViewController { };

inline constexpr const char* CXCollectionViewDisableForwardSentinel
    = "CXCollectionViewDisableForwardToUICollectionViewSentinel";

struct CXAliasRow {
    std::string platformName;
    std::string aliasName;
};

// The seven rows, in binding order.
std::vector<CXAliasRow> CXAliasRows();
// Registers the engine's seven classes and the seven alias classes (without factories). Idempotent.
void CXRegisterEngineClasses();
// Binds one pair: re-parents the alias under the platform class when that class's instance size is
// at most the alias's (else logs a warning), or makes the platform-named class above the alias.
void CXRegisterAliasClass(const std::string& platformName, const std::string& aliasName);
// Does nothing when `sentinelName` is a registered class; else binds every row, then makes each
// row's public alias (the alias name without its final underscore), skipping taken names.
void CXRegisterAliasClassesWithRows(const std::vector<CXAliasRow>& rows, const std::string& sentinelName);
// The load-time work: the UI kit's and the engine's classes, then the table with the sentinel.
void CXRegisterAliasClasses();

// Load-time priorities: the sentinel is registered before the aliasing reads it.
#define CX_SENTINEL_PRIORITY 1000
#define CX_ALIASING_PRIORITY 1001

// In a client's source file: keeps the engine's implementation everywhere.
#define CX_DISABLE_FORWARD_TO_UI_COLLECTION_VIEW()                                                           \
    __attribute__((constructor(CX_SENTINEL_PRIORITY))) static void cxRegisterDisableForwardSentinel()        \
    {                                                                                                        \
        ClassRegistry::registerClass(                                                                        \
            "CXCollectionViewDisableForwardToUICollectionViewSentinel", "NSObject", nullptr, 1);             \
    }
