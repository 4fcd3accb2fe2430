/*
 * Plays the far side of an exchange in which two applications pass property lists over pasteboards
 * and wake each other with URLs. An incoming URL reaches received(), which takes the record off
 * the board, stores the exchange, sends the scripted answer if there is one, and then tells the
 * caller. Outgoing records take the reverse path: a builder makes the dictionary, leaveRecord()
 * puts it under the application's identifier, and openApplication() wakes the receiver. Reading
 * and writing both ask generalBoardRoad() which boards to use, so the two must change together.
 */
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <cstdlib>

namespace {

// The exchange's published names, written out here on purpose (not taken from the library).
const std::string kType = "content";
// Not a system pasteboard name: board() and boardContent() map it to the general pasteboard.
const std::string kGeneral = "general";
const std::string kDataBoard = "changliao_data";
const std::string kFileBoard = "changliao_file";
const std::string kRegisterBoard = "changliao_register";
const std::string kInformationBoard = "changliao_sdk_infomation";
const std::string kPeerVersion = "2.0.0";

// The Changliao app's reading of the system version: from 7 on, records ride on the general board.
bool generalBoardRoad() { return std::strtod(UIDevice::currentDevice()->systemVersion().c_str(), nullptr) > 6.9; }

// Named boards are created on demand and made persistent, so their content can outlive the
// application that wrote it. The result may be null for a named board.
std::shared_ptr<UIPasteboard> board(const std::string& name)
{
    if (name == kGeneral)
        return UIPasteboard::generalPasteboard();
    auto named = UIPasteboard::pasteboardWithName(name, true);
    if (named)
        (void)named->setPersistent(true);
    return named;
}

// Absent data and bytes that are no property list both give nullopt, so callers can't tell them
// apart.
std::optional<Value> decode(const std::optional<Data>& data)
{
    if (!data)
        return std::nullopt;
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    if (!plist)
        return std::nullopt;
    return std::move(*plist);
}

// Accepts a null board and reports false, which lets callers pass the result of board() straight
// in.
bool write(const std::shared_ptr<UIPasteboard>& target, const Value& plist)
{
    if (!target)
        return false;
    auto data = NSPropertyListSerialization::dataWithPropertyList(plist, NSPropertyListFormat::Binary);
    return data && target->setData(*data, kType).ok();
}

// Numbers are stored as text, so command 2040 becomes "2040". Without an account the key is left
// out, not set to an empty string.
Value requestRecord(unsigned command, const std::optional<std::string>& account)
{
    Value record = Value::makeDictionary();
    record.set("command", std::to_string(command));
    record.set("returnFromApp", "0");
    record.set("result", "0");
    if (account)
        record.set("account", *account);
    record.set("sdkver", kPeerVersion);
    return record;
}

} // namespace

// The check keeps a peer that was already uninstalled from removing a handler that another peer
// has registered since.
ChangliaoPeer::~ChangliaoPeer()
{
    if (_installed)
        uninstall();
}

void ChangliaoPeer::install()
{
    // The handler holds a bare this, so it also holds a weak reference to a member that dies with
    // the peer. Once that has expired, the URL is ignored; the bool's value is not read.
    std::weak_ptr<bool> alive = _alive;
    UIApplication::sharedApplication()->registerURLSchemeHandler(
        "changliao", [this, alive](const std::string& url, const std::string& source) {
            if (!alive.expired())
                received(url, source);
        });
    _installed = true;
}

void ChangliaoPeer::uninstall()
{
    UIApplication::sharedApplication()->removeURLSchemeHandler("changliao");
    _installed = false;
}

// Every URL is recorded, even one with another prefix, whose identifier and path then stay empty.
// Only the two known paths touch the boards.
void ChangliaoPeer::received(const std::string& url, const std::string& sourceApplication)
{
    Exchange exchange;
    exchange.url = url;
    exchange.sourceApplication = sourceApplication;
    const std::string prefix = "changliao://app/";
    if (url.compare(0, prefix.size(), prefix) == 0) {
        std::string rest = url.substr(prefix.size());
        auto slash = rest.find('/');
        exchange.appID = rest.substr(0, slash);
        if (slash != std::string::npos) {
            std::string path = rest.substr(slash + 1);
            if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/?") == 0)
                path.resize(path.size() - 2);
            exchange.path = path;
        }
    }
    if (exchange.path == "sendreq" || exchange.path == "sendresp") {
        // Collected and emptied as the Changliao app does.
        if (generalBoardRoad()) {
            auto general = board(kGeneral);
            auto all = decode(general->dataForPasteboardType(kType));
            // Content that decodes is emptied before the entry is looked up, so entries for other
            // identifiers go too. Content that doesn't decode stays on the board.
            if (all) {
                (void)general->setData(Data(), kType);
                // An entry that is absent or not a dictionary leaves the record missing, and a
                // missing record gets no answer.
                if (const Value& entry = (*all)[exchange.appID]; entry.isDictionary()) {
                    exchange.record = entry;
                    if (auto data = entry["fileData"].data())
                        exchange.fileData = *data;
                }
            }
        } else {
            auto data = board(kDataBoard);
            auto all = data ? decode(data->dataForPasteboardType(kType)) : std::nullopt;
            if (all) {
                (void)data->setData(Data(), kType);
                if (const Value& entry = (*all)[exchange.appID]; entry.isDictionary())
                    exchange.record = entry;
            }
            // Here the file travels on its own board, so it is collected even when no record was
            // found.
            if (auto file = board(kFileBoard)) {
                exchange.fileData = file->dataForPasteboardType(kType);
                (void)file->setData(Data(), kType);
            }
        }
    }
    // Stored before answering, so the exchange is already listed when the answer goes out. The
    // answer is built from the local copy.
    _exchanges.push_back(exchange);
    // Only requests are answered; answering a "sendresp" as well could make the two sides reply to
    // each other endlessly. A failed answer is not reported here.
    if (exchange.path == "sendreq" && _answer && !exchange.record.isMissing())
        startExchange(exchange.appID, sendResultRecord(_answer->result, _answer->account));
    if (_onExchange)
        _onExchange(_exchanges.back());
}

bool ChangliaoPeer::leaveRecord(const std::string& appID, const Value& record, const std::optional<Data>& fileData)
{
    if (generalBoardRoad()) {
        // On the general board the file rides inside the entry, where received() looks for it, and
        // the new table replaces whatever the board held.
        Value entry = record;
        if (fileData)
            entry.set("fileData", *fileData);
        Value all = Value::makeDictionary();
        all.set(appID, entry);
        return write(board(kGeneral), all);
    }
    auto data = board(kDataBoard);
    if (!data)
        return false;
    // On the named board other identifiers' entries are kept and only this one is overwritten.
    // Content that is unreadable or no dictionary is replaced by a fresh table.
    Value all = decode(data->dataForPasteboardType(kType)).value_or(Value::makeDictionary());
    if (!all.isDictionary())
        all = Value::makeDictionary();
    all.set(appID, record);
    auto file = board(kFileBoard);
    // The file board is written even without a file, as empty data, so an earlier file can't be
    // taken for this record's. If this second write fails, the record is already in place although
    // the result is false.
    return write(data, all) && file && file->setData(fileData.value_or(Data()), kType).ok();
}

Value ChangliaoPeer::launchRecord(const std::optional<std::string>& account) { return requestRecord(2040, account); }

Value ChangliaoPeer::getMessageRecord(const std::optional<std::string>& account) { return requestRecord(2000, account); }

Value ChangliaoPeer::showMessageRecord(const std::optional<std::string>& title, const std::optional<std::string>& description,
    const std::optional<std::string>& extInfo, const std::optional<std::string>& url, const std::optional<Data>& thumbData)
{
    // Carries no account. The optional keys below are set only when given, and the thumbnail stays
    // raw data while the rest is text.
    Value record = requestRecord(1010, std::nullopt);
    record.set("objectType", "7");
    if (title)
        record.set("title", *title);
    if (description)
        record.set("description", *description);
    if (thumbData)
        record.set("thumbData", *thumbData);
    if (url)
        record.set("mediaUrl", *url);
    if (extInfo)
        record.set("extInfo", *extInfo);
    return record;
}

Value ChangliaoPeer::sendResultRecord(int result, const std::optional<std::string>& account)
{
    // Not built with requestRecord(), because a reply sets "returnFromApp" to "1" and carries a
    // real result.
    Value record = Value::makeDictionary();
    record.set("command", "2020");
    record.set("returnFromApp", "1");
    record.set("result", std::to_string(result));
    if (account)
        record.set("account", *account);
    record.set("sdkver", kPeerVersion);
    return record;
}

// The bytes are not checked, so a caller can leave content that decode() rejects.
bool ChangliaoPeer::leaveBytes(const std::string& name, const Data& bytes)
{
    auto target = board(name);
    return target && target->setData(bytes, kType).ok();
}

bool ChangliaoPeer::writeInformation(const Value& plist) { return write(board(kInformationBoard), plist); }

std::optional<Value> ChangliaoPeer::registrationEntry(const std::string& appID)
{
    // Looked up without creating it, so that asking leaves no empty board behind. An entry of the
    // wrong type counts as none.
    auto registration = UIPasteboard::pasteboardWithName(kRegisterBoard, false);
    if (!registration)
        return std::nullopt;
    auto all = decode(registration->dataForPasteboardType(kType));
    if (!all || !(*all)[appID].isDictionary())
        return std::nullopt;
    return (*all)[appID];
}

std::optional<Data> ChangliaoPeer::boardContent(const std::string& name)
{
    // Bypasses board(), which would create a missing named board and hide its absence.
    auto target = name == kGeneral ? UIPasteboard::generalPasteboard() : UIPasteboard::pasteboardWithName(name, false);
    if (!target)
        return std::nullopt;
    return target->dataForPasteboardType(kType);
}

bool ChangliaoPeer::openApplication(const std::string& appID, std::function<void(bool handled)> completion)
{
    return UIApplication::sharedApplication()->openURLFromApplication(appID + "://", kBundleIdentifier, Value(),
        std::move(completion));
}

bool ChangliaoPeer::startExchange(const std::string& appID, const Value& record, const std::optional<Data>& fileData,
    std::function<void(bool handled)> completion)
{
    // The record must lie on the board before the application wakes to look for it. If it can't be
    // left, nothing is opened and the completion is not called.
    return leaveRecord(appID, record, fileData) && openApplication(appID, std::move(completion));
}
