// The app's desktop window on an X server of the bench's own (Xvfb), against a raw peer in the
// same run: an SDL program presenting a Cairo surface of the same size with a list of 2,000 rows
// (Bench/WindowPeer). Both windows are on the same server side by side and are driven through the
// server's test extension; a frame is seen when the server reports the window's pixels damaged.
// The app shows the contacts of a member of an association of 2,000 (the stand-in's seed and
// generated members), signed in beforehand on the window's home.
//  - window.input-to-frame: a wheel click over the list to the first frame that shows it.
//  - window.wheel-frame, window.flick-frame: the time between frames while the list scrolls under
//    a quick run of wheel clicks, and through a flick's glide (95% of the frames come within it).
//  - window.wheel-frame-cpu, window.flick-frame-cpu: the processor time a frame costs then (the
//    program's whole processor time over the motion, by frame).
// Each of these ends with `ratio <name> <ours/peer> goal <16.7 ms / the peer's>`: the goal is the
// issue's bound (every frame within 16.7 ms on one core) in the run's own units.
//  - window.idle: the processor time of the idle window over 10 s, in percent of one core
//    (`ratio window.idle <percent> goal 1`); the peer's idle share is printed beside it.
#include "App/Walk/WalkSignIn.h"
#include "Bench/MedianReporter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"
#include "Tests/Support/WindowProgram.h"
#include "Tests/Support/XDisplayDriver.h"
#include "Tests/Support/XvfbServer.h"
#include "Tools/DevServer/DevServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameGoal = 1.0 / 60;
// Draws closer together than this are one frame presented in pieces.
constexpr double kSameFrame = 0.002;
// No frame for this long: the motion has ended.
constexpr double kQuiet = 0.25;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The times at which a window's pixels changed, as the X server reports them.
class FrameWatch {
public:
    FrameWatch(const std::string& display, unsigned long window)
    {
        _display = XOpenDisplay(display.c_str());
        int error = 0;
        XDamageQueryExtension(_display, &_eventBase, &error);
        _damage = XDamageCreate(_display, window, XDamageReportNonEmpty);
        XSync(_display, False);
    }
    ~FrameWatch()
    {
        XDamageDestroy(_display, _damage);
        XCloseDisplay(_display);
    }

    // The next frame's time, or nullopt when none comes within `limit` seconds.
    std::optional<double> next(double limit)
    {
        auto deadline = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
        std::optional<double> first;
        while (true) {
            while (XPending(_display)) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == _eventBase + XDamageNotify) {
                    XDamageSubtract(_display, _damage, None, None);
                    XFlush(_display);
                    double at = seconds(Clock::now());
                    if (!first)
                        first = at;
                    // Pieces of the same frame are taken with it.
                    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(2));
                }
            }
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return first;
            pollfd entry { ConnectionNumber(_display), POLLIN, 0 };
            ::poll(&entry, 1, int(left));
        }
    }
    // Frames until none has come for kQuiet seconds (the glide and any fade ended).
    std::vector<double> untilQuiet(double firstLimit = 2)
    {
        std::vector<double> frames;
        auto first = next(firstLimit);
        if (!first)
            return frames;
        frames.push_back(*first);
        while (auto more = next(kQuiet))
            frames.push_back(*more);
        return frames;
    }
    void drain() { untilQuiet(kQuiet); }

private:
    Display* _display { nullptr };
    int _eventBase { 0 };
    Damage _damage { 0 };
};

// The times between frames, shortest first.
std::vector<double> gaps(const std::vector<double>& frames)
{
    std::vector<double> between;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i] - frames[i - 1] > kSameFrame)
            between.push_back(frames[i] - frames[i - 1]);
    std::sort(between.begin(), between.end());
    return between;
}

// The time between frames that 95% of frames come within: a single hiccup of a loaded machine
// does not make it, a frame missed every few frames does.
double gap95(const std::vector<double>& frames)
{
    auto between = gaps(frames);
    return between.empty() ? 0 : between[std::min(between.size() - 1, between.size() * 95 / 100)];
}

// Processor seconds per frame of each motion, by benchmark.
std::map<std::string, std::vector<double>> processorPerFrame;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct BenchWindow {
    std::unique_ptr<WindowProgram> program;
    unsigned long id { 0 };
    std::unique_ptr<FrameWatch> frames;
    int listX { 0 }, listY { 0 };
};

std::unique_ptr<XvfbServer> server;
std::unique_ptr<XDisplayDriver> input;
BenchWindow ours, peer;

double processorSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

void inputToFrame(benchmark::State& state, BenchWindow& window)
{
    int direction = 1;
    input->moveTo(window.id, window.listX, window.listY);
    for (auto _ : state) {
        window.frames->drain();
        auto start = seconds(Clock::now());
        // A wheel click towards the member (button 5) or away (4).
        input->press(direction > 0 ? 5 : 4);
        input->release(direction > 0 ? 5 : 4);
        auto frame = window.frames->next(2);
        if (!frame) {
            state.SkipWithError("no frame after a wheel click");
            break;
        }
        state.SetIterationTime(*frame - start);
        direction = -direction;
    }
}

// The frames while `move` runs on a thread of its own (the frames are timed as they come), until
// none has come for a while after it.
std::vector<double> framesDuring(
    BenchWindow& window, const std::string& name, const std::function<void()>& move)
{
    window.frames->drain();
    double before = processorSeconds(window.program->pid());
    std::thread mover(move);
    auto frames = window.frames->untilQuiet();
    mover.join();
    if (!frames.empty())
        processorPerFrame[name].push_back(
            (processorSeconds(window.program->pid()) - before) / double(frames.size()));
    return frames;
}

void wheelFrames(benchmark::State& state, BenchWindow& window, const std::string& name)
{
    int direction = 1;
    for (auto _ : state) {
        auto frames = framesDuring(window, name, [&] {
            for (int click = 0; click < 8; ++click) {
                input->wheel(window.id, window.listX, window.listY, direction);
                std::this_thread::sleep_for(std::chrono::milliseconds(12));
            }
        });
        state.SetIterationTime(std::max(gap95(frames), 1e-6));
        state.counters["frames"] = double(frames.size());
        state.counters["longest_ms"] = gaps(frames).empty() ? 0 : 1000 * gaps(frames).back();
        direction = -direction;
    }
}

void flickFrames(benchmark::State& state, BenchWindow& window, const std::string& name)
{
    int direction = 1;
    for (auto _ : state) {
        int travel = 300 * direction;
        auto frames = framesDuring(window, name, [&] {
            input->drag(window.id, window.listX, window.listY + travel / 2, window.listX,
                window.listY - travel / 2, 4, 0.008);
        });
        state.SetIterationTime(std::max(gap95(frames), 1e-6));
        state.counters["frames"] = double(frames.size());
        state.counters["longest_ms"] = gaps(frames).empty() ? 0 : 1000 * gaps(frames).back();
        direction = -direction;
    }
}

void BM_OursInputToFrame(benchmark::State& state)
{
    inputToFrame(state, ours);
}
void BM_PeerInputToFrame(benchmark::State& state)
{
    inputToFrame(state, peer);
}
void BM_OursWheelFrame(benchmark::State& state)
{
    wheelFrames(state, ours, "BM_OursWheelFrame");
}
void BM_PeerWheelFrame(benchmark::State& state)
{
    wheelFrames(state, peer, "BM_PeerWheelFrame");
}
void BM_OursFlickFrame(benchmark::State& state)
{
    flickFrames(state, ours, "BM_OursFlickFrame");
}
void BM_PeerFlickFrame(benchmark::State& state)
{
    flickFrames(state, peer, "BM_PeerFlickFrame");
}

BENCHMARK(BM_OursInputToFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerInputToFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWheelFrame)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWheelFrame)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFlickFrame)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerFlickFrame)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// Signs the demo member in on `home` through the app's own request classes, in this process, and
// leaves it stored there, so the window opens signed in.
bool signInOn(const std::filesystem::path& home, DevServer& service)
{
    ::setenv("TARVO_HOME", home.c_str(), 1);
    ::setenv("TARVO_PASTEBOARDS", (home / "pasteboards").c_str(), 1);
    std::filesystem::create_directories(home / "pasteboards");
    ::setenv("TARVO_BASE_HOST", service.baseURL().c_str(), 1);
    registerInterfaceFiles();
    bool ok = false;
    {
        UITestDriver driver(UITestDriverAttachToApplication {});
        if (UIApplicationLaunch(ISAppDelegateClassName)) {
            auto signedIn = walkSignIn(service);
            ok = signedIn.ok();
            if (!ok)
                std::fprintf(stderr, "sign-in: %s\n", signedIn.error().localizedDescription().c_str());
            ok = NSUserDefaults::standardUserDefaults()->synchronize().ok() && ok;
            UIApplicationEnd();
        }
    }
    return ok;
}

bool openWindow(BenchWindow& window, const std::vector<std::string>& arguments, const std::string& readyLine,
    const std::string& title, const std::map<std::string, std::string>& environment, int placeX)
{
    auto program = WindowProgram::start(arguments, server->displayName(), environment);
    if (!program.ok())
        return false;
    window.program = std::move(program.value());
    if (!window.program->waitForLine(readyLine, 120)) {
        std::fprintf(stderr, "%s did not show its window:\n%s%s\n", arguments[0].c_str(),
            window.program->output().c_str(), window.program->errors().text().c_str());
        return false;
    }
    window.id = input->findWindow(title, 120);
    if (!window.id)
        return false;
    XMoveWindow(input->display(), window.id, placeX, 0);
    input->sync();
    window.frames = std::make_unique<FrameWatch>(server->displayName(), window.id);
    return true;
}

double idlePercent(BenchWindow& window)
{
    window.frames->drain();
    double before = processorSeconds(window.program->pid());
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return 100 * (processorSeconds(window.program->pid()) - before) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    auto started = XvfbServer::start(1400, 1400);
    if (!started.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", started.error().description().c_str());
        return 1;
    }
    server = std::move(started.value());
    auto connected = XDisplayDriver::connect(server->displayName());
    if (!connected.ok())
        return 1;
    input = std::move(connected.value());

    // An association of 2,000: the seed's members and generated ones.
    DevServer::Options options;
    options.quiet = true;
    options.extraMembers = 2000 - 63;
    auto service = DevServer::make(options);
    if (!service.ok() || !service.value()->start().ok())
        return 1;
    auto root = std::filesystem::temp_directory_path() / ("window-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto home = root / "home";
    if (!signInOn(home, *service.value()))
        return 1;

    if (!openWindow(ours, { TARVO_APP_PATH, "--window", "--home", home.string() }, "window: ready", "Tarvo",
            { { "TARVO_BASE_HOST", service.value()->baseURL() }, { "TARVO_HOME", "" },
                { "TARVO_PASTEBOARDS", "" } },
            0))
        return 1;
    auto size = input->geometry(ours.id);
    double scale = double(size.width) / 320;
    // The contacts tab: the second of five across the tab bar at the screen's foot (49 points).
    input->click(ours.id, int(size.width * 3 / 10), int(size.height - 24.5 * scale));
    ours.listX = size.width / 2, ours.listY = size.height / 2;
    // The directory loaded and drawn.
    input->captureSettled(ours.id, 120, nullptr, 20);

    if (!openWindow(peer,
            { TARVO_WINDOW_PEER_PATH, std::to_string(size.width) + "x" + std::to_string(size.height),
                std::to_string(scale) },
            "ready", "Tarvo peer", {}, size.width + 20))
        return 1;
    peer.listX = size.width / 2, peer.listY = size.height / 2;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Line {
        const char* name;
        const char* ours;
        const char* peer;
    };
    // Input to frame, and the time between frames while the list moves (95% of frames within it):
    // ours against the peer's, the goal a frame (16.7 ms) in the peer's units.
    for (auto line : { Line { "window.input-to-frame", "BM_OursInputToFrame", "BM_PeerInputToFrame" },
             Line { "window.wheel-frame", "BM_OursWheelFrame", "BM_PeerWheelFrame" },
             Line { "window.flick-frame", "BM_OursFlickFrame", "BM_PeerFlickFrame" } }) {
        // Medians in the benchmarks' unit (milliseconds).
        double oursTime = reporter.median(line.ours), peerTime = reporter.median(line.peer);
        // A side that measured nothing (no frame came) has no ratio.
        if (peerTime > 0 && oursTime > 0)
            std::printf("%s: ours %.2f ms, peer %.2f ms\nratio %s %.2f goal %.2f\n", line.name, oursTime,
                peerTime, line.name, oursTime / peerTime, kFrameGoal * 1000 / peerTime);
    }
    // The processor time a frame costs while the list moves (one core's worth per frame at most).
    for (auto line : { Line { "window.wheel-frame-cpu", "BM_OursWheelFrame", "BM_PeerWheelFrame" },
             Line { "window.flick-frame-cpu", "BM_OursFlickFrame", "BM_PeerFlickFrame" } }) {
        double oursTime = median(processorPerFrame[line.ours]),
               peerTime = median(processorPerFrame[line.peer]);
        if (peerTime > 0 && oursTime > 0)
            std::printf("%s: ours %.2f ms, peer %.2f ms of processor time a frame\nratio %s %.2f goal %.2f\n",
                line.name, oursTime * 1000, peerTime * 1000, line.name, oursTime / peerTime,
                kFrameGoal / peerTime);
    }
    double oursIdle = idlePercent(ours), peerIdle = idlePercent(peer);
    std::printf("idle window over 10 s: ours %.3f%% of a core, peer %.3f%%\n", oursIdle, peerIdle);
    std::printf("ratio window.idle %.3f goal 1\n", oursIdle);
    std::fflush(stdout);

    input->close(ours.id);
    input->close(peer.id);
    ours.program->wait(60);
    peer.program->wait(60);
    std::filesystem::remove_all(root);
    return 0;
}
