// Finding viewers through the service discovery daemon. The daemon multicasts, so it runs in a
// child process with a network namespace of its own (only loopback up) and a mount namespace of
// its own (a private /run for the daemon's pid file); the child starts its own message bus and
// discovery daemon, advertises test viewers and lets clients find them.
#include "NetLogTestViewer.h"

#include "Libraries/Logging/NetLogClientPrivate.h"
#include "Platform/Net/NetworkStatus.h"
#include "Tests/Support/HangGuard.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "Tests/Support/ChildErrors.h"
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int cannotIsolate = 77;

std::string findProgram(const char* name)
{
    for (const char* directory : { "/usr/sbin", "/usr/bin", "/sbin", "/bin" }) {
        std::string path = std::string(directory) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// In the forked child, before it runs the test binary again: isolate the network and /run.
bool isolate()
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
        return false;
    if (::mkdir("/run/avahi-daemon", 0755) != 0)
        return false;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request {};
    std::strcpy(request.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    // Without IPv6 the daemon gives the viewers' host only its IPv4 address, the one they listen
    // on (a missing IPv6 stack is fine too).
    int ipv6 = ::open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY | O_CLOEXEC);
    if (ipv6 >= 0) {
        up = up && ::write(ipv6, "1", 1) == 1;
        ::close(ipv6);
    }
    return up;
}

// A program the child starts and stops again.
class Daemon {
public:
    Daemon() = default;
    Daemon(const Daemon&) = delete;
    ~Daemon() { stop(); }

    // Standard output goes to `outputFd` when given, to `logPath` otherwise.
    bool start(std::vector<std::string> arguments, const std::string& logPath, int outputFd = -1)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputFd, 3);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int error = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            _pid = -1;
        return error == 0;
    }
    void stop()
    {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid { -1 };
};

// Advertises viewers through the daemon, as a viewer on the network would.
class Advertiser {
public:
    struct Entry {
        std::string name;
        std::string type;
        uint16_t port;
        std::vector<std::string> txt;
    };

    explicit Advertiser(std::vector<Entry> entries)
        : _entries(std::move(entries))
    {
        _poll = avahi_threaded_poll_new();
        int error = 0;
        // Waits for the daemon to appear on the bus instead of failing.
        _client = avahi_client_new(
            avahi_threaded_poll_get(_poll), AVAHI_CLIENT_NO_FAIL, clientEvent, this, &error);
        avahi_threaded_poll_start(_poll);
    }
    ~Advertiser()
    {
        avahi_threaded_poll_stop(_poll);
        if (_client)
            avahi_client_free(_client); // frees the entry groups too
        avahi_threaded_poll_free(_poll);
    }

    // True once every entry is registered; false on a failure or after `seconds`.
    bool waitUntilEstablished(int seconds)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(
            lock, std::chrono::seconds(seconds), [&] { return _failed || _established == _entries.size(); });
        return !_failed && _established == _entries.size();
    }

private:
    static void clientEvent(AvahiClient* client, AvahiClientState state, void* context)
    {
        auto* self = static_cast<Advertiser*>(context);
        if (state == AVAHI_CLIENT_FAILURE) {
            self->fail();
            return;
        }
        if (state != AVAHI_CLIENT_S_RUNNING || self->_registered)
            return;
        self->_registered = true;
        for (auto& entry : self->_entries) {
            AvahiEntryGroup* group = avahi_entry_group_new(client, groupEvent, self);
            AvahiStringList* txt = nullptr;
            for (auto& pair : entry.txt)
                txt = avahi_string_list_add(txt, pair.c_str());
            bool added = group
                && avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                       AvahiPublishFlags(0), entry.name.c_str(), entry.type.c_str(), nullptr, nullptr,
                       entry.port, txt)
                    == 0
                && avahi_entry_group_commit(group) == 0;
            avahi_string_list_free(txt);
            if (!added)
                self->fail();
        }
    }
    static void groupEvent(AvahiEntryGroup*, AvahiEntryGroupState state, void* context)
    {
        auto* self = static_cast<Advertiser*>(context);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            std::lock_guard lock(self->_mutex);
            ++self->_established;
            self->_changed.notify_all();
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->fail();
        }
    }
    void fail()
    {
        std::lock_guard lock(_mutex);
        _failed = true;
        _changed.notify_all();
    }

    std::vector<Entry> _entries;
    AvahiThreadedPoll* _poll { nullptr };
    AvahiClient* _client { nullptr };
    bool _registered { false }; // on the poll thread only
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _established { 0 };
    bool _failed { false };
};

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path) << contents;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NetLogDiscovery, FindsViewersAdvertisedByTheDiscoveryDaemon)
{
    if (findProgram("avahi-daemon").empty() || findProgram("dbus-daemon").empty())
        GTEST_SKIP() << "the discovery daemon or the message bus daemon is not installed";
    // Everything the child needs is made before the fork: it runs only system calls until exec.
    std::vector<std::string> environment { "NETLOG_DISCOVERY_CHILD=1" };
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "LoggingTests";
    char filter[] = "--gtest_filter=NetLogDiscoveryChild.*";
    char* argv[] = { name, filter, nullptr };
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    ChildErrors errors;
    pid_t child = ::fork();
    if (child == 0) {
        errors.redirectInChild(); // before the child's namespaces hide the file
        ::dup2(done[1], 3);
        if (!isolate())
            ::_exit(cannotIsolate);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(done[1]);
    // The child's end of the pipe closes when it exits: wait for that, bounded.
    pollfd exited { done[0], POLLIN, 0 };
    int ready = ::poll(&exited, 1, 90000);
    if (ready != 1)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(done[0]);
    ASSERT_EQ(ready, 1) << "the discovery child hung";
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotIsolate)
        GTEST_SKIP() << "no network or mount namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs in the child of the test above only, inside its namespaces.
TEST(NetLogDiscoveryChild, ClientsConnectToTheViewersTheyMayUse)
{
    if (!std::getenv("NETLOG_DISCOVERY_CHILD"))
        GTEST_SKIP() << "runs as the child of FindsViewersAdvertisedByTheDiscoveryDaemon";
    char pattern[] = "/tmp/netlog-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string directory = pattern;

    std::string busSocket = directory + "/bus";
    writeFile(directory + "/bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path="
            + busSocket
            + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_type=\"method_call\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    // Loopback is the only interface.
    writeFile(directory + "/avahi.conf",
        "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
        "[wide-area]\nenable-wide-area=no\n"
        "[publish]\npublish-hinfo=no\npublish-workstation=no\n");

    int address[2];
    ASSERT_EQ(::pipe2(address, O_CLOEXEC), 0);
    Daemon bus;
    ASSERT_TRUE(bus.start({ findProgram("dbus-daemon"), "--config-file=" + directory + "/bus.conf",
                              "--nofork", "--print-address=3" },
        directory + "/bus.log", address[1]));
    ::close(address[1]);
    // The bus prints its address once it listens.
    pollfd listening { address[0], POLLIN, 0 };
    ASSERT_EQ(::poll(&listening, 1, 20000), 1) << readFile(directory + "/bus.log");
    ::close(address[0]);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + busSocket).c_str(), 1);

    Daemon discovery;
    ASSERT_TRUE(discovery.start({ findProgram("avahi-daemon"), "-f", directory + "/avahi.conf",
                                    "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title" },
        directory + "/avahi.log"));

    NetLogTestViewer plain;
    NetLogTestViewer decoy;
    NetLogTestViewer secure(true);
    {
        Advertiser advertiser({
            { "Caf\xC3\xA9 Viewer", "_netlog._tcp", plain.port(), { "filterClients=1" } },
            // Wants only clients that ask for it by name.
            { "Decoy", "_netlog._tcp", decoy.port(), { "filterClients=0" } },
            { "Secure Viewer", "_netlog-ssl._tcp", secure.port(), {} },
        });
        ASSERT_TRUE(advertiser.waitUntilEstablished(30)) << readFile(directory + "/avahi.log");

        // With only loopback up the machine counts as off the network, and a client browses only
        // while the network can be reached: stand in for a machine on a network.
        auto discoveringClient = [&](uint32_t extra, std::optional<std::string> name) {
            NetLogClient* client = NetLogClientCreate();
            NetLogClientSetOptions(client,
                NetLogOptionBufferUntilConnection | NetLogOptionBrowseBonjour
                    | NetLogOptionBrowseOnlyLocalDomain | extra);
            NetLogClientSetBonjourService(client, std::nullopt, std::move(name));
            client->reachabilityProbe = [](const std::string&) { return uint32_t(NetworkStatusReachable); };
            return client;
        };
        NetLogClient* anyViewer = discoveringClient(0, std::nullopt);
        NetLogClient* byName = discoveringClient(0, "DECOY");
        NetLogClient* overTLS = discoveringClient(NetLogOptionUseSSL, std::nullopt);
        NetLogClientLogWithArguments(anyViewer, nullptr, 0, nullptr, std::nullopt, 0, "to any viewer");
        NetLogClientLogWithArguments(byName, nullptr, 0, nullptr, std::nullopt, 0, "to the decoy");
        NetLogClientLogWithArguments(overTLS, nullptr, 0, nullptr, std::nullopt, 0, "over TLS");

        auto arrived = [](NetLogTestViewer& viewer, const std::string& text) {
            return viewer.waitUntil(
                [&](auto& received) {
                    return received.size() >= 2
                        && received[0].number(NetLogPartKeyMessageType) == NetLogMessageTypeClientInfo
                        && received[1].text(NetLogPartKeyMessage) == text;
                },
                hangGuard);
        };
        EXPECT_TRUE(arrived(plain, "to any viewer"));
        EXPECT_TRUE(arrived(decoy, "to the decoy"));
        EXPECT_TRUE(arrived(secure, "over TLS"));
        // Each client found one viewer and stopped looking; the decoy turned away the one that
        // did not ask for it by name.
        EXPECT_EQ(plain.connections(), 1);
        EXPECT_EQ(decoy.connections(), 1);
        EXPECT_EQ(secure.connections(), 1);
        for (auto* client : { anyViewer, byName, overTLS })
            EXPECT_TRUE(NetLogClientFlushWithTimeout(client, false, 10));
    }
    discovery.stop();
    bus.stop();
    std::filesystem::remove_all(directory);
}

} // namespace
