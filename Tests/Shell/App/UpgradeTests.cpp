// The upgrade check: a member's home as the previous release left it, opened by today's app.
// PreviousReleaseHome/ was written by that release's own build: its headless walk against the
// stand-in (signed in, every tab's screens, ended before the sign-out), then its credential
// storage given four credentials. Kept: the member's store (330 rows), the user defaults, the
// credentials file, the image cache's index and 13 of the 71 files it lists (the others left out
// for size: an index listing a file the cache folder lost is a home of its own). The walk ran on a
// clock 11 years ahead, so the cache's entries stay unexpired until the end of 2037.
//
// A child launches today's app on a copy of it. Right after the launch it reads, through today's
// code, every row of the store (each attribute, each relationship, each archived field unarchived),
// the user defaults, the credentials, and every cache entry; Python's sqlite3 and plistlib read
// the fixture itself (UpgradeHomePythonReference.py) and the two must agree. The member must then
// be signed in again by the launch itself, and afterwards the copy, read again by Python, still
// holds every row, sign-in key, credential and cache entry.
#include "DataModel/TRDataCenter.h"
#include "Libraries/ImageCache/RICache.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/CoreData/NSManagedObjectModel.h"
#include "Platform/CoreData/NSPersistentStoreCoordinator.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/NSURLCredentialStorage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIAlertView.h"
#include "Platform/UIKit/UIApplicationMain.h"
#include "Platform/UIKit/UIWindow.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/App/ISAppDelegate.h"
#include "Shell/App/TRMainViewController.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/ChildErrors.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/ValueDescription.h"
#include "Tools/DevServer/DevServer.h"
#include "Tools/DevServer/DevStore.h"
#include "ViewController/Setting/TRLoginViewController.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kMember = "u001";
constexpr const char* kScript = "Tests/Shell/App/UpgradeHomePythonReference.py";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// A text as the reference describes it ("s<hex>").
std::string textOf(const std::string& description) { return bytesFromHex(std::string_view(description).substr(1)); }

// What the reference reads in a home (the fixture, or the copy after today's run).
std::vector<std::string> readByPython(const std::string& home)
{
    auto run = runPythonReference(kScript, home + "\n" + kMember + "\n");
    EXPECT_TRUE(run.ran) << run.output;
    return linesOf(run.output);
}

// A stored field as the reference describes its column: booleans and integers as integers, dates
// as their seconds since 1970, a to-one as the related row's number.
std::string columnDescription(const NSAttributeDescription& attribute, const Value& value)
{
    if (value.isNil())
        return "n";
    if (attribute.attributeType == NSAttributeType::Boolean && value.boolean())
        return *value.boolean() ? "i1" : "i0";
    if (attribute.attributeType == NSAttributeType::Date && value.date())
        return "r" + referenceBits(value.date()->timeIntervalSince1970);
    return referenceDescription(value);
}

// The child's report: the same facts as the reference's, read by today's code.
void reportStore(std::ostream& out)
{
    auto context = TRDataCenter::mainCenter()->managedObjectContext();
    auto coordinator = context->persistentStoreCoordinator();
    out << (coordinator->hasStore() ? "store open" : "store closed") << std::endl;
    for (auto& entity : coordinator->managedObjectModel()->entities()) {
        auto objects = context->executeFetchRequest(*NSFetchRequest::make(entity->name()));
        if (!objects.ok()) {
            out << "fetch failed " << entity->name() << std::endl;
            continue;
        }
        for (auto& object : *objects) {
            std::string key = entity->name() + "/" + std::to_string(object->objectID()->rowID());
            out << "row " << key << "\n";
            for (auto& attribute : entity->attributes()) {
                Value value = object->valueForKey(attribute.name);
                out << "field " << key << " " << attribute.name << " " << columnDescription(attribute, value) << "\n";
                if (attribute.attributeType == NSAttributeType::Binary && value.data()) {
                    auto graph = NSKeyedUnarchiver::unarchiveObjectWithData(*value.data());
                    out << "archive " << key << " " << attribute.name << " "
                        << (graph.ok() ? referenceDescription(*graph) : std::string("!")) << "\n";
                }
            }
            for (auto& relationship : entity->relationships()) {
                std::string rows;
                if (relationship.toMany) {
                    for (auto& target : object->relatedObjects(relationship.name))
                        rows += (rows.empty() ? "i" : ",i") + std::to_string(target->objectID()->rowID());
                    rows = "[" + rows + "]";
                } else {
                    auto target = object->relatedObject(relationship.name);
                    rows = target ? "i" + std::to_string(target->objectID()->rowID()) : "n";
                }
                out << "field " << key << " " << relationship.name << " " << rows << "\n";
            }
        }
    }
    out.flush();
}

// The credential of a space the file names ("server:<scheme>|host|port|realm|method", or
// "proxy:<type>|..."), as the app's storage answers for that space.
std::string credentialFor(const std::string& key)
{
    std::vector<std::string> parts;
    std::istringstream in(key);
    for (std::string part; std::getline(in, part, '|');)
        parts.push_back(part);
    if (parts.size() != 5)
        return "unreadable key";
    NSURLProtectionSpace space;
    auto colon = parts[0].find(':');
    if (parts[0].starts_with("proxy:"))
        space.proxyType = parts[0].substr(colon + 1);
    else
        space.protocol = parts[0].substr(colon + 1);
    space.host = parts[1];
    space.port = std::atoi(parts[2].c_str());
    space.realm = parts[3];
    space.authenticationMethod = parts[4];
    auto credential = NSURLCredentialStorage::sharedCredentialStorage()->defaultCredentialForProtectionSpace(space);
    if (!credential)
        return "none";
    return referenceDescription(Value(credential->user)) + " " + referenceDescription(Value(credential->password));
}

void reportRest(std::ostream& out, const std::vector<std::string>& reference)
{
    auto defaults = NSUserDefaults::standardUserDefaults()->dictionaryRepresentation();
    if (defaults.isDictionary())
        for (auto& [key, value] : *defaults.dictionary())
            out << "default " << referenceDescription(Value(std::string(key))) << " " << referenceDescription(value) << "\n";
    auto cache = RICache::globalCache();
    for (auto& line : reference) {
        auto w = words(line);
        if (w[0] == "credential")
            out << "credential " << w[1] << " " << credentialFor(textOf(w[1])) << "\n";
        if (w[0] == "cache") {
            auto data = cache->dataForKey(w[1]);
            out << "served " << w[1] << " " << (data ? hexBytes(data->stringView()) : std::string("none")) << "\n";
        }
    }
    auto credentials = TRUtility::storedCredentials();
    out << "credentials " << (credentials ? credentials->userID : std::string("none")) << std::endl;
}

// Runs this program's child test on `home`; answers what it reported.
std::vector<std::string> runChild(const std::string& home, const std::string& referencePath)
{
    std::string reportPath = home + ".report";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TARVO_HOME="))
            env.push_back(*e);
    env.push_back("TARVO_HOME=" + home);
    env.push_back("TARVO_UPGRADE_REFERENCE=" + referencePath);
    env.push_back("TARVO_UPGRADE_REPORT=" + reportPath);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=Upgrade.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { self.data(), filter.data(), disabled.data(), nullptr };
    ChildErrors errors;
    pid_t child = ::fork();
    if (child == 0) {
        errors.redirectInChild();
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status << "\n"
                                                                 << errors.text();
    EXPECT_NO_CHILD_SANITIZER_REPORT(errors);
    std::ifstream in(reportPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return linesOf(text.str());
}

// The reference's lines of these kinds that `read` does not hold, a few of them shown.
std::string missing(const std::vector<std::string>& reference, const std::vector<std::string>& read,
    const std::set<std::string>& kinds, size_t* count = nullptr)
{
    std::set<std::string> have(read.begin(), read.end());
    std::string shown;
    size_t n = 0;
    for (auto& line : reference)
        if (kinds.count(line.substr(0, line.find(' '))) && !have.count(line) && ++n <= 5)
            shown += "\n  " + line.substr(0, 160);
    if (count)
        *count = n;
    return n ? std::to_string(n) + " not read back, among them:" + shown : "";
}

} // namespace

// The child's body; run only by the check below, in a process of its own.
TEST(Upgrade, DISABLED_Child)
{
    const char* referencePath = std::getenv("TARVO_UPGRADE_REFERENCE");
    const char* reportPath = std::getenv("TARVO_UPGRADE_REPORT");
    ASSERT_TRUE(referencePath && reportPath);
    std::ifstream referenceFile(referencePath);
    std::ostringstream referenceText;
    referenceText << referenceFile.rdbuf();
    auto reference = linesOf(referenceText.str());
    std::ofstream out(reportPath, std::ios::binary);

    // The stand-in still takes the passcode it once sent this member (as one restarted keeps it).
    auto server = DevServer::make({ ":memory:", true });
    ASSERT_TRUE(server.ok() && server.value()->start().ok());
    ::setenv("TARVO_BASE_HOST", server.value()->baseURL().c_str(), 1);
    std::string phone, passcode;
    for (auto& line : reference) {
        auto w = words(line);
        if (w[0] == "default" && textOf(w[1]) == "TRPhoneNumberKey")
            phone = textOf(w[2]);
        if (w[0] == "default" && textOf(w[1]) == "TRPasscodeKey")
            passcode = textOf(w[2]);
    }
    server.value()->store().put("passcode", phone, Value::makeDictionary({ { "code", passcode } }));

    registerInterfaceFiles();
    UITestDriver driver(UITestDriverAttachToApplication {});
    auto delegate = std::dynamic_pointer_cast<ISAppDelegate>(UIApplicationLaunch(ISAppDelegateClassName));
    ASSERT_NE(delegate, nullptr);
    // What the launch opened, before any reply can change it.
    reportStore(out);
    reportRest(out, reference);

    auto login = std::dynamic_pointer_cast<TRLoginViewController>(delegate->window()->rootViewController());
    ASSERT_NE(login, nullptr);
    // Signed in when the tab bar shows; a refused sign-in ends in an alert.
    auto signedIn = [&] {
        auto main = login->mainViewController();
        return main && main->view()->window();
    };
    driver.pumpUntil([&] { return signedIn() || !UIAlertView::visibleAlerts().empty(); }, hangGuardSeconds);
    if (signedIn())
        out << "signed in" << std::endl;
    else
        out << "not signed in: "
            << (UIAlertView::visibleAlerts().empty() ? "nothing shown" : UIAlertView::visibleAlerts().front()->message())
            << std::endl;
    TRDataCenter::waitForWriter();
    UIApplicationEnd();
    server.value()->stop();
    out << "done" << std::endl;
    out.close();
    std::fflush(nullptr);
    std::_Exit(0);
}

TEST(Upgrade, AHomeOfThePreviousReleaseOpensWholeAndTheMemberIsSignedInAgain)
{
    auto fixture = std::filesystem::path(std::getenv("TARVO_SOURCE_DIR")) / "Tests/Shell/App/PreviousReleaseHome";
    auto root = std::filesystem::temp_directory_path() / ("upgrade-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // The reference reads a copy of its own: SQLite adds files beside a store it opens.
    auto before = root / "before", home = root / "home";
    for (auto& copy : { before, home }) {
        std::filesystem::create_directories(copy);
        std::filesystem::copy(fixture, copy, std::filesystem::copy_options::recursive);
    }

    auto reference = readByPython(before.string());
    size_t rows = std::count_if(reference.begin(), reference.end(), [](auto& l) { return l.starts_with("row "); });
    ASSERT_EQ(rows, 330u) << "the fixture's store, as sqlite3 reads it";
    auto referencePath = (root / "reference.txt").string();
    {
        std::ofstream file(referencePath, std::ios::binary);
        for (auto& line : reference)
            file << line << "\n";
    }

    auto read = runChild(home.string(), referencePath);
    auto told = [&](const std::string& line) { return std::find(read.begin(), read.end(), line) != read.end(); };
    ASSERT_TRUE(told("done")) << "the child ran to its end";
    EXPECT_TRUE(told("store open"));

    // Every row, field, relationship and archived field as sqlite3 and plistlib read them; the
    // same rows, none more.
    EXPECT_EQ(missing(reference, read, { "row", "field", "archive" }), "");
    std::set<std::string> referenceRows, readRows;
    for (auto& line : reference)
        if (line.starts_with("row "))
            referenceRows.insert(line);
    for (auto& line : read)
        if (line.starts_with("row "))
            readRows.insert(line);
    EXPECT_EQ(readRows, referenceRows);
    // The user defaults and the credentials, entry for entry; the member signed in by the keys.
    EXPECT_EQ(missing(reference, read, { "default", "credential" }), "");
    EXPECT_TRUE(told(std::string("credentials ") + kMember));
    // Each cache entry the index lists is served with the file's bytes, or not at all when the
    // home lacks its file.
    double now = double(::time(nullptr));
    std::vector<std::string> served;
    for (auto& line : reference) {
        auto w = words(line);
        if (w[0] != "cache")
            continue;
        ASSERT_GT(std::atof(w[2].c_str()), now) << "the fixture's cache entries have expired: make the fixture again";
        served.push_back("served " + w[1] + " " + w[3]);
    }
    EXPECT_EQ(served.size(), 71u);
    EXPECT_EQ(missing(served, read, { "served" }), "");
    auto signIn = std::find_if(read.begin(), read.end(), [](auto& l) { return l.find("signed in") != std::string::npos; });
    EXPECT_TRUE(told("signed in")) << "the launch signs the member in again by itself: "
                                   << (signIn == read.end() ? std::string("nothing told") : *signIn);

    // The home after today's run: every row still there in a sound file, the sign-in's keys, every
    // credential and every cache entry with its file.
    auto after = readByPython(home.string());
    std::vector<std::string> kept;
    for (auto& line : reference)
        if (line.starts_with("row ") || line.starts_with("credential ") || line.starts_with("cache ")
            || (line.starts_with("default ") && textOf(words(line)[1]).starts_with("TR")))
            kept.push_back(line);
    EXPECT_EQ(missing(kept, after, { "row", "credential", "cache", "default" }), "");
    sqlite3* db = nullptr;
    auto store = (home / "Library" / kMember / "DataModel" / "TarvoData.sqlite").string();
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    for (auto& entry : std::filesystem::recursive_directory_iterator(home / "Library"))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    std::filesystem::remove_all(root);
}
