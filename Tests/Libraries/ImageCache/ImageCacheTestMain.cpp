// The shared caches are made once per process, inside this process-wide temporary home. The
// main bundle is a copy of the resources (links to them) that tests may add files to.
#include "ImageCacheTestSupport.h"

#include "Platform/Foundation/NSFileManager.h"

#include <filesystem>

namespace {
class HomeEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        _root = ImageCacheTest::makeTemporaryDirectory();
        ::setenv("TARVO_HOME", _root.c_str(), 1);
        std::filesystem::path resources = std::filesystem::path(_root) / "Resources";
        std::filesystem::create_directories(resources);
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(std::getenv("TARVO_SOURCE_DIR")) / "Resources"))
            std::filesystem::create_symlink(entry.path(), resources / entry.path().filename());
        ::setenv("TARVO_RESOURCES", resources.c_str(), 1);
    }
    void TearDown() override { (void)NSFileManager::defaultManager()->removeItemAtPath(_root); }

private:
    std::string _root;
};
const auto* const s_home = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);
}
