// AppCommunicate: the pasteboard transport of communication records, keyed by application
// identifier (class operations only). From system 7 a record rides alone on the general
// pasteboard (file data inside it); before, all pending records share the named pasteboard
// "changliao_data" and the file data of the last one lies on "changliao_file". Every pasteboard
// is read and written under the type "content" as a binary property list. Collecting a record
// empties the pasteboards that held it. Main thread only.
#pragma once

#include "Libraries/Changliao/AppCommunicateData.h"
#include "Platform/Foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class UIPasteboard;

inline const std::string kCLPasteboardType = "content";

class AppCommunicate final {
public:
    static std::string getDataPasteboardName() { return "changliao_data"; }
    static std::string getFilePasteboardName() { return "changliao_file"; }
    // The named persistent pasteboards (made when missing), or nullptr when they cannot be had.
    static std::shared_ptr<UIPasteboard> getDataPasteboard();
    static std::shared_ptr<UIPasteboard> getFilePasteboard();
    static std::shared_ptr<UIPasteboard> getDataPasteboardForiOS7Plus();

    // The whole dictionary on the data or general pasteboard, which is emptied by the read (data
    // that does not decode is left alone); nullopt when absent, undecodable or not a dictionary.
    static std::optional<Value> propertyListForAllApp();
    static std::optional<Value> propertyListForAllAppForiOS7Plus();
    // The entry of one identifier (emptying the pasteboard as above); nullopt unless a dictionary.
    static std::optional<Value> propertyListForAppID(const std::optional<std::string>& appID);
    static std::optional<Value> propertyListForAppIDForiOS7Plus(const std::optional<std::string>& appID);
    // YES when encoded and written. The data pasteboard keeps the other identifiers' entries,
    // read without emptying it; the general pasteboard holds this identifier's entry alone.
    static bool setPropertyListForAppID(const Value& entry, const std::optional<std::string>& appID);
    static bool setPropertyListForiOS7PlusForAppID(const Value& entry, const std::optional<std::string>& appID);
    // The file pasteboard (not keyed): YES when written; the read empties it.
    static bool setFileDataForAppID(const std::optional<Data>& data, const std::optional<std::string>& appID);
    static std::optional<Data> fileDataForAppID(const std::optional<std::string>& appID);

    // Stores a record for the identifier, by the system version; NO when it cannot be written.
    static bool setAppCommunicateDataForAppID(const std::shared_ptr<AppCommunicateData>& data,
        const std::optional<std::string>& appID);
    static bool setAppCommunicateDataForiOS7PlusForAppID(const std::shared_ptr<AppCommunicateData>& data,
        const std::optional<std::string>& appID);
    // Collects the identifier's record, by the system version; nullptr when there is none.
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForAppID(const std::optional<std::string>& appID);
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForAppIDForiOS7Plus(
        const std::optional<std::string>& appID);
};
