// The app's launch against raw libraries doing the same kind of work:
//  - app.launch: the launch method to the first frame on a fresh home: UIApplicationLaunch with
//    ISAppDelegate (splash from its nib over the sign-in scene from the storyboard, the store's
//    stack on a new SQLite file, the registration record written as a binary property list to
//    the pasteboard store) and the window drawn once, against a raw peer that creates a new
//    SQLite file with the store's own tables, writes the same kind of record with libplist and
//    an atomic file write, and decodes the launch picture and the mask with libpng and paints
//    them with Cairo on a screen-sized surface.
// Pictures are decoded once per process on both sides (the app keeps images by name).
#include "Bench/MedianReporter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <plist/plist.h>
#include <png.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path benchRoot;
int homeCounter = 0;

std::filesystem::path freshHome()
{
    auto home = benchRoot / ("home-" + std::to_string(++homeCounter));
    std::filesystem::create_directories(home / "pasteboards");
    ::setenv("TARVO_HOME", home.c_str(), 1);
    ::setenv("TARVO_PASTEBOARDS", (home / "pasteboards").c_str(), 1);
    return home;
}

// The store's schema, read from the file the app made, so the peer creates the same tables.
std::vector<std::string>& storeSchema()
{
    static std::vector<std::string> statements;
    return statements;
}

void readSchema(const std::filesystem::path& home)
{
    for (auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().extension() != ".sqlite")
            continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &statement, nullptr);
            while (statement && sqlite3_step(statement) == SQLITE_ROW)
                storeSchema().push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return;
    }
}

void launchOnce(benchmark::State* state)
{
    if (state)
        state->PauseTiming();
    auto home = freshHome();
    // The store follows the new home from the next use on.
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    if (state)
        state->ResumeTiming();
    auto delegate = UIApplicationLaunch(ISAppDelegateClassName);
    auto image = delegate->window()->snapshotImage();
    benchmark::DoNotOptimize(image);
    if (state)
        state->PauseTiming();
    UIApplicationEnd();
    while (DispatchQueue::drainMainQueue()) { }
    UIApplication::sharedApplication()->reset();
    if (storeSchema().empty())
        readSchema(home);
    std::filesystem::remove_all(home);
    if (state)
        state->ResumeTiming();
}

void OursLaunch(benchmark::State& state)
{
    for (auto _ : state)
        launchOnce(&state);
}


cairo_surface_t* decodePNG(const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    image.format = PNG_FORMAT_BGRA;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
    cairo_surface_flush(surface);
    if (!png_image_finish_read(&image, nullptr, cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), nullptr)) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

struct Pictures {
    cairo_surface_t* launch { nullptr };
    cairo_surface_t* mask { nullptr };
};

const Pictures& pictures()
{
    static Pictures decoded = [] {
        std::string bundle = NSBundle::mainBundle()->bundlePath();
        return Pictures { decodePNG(bundle + "/启动图@2x.png"), decodePNG(bundle + "/mask_loading@2x.png") };
    }();
    return decoded;
}

void RawLaunch(benchmark::State& state)
{
    std::vector<uint8_t> icon(5000, 7);
    for (auto _ : state) {
        state.PauseTiming();
        auto home = freshHome();
        state.ResumeTiming();

        sqlite3* db = nullptr;
        sqlite3_open((home / "store.sqlite").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (auto& statement : storeSchema())
            sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "appID", plist_new_string("cl4f8a2d6e9b1c7035"));
        plist_dict_set_item(entry, "appIdentifier", plist_new_string("com.tarvo.member"));
        plist_dict_set_item(entry, "appName", plist_new_string("Tarvo"));
        plist_dict_set_item(entry, "appDescriptionSDK", plist_new_string("商会会员"));
        plist_dict_set_item(entry, "firstLaunchTime", plist_new_string("1765555555"));
        plist_dict_set_item(entry, "laststLaunchTime", plist_new_string("1765555555"));
        plist_dict_set_item(entry, "appIcon", plist_new_data(reinterpret_cast<const char*>(icon.data()), icon.size()));
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "cl4f8a2d6e9b1c7035", entry);
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        auto target = home / "pasteboards" / "register";
        auto temporary = home / "pasteboards" / "register.tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ssize_t written = ::write(fd, bytes, length);
        benchmark::DoNotOptimize(written);
        ::fsync(fd);
        ::close(fd);
        std::filesystem::rename(temporary, target);
        std::free(bytes);
        plist_free(root);

        auto* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 1136);
        auto* cr = cairo_create(frame);
        cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
        cairo_paint(cr);
        cairo_set_source_surface(cr, pictures().launch, 0, 0);
        cairo_paint(cr);
        cairo_scale(cr, 640.0 / 202, 1136.0 / 202);
        cairo_set_source_surface(cr, pictures().mask, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(frame);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(frame));
        cairo_surface_destroy(frame);
        sqlite3_close(db);

        state.PauseTiming();
        std::filesystem::remove_all(home);
        state.ResumeTiming();
    }
}

BENCHMARK(OursLaunch)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(RawLaunch)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/tarvo-launch-bench-XXXXXX";
    benchRoot = ::mkdtemp(pattern);
    registerInterfaceFiles();
    UITestDriver driver(UITestDriverAttachToApplication {});
    // A warm-up launch: pictures decoded, the session manager made, the store's schema known.
    launchOnce(nullptr);
    // Interleave the repetitions of each side with the other's: both write to disk, and a load
    // that comes and goes on the machine must fall on both alike.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.median("OursLaunch"), raw = reporter.median("RawLaunch");
    if (ours > 0 && raw > 0)
        std::printf("ratio app.launch %.2f goal 3\n", ours / raw);
    std::fflush(stdout);
    std::filesystem::remove_all(benchRoot);
    // The session manager's network thread and the loggers stay up: end without tearing them down.
    std::_Exit(0);
}
