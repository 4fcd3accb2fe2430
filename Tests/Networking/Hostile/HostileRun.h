// The hostile-reply check of every endpoint the service client calls (the stand-in's endpoint
// table, and signing in): the process's base host is a HostileServer in front of the real stand-in. Once,
// each endpoint's request goes through to the stand-in alone, so that its call and valid reply are known.
// Then each round serves every endpoint given a changed reply at once (one session manager each, so that
// replies that never end run side by side, each ended by the request's own timeout), runs the real requests
// with a recording delegate and stores what the list screens store through their own store steps. What must
// hold, as findings otherwise:
// - each request ends, with exactly one final call: its success operation or one failure, never
//   both, never twice (the envelope and the data once at most each);
// - a cut body or one that never ends is a failure; a success carries a body of the kind the
//   valid reply's had (or none);
// - the stored rows, read back with plain SQL, are those the reply model (ReplyStoreModel) says
//   for every reply stored so far: nothing stored that the model refuses, nothing earlier lost
//   (an activity's details too, which a list in its record replaces).
// Shared by the seeded test and the fuzz target; it signs in as the stand-in's demo member.
#pragma once

#include "Tests/Networking/Hostile/HostileReplies.h"
#include "Tests/Networking/StandIn/StandInEndpoints.h"
#include "Tests/Support/ReplyStoreModel.h"

#include "DataModel/TRDataCenter.h"
#include "DataModel/TRWorkingFolder.h"
#include "Networking/TRSessionManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Shell/TRUtility.h"
#include "Tests/Support/HangGuard.h"

#include <filesystem>
#include <set>
#include <span>

namespace hostile {

// One endpoint of a round and how its reply is changed (none: the valid reply), by the seed's
// draws; the same endpoint, change and seed change the reply the same way.
struct Call {
    size_t endpoint;
    std::optional<Mutation> mutation;
    uint64_t seed { 0 };
};

class HostileRun {
public:
    // Made on first use: the stand-in, the server in front of it, a home of the process's own,
    // the sign-in and the pass of every endpoint to the stand-in. Aborts when any of it fails.
    static HostileRun& shared(const std::string& name)
    {
        static HostileRun* run = new HostileRun(name);
        return *run;
    }
    // The stand-in behind the server (the endpoint table's cases use it while they are made).
    static DevServer& standIn() { return *standInSlot(); }

    const std::vector<standin::EndToEndCase>& endpoints() const { return _endpoints; }
    // The endpoints the stand-in answered with success, which the rounds change.
    const std::vector<size_t>& served() const { return _served; }
    size_t indexOf(const std::string& name) const
    {
        for (size_t i = 0; i < _endpoints.size(); ++i)
            if (_endpoints[i].name == name)
                return i;
        std::abort();
    }

    // One round; the findings, "" each when all held.
    std::vector<std::string> round(const std::vector<Call>& calls)
    {
        std::vector<std::string> findings;
        // Calls of one target go in separate waves: the server tells them apart by their target.
        std::vector<std::vector<Call>> waves;
        for (const Call& call : calls) {
            auto wave = std::find_if(waves.begin(), waves.end(), [&](const std::vector<Call>& w) {
                return std::none_of(w.begin(), w.end(),
                    [&](const Call& other) { return _keys[other.endpoint] == _keys[call.endpoint]; });
            });
            if (wave == waves.end())
                waves.emplace_back().push_back(call);
            else
                wave->push_back(call);
        }
        for (auto& wave : waves)
            runWave(wave, findings);
        return findings;
    }

private:
    struct Flight {
        Call call;
        Reply reply;
        std::shared_ptr<TRSessionManager> manager;
        std::shared_ptr<TRURLJSONRequest> request;
        std::shared_ptr<RecordingDelegate> delegate;
    };

    explicit HostileRun(const std::string& name)
    {
        auto started = DevServer::make({ ":memory:", true });
        if (!started.ok() || !started.value()->start().ok())
            std::abort();
        _standIn = started.value().release();
        standInSlot() = _standIn;
        _server = new HostileServer("127.0.0.1", _standIn->port());
        // Before anything asks for the base host: it is read once per process.
        ::setenv("TARVO_BASE_HOST", _server->baseURL().c_str(), 1);
        auto home = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("TARVO_HOME", home.c_str(), 1);
        NSUserDefaults::resetStandardUserDefaults();
        signIn();
        _endpoints = standin::standInEndpoints();
        // Signing in, last, as its reply gives the session the calls before it use; with the
        // passcode the invitation code's call had sent (a passcode serves once).
        _endpoints.push_back({ "Login",
            [] {
                return made<TRLoginRequest>([](TRLoginRequest& r) {
                    r.setName(std::string(DevServer::kDemoName));
                    r.setPhone(std::string(DevServer::kDemoPhone));
                    r.setPassword(standIn().passcodeFor(DevServer::kDemoPhone).value_or(""));
                });
            },
            "POST", "/app/account/applogin", standin::CookieKind::None,
            { "trLoginRequestSucceedWithSessionIDUserID" } });
        // Each endpoint alone, through to the stand-in: its call, and its valid reply.
        for (size_t i = 0; i < _endpoints.size(); ++i) {
            size_t before = _server->passedOn().size();
            Flight flight = launch({ i, std::nullopt }, std::nullopt);
            if (!finish({ &flight, 1 }))
                std::abort();
            auto passed = _server->passedOn();
            if (passed.size() != before + 1)
                std::abort();
            _keys.push_back(passed.back());
            auto ops = flight.delegate->operations();
            _validKinds.push_back(Value::Kind::Missing);
            if (ops == _endpoints[i].operations) {
                _served.push_back(i);
                for (auto& event : flight.delegate->events())
                    if (!_endpoints[i].operations.empty()
                        && event.operation == _endpoints[i].operations.back())
                        _validKinds.back() = event.object.kind();
                store(flight);
            }
        }
        // A reply that never ends is ended by the request's own timeouts: short ones for the
        // rounds' requests (made after this), so that a round takes seconds. A valid reply they
        // cut on a loaded machine is a failure, which the checks allow.
        auto configuration = TRSessionManager::defaultManager()->defaultConfiguration();
        configuration->setTimeoutIntervalForRequest(4);
        configuration->setTimeoutIntervalForResource(5);
    }

    void signIn()
    {
        auto passcode = [&]() -> std::optional<std::string> {
            auto invite = TRGetInviteCodeRequest::make();
            invite->setUserName(std::string(DevServer::kDemoName));
            invite->setPhoneNumber(std::string(DevServer::kDemoPhone));
            if (!runAlone(invite))
                return std::nullopt;
            return _standIn->passcodeFor(DevServer::kDemoPhone);
        }();
        if (!passcode)
            std::abort();
        auto login = TRLoginRequest::make();
        login->setName(std::string(DevServer::kDemoName));
        login->setPhone(std::string(DevServer::kDemoPhone));
        login->setPassword(*passcode);
        auto delegate = RecordingDelegate::make();
        login->setDelegate(delegate);
        if (!runAlone(login))
            std::abort();
        std::optional<Value> ids;
        for (auto& event : delegate->events())
            if (event.operation == "trLoginRequestSucceedWithSessionIDUserID")
                ids = event.object;
        if (!ids)
            std::abort();
        TRUtility::updateLoggedinUserID(
            (*ids)["userId"].stringValue(), DevServer::kDemoName, DevServer::kDemoPhone, *passcode);
        TRUtility::updateSessionID((*ids)["sessionId"].stringValue());
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        TRSessionManager::defaultManager()->setSessionID((*ids)["sessionId"].stringValue());
        // The store's file is there before the first reply is read back.
        (void)TRDataCenter::mainCenter()->managedObjectContext();
    }

    static DevServer*& standInSlot()
    {
        static DevServer* slot = nullptr;
        return slot;
    }

    static bool runAlone(const std::shared_ptr<TRURLJSONRequest>& request)
    {
        auto manager = TRSessionManager::makeWithoutNetworkThread();
        manager->addURLRequest(request);
        manager->lanuchRequest();
        return NSRunLoop::main()->runUntil([&] { return !request->session()->delegate(); }, hangGuardSeconds);
    }

    Flight launch(const Call& call, std::optional<Reply> reply)
    {
        Flight flight { call, reply.value_or(Reply {}), TRSessionManager::makeWithoutNetworkThread(),
            _endpoints[call.endpoint].make(), RecordingDelegate::make() };
        flight.request->setDelegate(flight.delegate);
        flight.manager->addURLRequest(flight.request);
        flight.manager->lanuchRequest();
        return flight;
    }

    // Waits until every flight's session is finished (after its last delegate call).
    static bool finish(std::span<Flight> flights)
    {
        return NSRunLoop::main()->runUntil(
            [&] {
                return std::all_of(flights.begin(), flights.end(),
                    [](const Flight& f) { return !f.request->session()->delegate(); });
            },
            hangGuardSeconds);
    }

    void runWave(const std::vector<Call>& calls, std::vector<std::string>& findings)
    {
        std::vector<Flight> flights;
        for (const Call& call : calls) {
            const std::string& key = _keys[call.endpoint];
            Reply reply;
            reply.bytes = _server->valid(key).value_or("");
            reply.what = "valid";
            if (call.mutation) {
                uint64_t mixed = call.seed * 1000003 + uint64_t(*call.mutation);
                for (unsigned char c : _endpoints[call.endpoint].name)
                    mixed = (mixed ^ c) * 1099511628211u;
                Mutator mutator(mixed);
                reply = mutator.mutate(reply.bytes, *call.mutation);
                reply.what += " (seed " + std::to_string(call.seed) + ")";
            }
            _server->set(key, reply);
            flights.push_back(launch(call, reply));
        }
        bool ended = finish(flights);
        _server->clear();
        for (auto& flight : flights) {
            std::string finding = check(flight, ended);
            if (!finding.empty())
                findings.push_back(finding);
        }
        std::set<std::string> stored;
        for (auto& flight : flights)
            if (auto entity = store(flight))
                stored.insert(*entity);
        if (stored.empty())
            return;
        TRDataCenter::waitForWriter();
        std::string path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
        for (auto& model : ReplyStoreModel::endpoints())
            if (stored.count(model.name)) {
                std::string difference
                    = ReplyStoreModel::differences(path, model, _tables[model.name], _foreign);
                if (difference.empty() && model.entity == "Activity")
                    difference = ReplyStoreModel::detailDifferences(path, _schedules);
                if (!difference.empty())
                    findings.push_back("after " + describe(flights, model.name) + ": " + difference);
            }
    }

    std::string describe(const Flight& flight) const
    {
        return _endpoints[flight.call.endpoint].name + " with its reply " + flight.reply.what;
    }
    std::string describe(const std::vector<Flight>& flights, const std::string& model) const
    {
        std::string out;
        for (auto& flight : flights)
            if (modelOf(_endpoints[flight.call.endpoint].name) == model)
                out += (out.empty() ? "" : ", ") + describe(flight);
        return out;
    }

    std::string check(const Flight& flight, bool ended) const
    {
        const auto& endpoint = _endpoints[flight.call.endpoint];
        std::string what = describe(flight);
        if (flight.request->session()->delegate() || !ended)
            return what + ": the request never ended";
        auto all = flight.delegate->operations(true);
        auto count
            = [&](const std::string& operation) { return std::count(all.begin(), all.end(), operation); };
        auto ops = flight.delegate->operations();
        long failures = count("trDataRequestFailedWithError");
        long successes = long(ops.size()) - failures;
        std::string heard;
        for (auto& op : all)
            heard += " " + op;
        if (count("trJSONRequestDidReceiveJSONObject") > 1 || count("trDataRequestSucceedReceiveData") > 1)
            return what + ": the envelope or the data was reported twice:" + heard;
        if (failures > 1)
            return what + ": failed more than once:" + heard;
        if (failures == 1 && successes > 0)
            return what + ": failed and succeeded:" + heard;
        if (failures == 0 && ops != endpoint.operations)
            return what + ": heard" + heard + " where its success is "
                + (endpoint.operations.empty() ? "silent" : endpoint.operations.back());
        if (failures == 0 && flight.call.mutation
            && (*flight.call.mutation == Mutation::Cut || *flight.call.mutation == Mutation::NeverEnding))
            return what + ": a broken body reached the delegate as a success:" + heard;
        // A status that is no success, or an envelope that says the call failed, is a failure
        // whatever else the reply holds; the raw data is heard only under a 200.
        if (flight.call.mutation
            && (*flight.call.mutation == Mutation::FailingStatus || *flight.call.mutation == Mutation::FailedEnvelope)) {
            if (failures != 1)
                return what + ": a failed call was not reported as one failure:" + heard;
            if (flight.reply.status != 200 && count("trDataRequestSucceedReceiveData") != 0)
                return what + ": its data reached the delegate under a status that is no 200:" + heard;
        }
        if (failures == 0 && !endpoint.operations.empty() && !passesAnyBody(endpoint.name)) {
            for (auto& event : flight.delegate->events())
                if (event.operation == endpoint.operations.back() && !event.object.isNil()
                    && event.object.kind() != _validKinds[flight.call.endpoint])
                    return what + ": a success carried " + event.object.description().substr(0, 80)
                        + " where the valid reply carried another kind";
        }
        return "";
    }

    // The endpoints that hand their delegate the body as it came, whatever its kind (their
    // screens look at it); the others hand on only a body of their reply's kind, or none.
    static bool passesAnyBody(const std::string& endpoint)
    {
        static const std::set<std::string> passing { "GetInviteCode", "Feedback", "AboutTarvo", "AboutSystem",
            "GetOwnUserInfo", "GetOtherUserInfo", "GetSelfActivityList", "GetActivityInfo", "ConcernActivity",
            "JoinActivity", "ActivityInvite", "AddActivity", "GetComment", "TopComment", "AddHelpFocus",
            "GetNewsList", "CommitVote", "AddHelpPost", "DeleteHelpPost" };
        return passing.count(endpoint) != 0;
    }

    // The reply model's endpoint whose store step takes the endpoint's success, if any.
    static std::string modelOf(const std::string& endpoint)
    {
        if (endpoint == "GetActivityList" || endpoint == "GetSelfActivityList")
            return "activity list";
        if (endpoint == "GetContactInfo")
            return "contacts";
        if (endpoint == "GetNewsList")
            return "news list";
        if (endpoint == "GetMessage")
            return "messages";
        if (endpoint == "GetHelpInfo")
            return "help list";
        if (endpoint == "GetVoteInfo")
            return "vote list";
        return "";
    }

    // Stores the success through the list screen's own step, as the model does; the model's
    // name, or none when nothing was stored.
    std::optional<std::string> store(const Flight& flight)
    {
        const auto& endpoint = _endpoints[flight.call.endpoint];
        std::string name = modelOf(endpoint.name);
        if (name.empty() || endpoint.operations.empty())
            return std::nullopt;
        std::optional<Value> body;
        for (auto& event : flight.delegate->events())
            if (event.operation == endpoint.operations.back())
                body = event.object;
        if (!body)
            return std::nullopt;
        // Whatever the request handed on reaches the step; records come only from a list.
        for (auto& model : ReplyStoreModel::endpoints())
            if (model.name == name) {
                auto center = TRDataCenter::mainCenter();
                center->managedObjectContext()->performBlockAndWait([&] { model.store(center, *body); });
                if (auto list = body->array())
                    for (auto& record : *list) {
                        ReplyStoreModel::apply(model, _tables[name], record);
                        ReplyStoreModel::applyDetails(model, _schedules, record);
                    }
            }
        return name;
    }

    DevServer* _standIn { nullptr };
    HostileServer* _server { nullptr };
    std::vector<standin::EndToEndCase> _endpoints;
    std::vector<std::string> _keys;
    std::vector<Value::Kind> _validKinds;
    std::vector<size_t> _served;
    std::map<std::string, ReplyStoreModel::Table> _tables;
    ReplyStoreModel::DetailTable _schedules; // the activities' details
    // Rows other calls put in the store (the activity that adding an activity reads).
    std::set<std::string> _foreign { "act-e2e" };
};

} // namespace hostile
