// The local store against plain SQLite on the same work:
//  - store.ingest: 10,000 member records (already parsed values) through newUserWithJsonObject
//    into a new user's empty store, then saveContext and waiting until the file has them; against
//    the same rows (the interests archived the same way) written into a new file with one prepared
//    upsert statement in one transaction. Interleaved rounds, the first pair a warm-up. Both
//    sides archive every record's interests list.
//  - store.fetch50: the 50 newest of 10,000 activities through the fetched-results controller,
//    against the same SQL query on the same file.
//  - store.members5000 / store.members5000.again: the 5,000 contacts of the directory (every
//    column of each member, identifier order) fetched and their name, company and profession
//    read: first into a store object of their own (no member known yet), then again in the main
//    store that already holds them unchanged; against the same SELECT on the same file with
//    every row made into values.
//  - store.mainloop.stall: the main run loop's longest stall while a background store object
//    stores the 10,000 members (marked as contacts) and saves, and a screen stores a small reply
//    of 20 members (half of them in the directory) on the main queue meanwhile; against one frame
//    (1/60 s). The stall is told by probes a thread queues on the main queue every millisecond:
//    the longest any waited to run. The largest of five rounds.
//  - store.directory.stall: the same with the directory stored alone (no screen storing beside
//    it), so that its pieces and their merges into the main context are all the main loop does.
#include "Bench/MedianReporter.h"
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "DataModel/TarvoDataModel.h"
#include "DataModel/User.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSKeyedArchiver.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRecords = 10000;
std::filesystem::path home;
int userCounter = 0;

Value memberRecord(int i)
{
    return Value::makeDictionary({ { "_id", "member-" + std::to_string(i) },
        { "name", "会员" + std::to_string(i) }, { "associationId", "assoc-1" },
        { "phone", "1380000" + std::to_string(10000 + i) },
        { "mail", "m" + std::to_string(i) + "@example.org" },
        { "enterpriseName", "公司" + std::to_string(i % 300) }, { "enterpriseIndustry", "制造" },
        { "profession", "工程" }, { "job", "经理" }, { "school", "大学" },
        { "userFace", "http://127.0.0.1/face/" + std::to_string(i) + ".png" }, { "group", "A" },
        { "degree", i % 6 }, { "sex", i % 2 }, { "score", i % 100 },
        { "birthday", 400000000000LL + i * 1000LL }, { "interests", Value::makeArray({ "读书", "跑步" }) } });
}

const std::vector<Value>& records()
{
    static std::vector<Value> all = [] {
        std::vector<Value> v;
        for (int i = 0; i < kRecords; ++i)
            v.push_back(memberRecord(i));
        return v;
    }();
    return all;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "store bench: %s\n", what);
    std::exit(1);
}

void switchToFreshUser()
{
    TRUtility::updateLoggedinUserID("bench-" + std::to_string(++userCounter), "n", "p", "c");
    TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
    TRDataCenter::mainCenter()->managedObjectContext(); // open the store outside the timing
}

// One round of ours: a fresh user's store opened (untimed), then the records stored, saved and
// waited for until the file has them.
double oursIngest()
{
    switchToFreshUser();
    auto center = TRDataCenter::mainCenter();
    return secondsOf([&] {
        for (auto& record : records())
            center->newUserWithJsonObject(record);
        if (!center->saveContext())
            fail("save failed");
        TRDataCenter::waitForWriter();
    });
}

// One round of the peer: a new file with the same columns the store keeps for these records
// (untimed), then the rows upserted by identifier with one prepared statement in one transaction.
double peerIngest()
{
    static const char* columns[] = { "identifier", "name", "associationID", "phone", "mail", "enterpriseName",
        "enterpriseIndustry", "profession", "job", "school", "userFace", "grp", "degree", "sex", "score",
        "birthday", "interestTags" };
    static const char* keys[] = { "_id", "name", "associationId", "phone", "mail", "enterpriseName",
        "enterpriseIndustry", "profession", "job", "school", "userFace", "group", "degree", "sex", "score",
        "birthday", "interests" };
    constexpr int n = sizeof columns / sizeof *columns;
    auto path = (home / ("peer-" + std::to_string(++userCounter) + ".sqlite")).string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    std::string create = "CREATE TABLE users (pk INTEGER PRIMARY KEY", insert = "INSERT INTO users (",
                values = "VALUES (", update = " ON CONFLICT(identifier) DO UPDATE SET ";
    for (int c = 0; c < n; ++c) {
        create += std::string(", ") + columns[c];
        insert += std::string(c ? ", " : "") + columns[c];
        values += c ? ", ?" : "?";
        if (c)
            update += std::string(c > 1 ? ", " : "") + columns[c] + " = excluded." + columns[c];
    }
    create += "); CREATE UNIQUE INDEX users_identifier ON users (identifier);";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    std::string sql = insert + ") " + values + ")" + update;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    double seconds = secondsOf([&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (auto& record : records()) {
            for (int c = 0; c < n; ++c) {
                const Value& v = record[keys[c]];
                if (auto s = v.string())
                    sqlite3_bind_text(stmt, c + 1, s->data(), int(s->size()), SQLITE_TRANSIENT);
                else if (std::string(keys[c]) == "birthday")
                    sqlite3_bind_double(stmt, c + 1, double(v.intValue()) / 1000.0);
                else if (v.isArray()) {
                    auto data = NSKeyedArchiver::archivedDataWithRootObject(v).value();
                    sqlite3_bind_blob(stmt, c + 1, data.bytes(), int(data.length()), SQLITE_TRANSIENT);
                } else if (v.isNumber())
                    sqlite3_bind_int64(stmt, c + 1, v.intValue());
                else
                    sqlite3_bind_null(stmt, c + 1);
            }
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seconds;
}

std::string fetchStorePath;
constexpr int kMembers = 5000;

Value columnValue(sqlite3_stmt* stmt, int c)
{
    switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
        return Value(int64_t(sqlite3_column_int64(stmt, c)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, c));
    case SQLITE_TEXT:
        return Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
            size_t(sqlite3_column_bytes(stmt, c))));
    case SQLITE_BLOB:
        return Value(Data(sqlite3_column_blob(stmt, c), size_t(sqlite3_column_bytes(stmt, c))));
    default:
        return Value::null();
    }
}

// Every row the statement gives, as the peer's values, leaving it ready to run again.
std::vector<std::vector<Value>> readRows(sqlite3_stmt* stmt)
{
    std::vector<std::vector<Value>> rows;
    int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<Value> row;
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c)
            row.push_back(columnValue(stmt, c));
        rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
}

std::string membersUser;

void prepareActivities()
{
    switchToFreshUser();
    membersUser = TRUtility::loggedinUserID();
    auto center = TRDataCenter::mainCenter();
    for (int i = 0; i < kRecords; ++i)
        center->newActivityWithJsonObject(Value::makeDictionary(
            { { "_id", "activity-" + std::to_string(i) }, { "title", "活动" + std::to_string(i) },
                { "location", "上海" }, { "tag", i % 3 ? "OFFICIAL" : "PRIVATE" },
                { "beginDate", 1400000000000LL + (i * 7919LL % kRecords) * 60000LL }, { "fee", 100 },
                { "description", "一次活动的说明文字" } }));
    for (int i = 0; i < kMembers; ++i) {
        auto record = memberRecord(i);
        record.set("_id", "contact-" + std::to_string(i));
        center->newUserWithJsonObject(record)->setInContact(true);
    }
    center->saveContext();
    TRDataCenter::waitForWriter();
    fetchStorePath = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
}

// What the directory reads of each member.
size_t readMembers(const std::vector<std::shared_ptr<User>>& users)
{
    size_t bytes = 0;
    for (auto& user : users)
        for (const Value& v : { user->name(), user->enterpriseName(), user->profession() })
            if (auto s = v.string())
                bytes += s->size();
    return bytes;
}

double oursMembers(const std::shared_ptr<TRDataCenter>& center)
{
    size_t bytes = 0;
    double seconds = secondsOf([&] {
        auto users = center->allFriends();
        if (!users || users->size() != kMembers)
            fail("the members' fetch failed");
        bytes = readMembers(*users);
    });
    benchmark::DoNotOptimize(bytes);
    return seconds;
}

struct MembersPeer {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    MembersPeer()
    {
        // One connection on one thread, as the store's own: no per-call locking inside SQLite.
        sqlite3_open_v2(fetchStorePath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        auto entity = TarvoDataModel()->entityNamed("User");
        std::string sql = "SELECT Z_PK";
        for (auto& a : entity->attributes())
            sql += ", \"Z" + a.name + "\"";
        sql += " FROM \"Z_User\" WHERE \"ZinContact\" = 1 ORDER BY \"Zidentifier\", Z_PK";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            fail("the peer's query does not prepare");
    }
    ~MembersPeer()
    {
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    double run()
    {
        size_t bytes = 0;
        double seconds = secondsOf([&] {
            auto entity = TarvoDataModel()->entityNamed("User");
            size_t name = *entity->attributeIndex("name") + 1,
                   company = *entity->attributeIndex("enterpriseName") + 1,
                   profession = *entity->attributeIndex("profession") + 1;
            auto rows = readRows(stmt);
            if (rows.size() != kMembers)
                fail("the peer's query failed");
            for (auto& row : rows)
                for (size_t c : { name, company, profession })
                    if (auto s = row[c].string())
                        bytes += s->size();
        });
        benchmark::DoNotOptimize(bytes);
        return seconds;
    }
};

void oursFetch(benchmark::State& state)
{
    auto center = TRDataCenter::mainCenter();
    for (auto _ : state) {
        auto controller = center->allHistoryActivitysControllerWithTag("", Value(50));
        if (!controller->performFetch().ok() || controller->fetchedObjects().size() != 50)
            state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(controller->fetchedObjects().back()->valueForKey("title"));
    }
}

void sqliteFetch(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(fetchStorePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto entity = TarvoDataModel()->entityNamed("Activity");
    std::string sql = "SELECT Z_PK";
    for (auto& a : entity->attributes())
        sql += ", \"Z" + a.name + "\"";
    sql += " FROM \"Z_Activity\" ORDER BY \"ZbeginDate\" DESC, Z_PK LIMIT 50";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    for (auto _ : state) {
        auto rows = readRows(stmt);
        if (rows.size() != 50)
            state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// One round of store.mainloop.stall (or, without the screen's reply, store.directory.stall) on a
// fresh user's store: the longest wait of a main-queue probe in seconds.
double mainLoopStall(bool screenStores)
{
    switchToFreshUser();
    auto main = TRDataCenter::mainCenter();
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> saved { false }, stop { false };
    std::atomic<int64_t> longest { 0 }; // nanoseconds, changed on the main thread only
    auto background = TRDataCenter::make();
    std::thread starter([&] {
        background->managedObjectContext()->performBlock([&] {
            for (int i = 0; i < kRecords; ++i) {
                if (auto user = background->newUserWithJsonObject(records()[size_t(i)]))
                    user->setInContact(true);
                if (screenStores && i == kRecords / 4)
                    DispatchQueue::main()->async([&] {
                        for (int k = 0; k < 20; ++k)
                            main->newUserWithJsonObject(
                                memberRecord(k % 2 ? kRecords / 2 + k * 97 : kRecords + k));
                        main->saveContext();
                    });
            }
            if (!background->saveContext())
                fail("background save failed");
            saved = true;
        });
    });
    std::thread probes([&] {
        while (!stop) {
            auto posted = Clock::now();
            DispatchQueue::main()->async([&, posted] {
                int64_t waited
                    = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
                if (waited > longest)
                    longest = waited;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    NSRunLoop::main()->runUntil([&] { return saved.load(); }, 600);
    starter.join();
    stop = true;
    probes.join();
    NSRunLoop::main()->runUntil([] { return !DispatchQueue::mainQueueHasWork(); }, 60);
    TRDataCenter::waitForWriter();
    return double(longest.load()) / 1e9;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            std::string name = run.run_name.function_name;
            // Times in one unit (nanoseconds), whatever unit each benchmark reports in.
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = seconds;
            else if (run.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    home = std::filesystem::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
    NSUserDefaults::resetStandardUserDefaults();
    records();
    prepareActivities();
    // The fetches run first, on the activities' store; each ingest run switches to a new user.
    benchmark::RegisterBenchmark("fetch50/ours", oursFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("fetch50/sqlite", sqliteFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The console reporter may leave a colour reset at the start of the line: begin a new one.
    std::printf("\n");
    auto ratio = [&](const char* name, const char* ours, const char* peer, double goal) {
        auto median = [&](const std::string& name) {
            for (auto& [key, value] : reporter.medians)
                if (key.rfind(name, 0) == 0)
                    return value;
            return 0.0;
        };
        double a = median(ours), b = median(peer);
        if (a > 0 && b > 0)
            std::printf("ratio %s %.2f goal %g\n", name, a / b, goal);
    };
    ratio("store.fetch50", "fetch50/ours", "fetch50/sqlite", 2);
    for (auto [name, screenStores] :
        { std::pair { "store.mainloop.stall", true }, std::pair { "store.directory.stall", false } }) {
        double worst = 0;
        for (int round = 0; round < 5; ++round)
            worst = std::max(worst, mainLoopStall(screenStores));
        std::printf("%s longest %.1f ms\n", name, worst * 1000);
        std::printf("ratio %s %.2f goal 1\n", name, worst * 60);
    }
    // Each round switches to a new user; the first pair warms both sides.
    oursIngest();
    peerIngest();
    printInterleavedRatio("store.ingest", interleavedRatio(11, oursIngest, peerIngest), "3");
    {
        // Back on the store that holds the members (the ingest runs switched users).
        TRUtility::updateLoggedinUserID(membersUser, "n", "p", "c");
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        auto main = TRDataCenter::mainCenter();
        main->managedObjectContext();
        oursMembers(main); // the main store now holds every member
        MembersPeer peer;
        printInterleavedRatio("store.members5000",
            interleavedRatio(
                9, [] { return oursMembers(TRDataCenter::make()); }, [&] { return peer.run(); }),
            "2");
        printInterleavedRatio("store.members5000.again",
            interleavedRatio(
                9, [&] { return oursMembers(main); }, [&] { return peer.run(); }),
            "2");
    }
    std::filesystem::remove_all(home);
    return 0;
}
