// The shared caches are made once per process, inside this process-wide temporary home.
#include "ImageCacheTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"

namespace {
class HomeEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        _root = ImageCacheTest::makeTemporaryDirectory();
        ::setenv("TARVO_HOME", _root.c_str(), 1);
    }
    void TearDown() override { (void)NSFileManager::defaultManager()->removeItemAtPath(_root); }

private:
    std::string _root;
};
const auto* const s_home = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);
}
