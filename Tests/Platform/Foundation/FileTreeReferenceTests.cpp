// Seeded file operations through the file manager and the data writes (folders made, files
// written every way, moved and copied across folders, removed, writes killed mid-way, one file
// written atomically by several threads or processes at once, now and then a crowd of them, one
// of a few sometimes killed) held
// against a plain model of the tree. The tree is read back from disk with the system's own calls (opendir,
// lstat, read), not through our code; our listing and reading are compared with that too. Names
// are drawn from every character class a name may hold (punctuation, spaces, control characters,
// two-, three- and four-byte characters, combining marks) up to the file system's 255 bytes.
// TARVO_FILE_TREE_SEEDS sets how many seeds run.
#include "Platform/Foundation/NSFileManager.h"

#include "Platform/Foundation/NSStream.h"
#include "TemporaryHome.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sys/syscall.h>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Entry {
    bool directory { false };
    std::string bytes;
};
// Paths relative to the root ("a/b"), each folder on the way present as its own entry.
using Tree = std::map<std::string, Entry>;

// The tree as the disk holds it, read with the system's calls only.
Tree readTree(const std::string& root, const std::string& relative = "")
{
    Tree tree;
    std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return tree;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (auto& name : names) {
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        if (::lstat((root + "/" + path).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            tree[path] = { true, {} };
            tree.merge(readTree(root, path));
            continue;
        }
        Entry file;
        int fd = ::open((root + "/" + path).c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            file.bytes.append(buffer, size_t(got));
        if (fd >= 0)
            ::close(fd);
        tree[path] = file;
    }
    return tree;
}

// A name of 1 to 255 bytes from a mix of character classes; never ".", "..", a slash or a NUL,
// nor a name the file manager keeps for itself (a hidden name ending in ".xattr").
std::string randomName(std::mt19937& random)
{
    static const std::vector<std::string> classes[] = {
        { "a", "z", "Q", "0", "9", "_" },
        { " ", "-", ".", ",", "'", "\"", "!", "#", "$", "%", "&", "(", ")", "*", "+", ":", ";", "<", "=", ">",
            "?", "@", "[", "\\", "]", "^", "`", "{", "|", "}", "~" },
        { "\t", "\n", "\r", "\x01", "\x1b", "\x7f" },
        { "\xc3\xa9", "\xc3\x9f", "\xd0\x96", "\xd7\x90" }, // é ß Ж א
        { "\xe4\xb8\xad", "\xe6\x96\x87", "\xe2\x80\x8d",
            "\xef\xbc\x8f" }, // 中 文, a joiner, a full-width slash
        { "e\xcc\x81", "\xe1\x84\x80\xe1\x85\xa1" }, // combining acute, conjoining jamo
        { "\xf0\x9f\x98\x80", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xf0\xa0\x80\x80" },
    };
    size_t limit = random() % 4 == 0 ? 200 + random() % 56 : 1 + random() % 24;
    std::string name;
    for (;;) {
        auto& pool = classes[random() % std::size(classes)];
        auto& piece = pool[random() % pool.size()];
        if (name.size() + piece.size() > limit)
            break;
        name += piece;
    }
    if (name.empty() || name == "." || name == "..")
        name = "n" + name;
    if (name[0] == '.' && name.size() >= 6 && name.compare(name.size() - 6, 6, ".xattr") == 0)
        name += "_";
    return name;
}

struct Checker {
    std::string root;
    Tree model;
    std::mt19937 random;
    std::vector<std::string> faults;
    std::shared_ptr<NSFileManager> manager = NSFileManager::make();

    std::string full(const std::string& relative) const
    {
        return relative.empty() ? root : root + "/" + relative;
    }
    // Paths of the model's folders and files; the root ("") among the folders when asked.
    std::vector<std::string> paths(bool directories, bool files, bool root) const
    {
        std::vector<std::string> list;
        if (directories && root)
            list.push_back("");
        for (auto& [path, entry] : model)
            if (entry.directory ? directories : files)
                list.push_back(path);
        return list;
    }
    std::string pick(bool directories, bool files, bool root = false)
    {
        auto list = paths(directories, files, root);
        return list.empty() ? std::string() : list[random() % list.size()];
    }
    static std::string parentOf(const std::string& path)
    {
        auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string join(const std::string& folder, const std::string& name)
    {
        return folder.empty() ? name : folder + "/" + name;
    }
    static bool inside(const std::string& path, const std::string& folder)
    {
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
            && path[folder.size()] == '/';
    }
    std::string randomBytes()
    {
        size_t length = random() % 4 == 0 ? random() % 70000 : random() % 64;
        std::string bytes(length, '\0');
        for (auto& c : bytes)
            c = char(random());
        return bytes;
    }
    void expect(bool succeeded, bool expected, const std::string& what, const std::string& error)
    {
        if (succeeded != expected)
            faults.push_back(what + (succeeded ? ": succeeded where it must fail" : ": failed: " + error));
    }

    void writeFile()
    {
        // A new name or an existing file, sometimes an existing folder (a write must fail there).
        std::string path = random() % 3 ? join(pick(true, false, true), randomName(random))
                                        : pick(random() % 5 == 0, true);
        if (path.empty())
            return;
        auto it = model.find(path);
        bool isFolder = it != model.end() && it->second.directory;
        bool exists = it != model.end();
        auto bytes = randomBytes();
        unsigned way = random() % 5;
        static const unsigned options[]
            = { NSDataWritingAtomic, 0, NSDataWritingAtomic | NSDataWritingWithoutFlush,
                  NSDataWritingAtomic | NSDataWritingWithoutOverwriting, NSDataWritingWithoutOverwriting };
        Result<void> done = way == 0 && random() % 2
            ? manager->createFileAtPath(full(path), Data::fromString(bytes))
            : writeToFile(Data::fromString(bytes), full(path), options[way]);
        bool refuses = isFolder || (exists && (options[way] & NSDataWritingWithoutOverwriting));
        expect(bool(done), !refuses, "write of " + path, done ? "" : done.error().description());
        if (done)
            model[path] = { false, bytes };
    }
    void makeFolders()
    {
        std::string path = pick(true, random() % 4 == 0, true);
        size_t depth = 1 + random() % 3;
        for (size_t i = 0; i < depth; ++i)
            path = join(path, randomName(random));
        // It fails where a file stands on the way.
        bool blocked = false;
        for (auto& [existing, entry] : model)
            if (!entry.directory && (existing == path || inside(path, existing)))
                blocked = true;
        auto done = manager->createDirectoryAtPath(full(path), true);
        expect(bool(done), !blocked, "folders " + path, done ? "" : done.error().description());
        if (!done)
            return;
        for (size_t slash = 0; (slash = path.find('/', slash + 1)) != std::string::npos;)
            model[path.substr(0, slash)].directory = true;
        model[path].directory = true;
    }
    void moveOrCopy(bool copy)
    {
        std::string source = pick(true, true);
        if (source.empty())
            return;
        std::string destination
            = random() % 6 == 0 ? pick(true, true) : join(pick(true, false, true), randomName(random));
        if (copy && (destination == source || inside(destination, source)))
            return; // a copy into itself is not something this check asks about
        bool exists = model.count(destination) > 0;
        bool intoItself = destination == source || inside(destination, source);
        auto done = copy ? manager->copyItemAtPath(full(source), full(destination))
                         : manager->moveItemAtPath(full(source), full(destination));
        std::string what = std::string(copy ? "copy " : "move ") + source + " to " + destination;
        expect(bool(done), !exists && !intoItself, what, done ? "" : done.error().description());
        if (!done)
            return;
        Tree moved;
        for (auto it = model.begin(); it != model.end();) {
            if (it->first == source || inside(it->first, source)) {
                moved[destination + it->first.substr(source.size())] = it->second;
                it = copy ? std::next(it) : model.erase(it);
            } else {
                ++it;
            }
        }
        model.merge(moved);
    }
    void removeItem()
    {
        std::string path = pick(random() % 3 == 0, true);
        if (path.empty())
            return;
        auto done = manager->removeItemAtPath(full(path));
        expect(bool(done), true, "remove " + path, done ? "" : done.error().description());
        std::erase_if(model, [&](auto& item) { return item.first == path || inside(item.first, path); });
    }
    // A child writes a file atomically over and over and is killed while its temporary file is
    // there. The file holds the old bytes or the new ones; the next write leaves nothing beside it.
    void killMidWrite()
    {
        std::string path
            = random() % 2 ? pick(false, true) : join(pick(true, false, true), randomName(random));
        if (path.empty() || (model.count(path) && model[path].directory))
            return;
        std::string folder;
        folder = parentOf(path);
        std::string large(1 << 20, char('A' + random() % 26));
        auto namesIn = [&] {
            std::vector<std::string> names;
            if (DIR* dir = ::opendir(full(folder).c_str())) {
                while (dirent* entry = ::readdir(dir))
                    names.push_back(entry->d_name);
                ::closedir(dir);
            }
            return names;
        };
        auto before = namesIn();
        ChildErrors errors;
        pid_t child = ::fork();
        if (child == 0) {
            errors.redirectInChild();
            for (;;)
                (void)writeToFile(Data::fromString(large), full(path));
        }
        if (child < 0)
            return;
        auto giveUp = std::chrono::steady_clock::now() + hangGuard;
        auto grew = [&] {
            auto now = namesIn();
            return std::any_of(now.begin(), now.end(), [&](auto& name) {
                return std::find(before.begin(), before.end(), name) == before.end() && name != nameOf(path);
            });
        };
        while (!grew() && std::chrono::steady_clock::now() < giveUp)
            ::usleep(50);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (auto report = errors.sanitizerReport(); !report.empty())
            faults.push_back("the killed writer's sanitizer report:\n" + report);
        auto found = readTree(root);
        auto it = found.find(path);
        auto old = model.find(path);
        bool whole = it == found.end()
            ? old == model.end()
            : (it->second.bytes == large || (old != model.end() && it->second.bytes == old->second.bytes));
        if (!whole)
            faults.push_back("a killed write left " + path + " neither old nor new");
        auto bytes = randomBytes();
        auto done = writeToFile(Data::fromString(bytes), full(path));
        expect(bool(done), true, "write after a kill of " + path, done ? "" : done.error().description());
        if (done)
            model[path] = { false, bytes };
    }

    // Several writers, threads or processes, write one file atomically over and over, each its own
    // contents. Every write succeeds and the file ends holding one write whole: the last one of a
    // writer, or, when a writer process was killed on the way, any write it may have landed last.
    // The next write leaves nothing beside the file.
    void concurrentWriters()
    {
        std::string path
            = random() % 2 ? pick(false, true) : join(pick(true, false, true), randomName(random));
        if (path.empty() || (model.count(path) && model[path].directory))
            return;
        bool processes = random() % 2;
        // Now and then more writers than an atomic write keeps temporary names for at first.
        bool many = random() % 3 == 0;
        bool kill = processes && !many && random() % 2;
        unsigned way = unsigned(random() % 3);
        // Fewer writes where each is flushed to the disk.
        int writers = many ? 65 + int(random() % 40) : 2 + int(random() % 3),
            writes = many ? 2 + int(random() % 2) : way == 1 ? 5 + int(random() % 20) : 2 + int(random() % 4);
        std::vector<std::string> bodies;
        for (int writer = 0; writer < writers; ++writer)
            bodies.push_back(randomBytes()
                + std::string(kill ? 1 << 20 : 0, char('a' + writer % 26))); // a kill lands mid-write
        auto contents = [&](int writer, int write) {
            return std::to_string(writer) + "#" + std::to_string(write) + ":" + bodies[writer];
        };
        static const unsigned options[]
            = { NSDataWritingAtomic, NSDataWritingAtomic | NSDataWritingWithoutFlush };
        auto writeAll = [&](int writer) {
            int failed = 0;
            for (int write = 0; write < writes; ++write) {
                auto data = Data::fromString(contents(writer, write));
                auto done = way == 2 ? manager->createFileAtPath(full(path), data)
                                     : writeToFile(data, full(path), options[way]);
                failed += done ? 0 : 1;
            }
            return failed;
        };
        std::vector<int> failed(writers, 0);
        int killed = -1;
        // The writers start together, once all are there: a pipe whose writing end closes.
        int gate[2];
        if (::pipe2(gate, O_CLOEXEC) != 0) {
            faults.push_back("no pipe");
            return;
        }
        auto waitAtGate = [&] {
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) { }
        };
        ChildErrors errors;
        if (processes) {
            std::vector<pid_t> children;
            for (int writer = 0; writer < writers; ++writer) {
                pid_t child = ::fork();
                if (child == 0) {
                    errors.redirectInChild();
                    ::close(gate[1]);
                    waitAtGate();
                    ::_exit(std::min(writeAll(writer), 100));
                }
                if (child < 0) {
                    faults.push_back("no process for a writer");
                    break;
                }
                children.push_back(child);
            }
            ::close(gate[1]);
            if (kill && !children.empty()) {
                killed = int(random() % children.size());
                auto pause = std::chrono::microseconds(random() % 20000);
                std::this_thread::sleep_for(pause);
                ::kill(children[size_t(killed)], SIGKILL);
            }
            for (size_t writer = 0; writer < children.size(); ++writer) {
                int status = 0;
                ::waitpid(children[writer], &status, 0);
                if (int(writer) == killed && WIFSIGNALED(status))
                    continue;
                if (int(writer) == killed)
                    killed = -1; // it ended before the kill landed
                failed[writer] = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            }
            if (auto report = errors.sanitizerReport(); !report.empty())
                faults.push_back("a writer process's sanitizer report:\n" + report);
        } else {
            std::vector<std::thread> threads;
            for (int writer = 0; writer < writers; ++writer)
                threads.emplace_back([&, writer] {
                    waitAtGate();
                    failed[size_t(writer)] = writeAll(writer);
                });
            ::close(gate[1]);
            for (auto& thread : threads)
                thread.join();
        }
        ::close(gate[0]);
        std::string how
            = std::to_string(writers) + (processes ? " processes" : " threads") + " writing " + path;
        for (int writer = 0; writer < writers; ++writer)
            if (writer != killed && failed[size_t(writer)])
                faults.push_back(how + ": " + std::to_string(failed[size_t(writer)]) + " writes of writer "
                    + std::to_string(writer) + " failed");
        auto found = readTree(root);
        auto it = found.find(path);
        bool whole = false;
        if (it != found.end()) {
            for (int writer = 0; writer < writers; ++writer)
                for (int write = writer == killed ? 0 : writes - 1; write < writes; ++write)
                    whole = whole || it->second.bytes == contents(writer, write);
            auto old = model.find(path);
            if (killed >= 0 && old != model.end())
                whole = whole || it->second.bytes == old->second.bytes;
        }
        if (!whole)
            faults.push_back(how + ": the file holds no writer's last write whole");
        auto bytes = randomBytes();
        auto done = writeToFile(Data::fromString(bytes), full(path));
        expect(bool(done), true, "write after " + how, done ? "" : done.error().description());
        if (done)
            model[path] = { false, bytes };
    }

    // The disk against the model; our listing and reading against the disk.
    void compare(const std::string& after)
    {
        auto disk = readTree(root);
        if (disk.size() != model.size()
            || !std::equal(disk.begin(), disk.end(), model.begin(), [](auto& a, auto& b) {
                   return a.first == b.first && a.second.directory == b.second.directory
                       && a.second.bytes == b.second.bytes;
               })) {
            std::string detail;
            for (auto& [path, entry] : disk)
                if (!model.count(path))
                    detail += " on disk only: \"" + path + "\";";
            for (auto& [path, entry] : model)
                if (!disk.count(path))
                    detail += " in the model only: \"" + path + "\";";
                else if (disk[path].bytes != entry.bytes || disk[path].directory != entry.directory)
                    detail += " differs: \"" + path + "\";";
            faults.push_back("after " + after + " the tree differs from the model:" + detail);
            model = disk; // one report per difference
            return;
        }
        std::string folder = pick(true, false, true);
        auto listed = manager->contentsOfDirectoryAtPath(full(folder));
        std::vector<std::string> direct;
        for (auto& [path, entry] : disk)
            if (parentOf(path) == folder)
                direct.push_back(nameOf(path));
        std::sort(direct.begin(), direct.end());
        if (!listed || *listed != direct)
            faults.push_back("after " + after + " the listing of \"" + folder + "\" differs from the disk's");
        std::string file = pick(false, true);
        if (!file.empty()) {
            auto read = manager->contentsAtPath(full(file));
            if (!read || read->toString() != disk[file].bytes)
                faults.push_back(
                    "after " + after + " reading \"" + file + "\" differs from the disk's bytes");
        }
    }
};

TEST(FileTreeReference, SeededOperationsKeepTheTreeTheModelHolds)
{
    unsigned seeds = 10;
    if (const char* env = std::getenv("TARVO_FILE_TREE_SEEDS"))
        seeds = unsigned(std::max(1, std::atoi(env)));
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TemporaryHome home;
        Checker checker;
        checker.root = home.root();
        checker.random.seed(seed);
        static const char* names[]
            = { "write", "folders", "move", "copy", "remove", "killed write", "concurrent writers" };
        constexpr int steps = 50;
        // One kill a seed, in its second half: each costs a child process; and one step of
        // concurrent writers.
        int killAt = steps / 2 + int(checker.random() % (steps / 2));
        int concurrentAt = int(checker.random() % steps);
        if (concurrentAt == killAt)
            concurrentAt = (concurrentAt + 1) % steps;
        for (int step = 0; step < steps; ++step) {
            int kind = int(checker.random() % 21);
            kind = kind < 8 ? 0 : kind < 12 ? 1 : kind < 16 ? 2 : kind < 18 ? 3 : 4;
            if (step == killAt)
                kind = 5;
            if (step == concurrentAt)
                kind = 6;
            switch (kind) {
            case 0:
                checker.writeFile();
                break;
            case 1:
                checker.makeFolders();
                break;
            case 2:
                checker.moveOrCopy(false);
                break;
            case 3:
                checker.moveOrCopy(true);
                break;
            case 4:
                checker.removeItem();
                break;
            case 5:
                checker.killMidWrite();
                break;
            case 6:
                checker.concurrentWriters();
                break;
            }
            checker.compare(std::string(names[kind]) + " at step " + std::to_string(step));
            if (!checker.faults.empty())
                break;
        }
        for (auto& fault : checker.faults)
            ADD_FAILURE() << fault;
        if (HasFailure())
            return;
    }
}

// Whether thread `tid` of this process is waiting in an open.
bool inOpen(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    file >> number;
    return number == SYS_openat || number == SYS_open;
}

// A FIFO is read whole through each road that reads files, whether its reader or its writer came
// first (the writer then waits in its open until the reader's open meets it). The writer writes
// seeded bytes in seeded pieces, more than a pipe holds, and closes; what was read is every byte
// written, in order.
TEST(FileTreeReference, AFifoIsReadWholeWhoeverComesFirst)
{
    struct Road {
        const char* name;
        std::function<std::string(const std::string&)> read;
    };
    const Road roads[] = {
        { "dataWithContentsOfFile",
            [](const std::string& path) {
                auto data = dataWithContentsOfFile(path);
                return data ? data->toString() : "<" + data.error().description() + ">";
            } },
        { "a file input stream",
            [](const std::string& path) {
                auto stream = NSInputStream::inputStreamWithFileAtPath(path);
                stream->open();
                std::string all;
                uint8_t buffer[4096];
                for (long got; (got = stream->read(buffer, sizeof buffer)) > 0;)
                    all.append(reinterpret_cast<char*>(buffer), size_t(got));
                stream->close();
                return all;
            } },
    };
    for (unsigned seed = 1; seed <= 32; ++seed) {
        std::mt19937 random(seed);
        std::string bytes(random() % 3 == 0 ? random() % 16 : 1000 + random() % 300000, '\0');
        for (auto& c : bytes)
            c = char(random());
        for (const auto& road : roads) {
            for (bool writerFirst : { true, false }) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << road.name << ", "
                                                << (writerFirst ? "the writer first" : "the reader first"));
                TemporaryHome home;
                auto path = home.path("fifo");
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                std::atomic<pid_t> writerTid { 0 }, readerTid { 0 };
                std::atomic<bool> wrote { false }, readDone { false };
                std::string read;
                auto write = [&] {
                    // A reader that let this writer through and left makes the writes fail, not
                    // end the process (the signal stays pending on this thread, which then ends).
                    sigset_t pipeSignal;
                    sigemptyset(&pipeSignal);
                    sigaddset(&pipeSignal, SIGPIPE);
                    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                    writerTid = pid_t(::gettid());
                    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                    bool whole = fd >= 0;
                    std::mt19937 pieces(seed * 7);
                    for (size_t at = 0; whole && at < bytes.size();) {
                        size_t piece = std::min(bytes.size() - at, size_t(1 + pieces() % 70000));
                        ssize_t put = ::write(fd, bytes.data() + at, piece);
                        whole = put > 0;
                        at += put > 0 ? size_t(put) : 0;
                    }
                    if (fd >= 0)
                        ::close(fd);
                    wrote = whole;
                };
                auto readAll = [&] {
                    readerTid = pid_t(::gettid());
                    read = road.read(path);
                    readDone = true;
                };
                auto giveUp = std::chrono::steady_clock::now() + hangGuard;
                auto waitInOpen = [&](std::atomic<pid_t>& tid) {
                    while ((tid == 0 || !inOpen(tid)) && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::yield();
                };
                std::thread first(writerFirst ? std::function<void()>(write) : std::function<void()>(readAll));
                waitInOpen(writerFirst ? writerTid : readerTid);
                std::thread second(writerFirst ? std::function<void()>(readAll) : std::function<void()>(write));
                (writerFirst ? first : second).join();
                // A reader waiting for a writer that came and went is given an end, so that a lost
                // write fails here rather than hangs.
                while (!readDone && std::chrono::steady_clock::now() < giveUp) {
                    if (readerTid != 0 && inOpen(readerTid)) {
                        int late = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        if (late >= 0)
                            ::close(late);
                    }
                    std::this_thread::yield();
                }
                (writerFirst ? second : first).join();
                EXPECT_TRUE(wrote) << "the writer's bytes found no reader";
                EXPECT_EQ(read.size(), bytes.size());
                EXPECT_TRUE(read == bytes) << "the bytes read differ from those written";
            }
        }
        if (HasFailure())
            return;
    }
}

} // namespace
