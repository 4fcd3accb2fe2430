// ChangliaoPeer: a stand-in of the Changliao app for tests and the run command.
//
// It is written from the exchange's published formats only (pasteboard names, type "content",
// record and registration keys, URLs) on the foundation's property lists, never with the
// messaging library's own code, so that a format fault on either side shows.
//
// Installed, it answers the "changliao" scheme: on "changliao://app/<id>/sendreq/?" or
// "sendresp/?" it collects and empties the record as the Changliao app would (the general
// pasteboard from system 7, else "changliao_data" and "changliao_file"), keeps it for the
// caller, and, when an answer is scripted, answers a request with a 2020 record by opening
// "<id>://" on the application. It also starts exchanges of its own (2040, 2000, 1010 with an
// application-extension object), writes its information record, reads the registration and can
// leave raw bytes or entries of the wrong type. Main thread, as an application.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChangliaoPeer final {
public:
    // The Changliao app's bundle identifier, the source of the URLs it opens.
    static inline const std::string kBundleIdentifier = "com.tarvo.changliao-standin";

    struct Exchange {
        std::string url;
        std::string appID;
        std::string path; // "sendreq" or "sendresp"
        std::string sourceApplication;
        // The collected record, missing when none lay there for the identifier.
        Value record;
        std::optional<Data> fileData;
    };
    struct Answer {
        int result { 0 };
        std::optional<std::string> account;
    };

    ChangliaoPeer() = default;
    ~ChangliaoPeer();
    ChangliaoPeer(const ChangliaoPeer&) = delete;
    ChangliaoPeer& operator=(const ChangliaoPeer&) = delete;

    // Installs the "changliao" scheme on the shared application (the Changliao app is present).
    void install();
    void uninstall();
    bool isInstalled() const { return _installed; }

    // What the peer answers to each request it collects; nullopt: no answer.
    void setAnswer(std::optional<Answer> answer) { _answer = std::move(answer); }
    const std::vector<Exchange>& exchanges() const { return _exchanges; }
    // Called after each collected exchange (after the answer went out, when one did).
    void setOnExchange(std::function<void(const Exchange&)> block) { _onExchange = std::move(block); }

    // Records the peer leaves for the application, keyed as the exchange's tables say, on the
    // board of the device's system version. False when the board could not be written.
    static bool leaveRecord(const std::string& appID, const Value& record, const std::optional<Data>& fileData = {});
    static Value launchRecord(const std::optional<std::string>& account = {});
    static Value getMessageRecord(const std::optional<std::string>& account = {});
    static Value showMessageRecord(const std::optional<std::string>& title, const std::optional<std::string>& description,
        const std::optional<std::string>& extInfo, const std::optional<std::string>& url, const std::optional<Data>& thumbData);
    static Value sendResultRecord(int result, const std::optional<std::string>& account);
    // Raw bytes as the content of a board ("general" or a name), made persistent when named.
    static bool leaveBytes(const std::string& board, const Data& bytes);
    // The information record on "changliao_sdk_infomation".
    static bool writeInformation(const Value& plist);
    // This application's entry in the registration record; nullopt when there is none.
    static std::optional<Value> registrationEntry(const std::string& appID);
    // The board's content as it lies (no emptying); nullopt when absent.
    static std::optional<Data> boardContent(const std::string& board);

    // Opens the application: "<id>://" through the platform, as another application; the
    // completion gets the application's answer.
    static bool openApplication(const std::string& appID, std::function<void(bool handled)> completion = {});
    // Leaves the record and opens the application with it.
    static bool startExchange(const std::string& appID, const Value& record, const std::optional<Data>& fileData = {},
        std::function<void(bool handled)> completion = {});

private:
    void received(const std::string& url, const std::string& sourceApplication);

    bool _installed { false };
    std::optional<Answer> _answer;
    std::vector<Exchange> _exchanges;
    std::function<void(const Exchange&)> _onExchange;
    std::shared_ptr<bool> _alive { std::make_shared<bool>(true) };
};
