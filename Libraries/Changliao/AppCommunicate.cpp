/*
 * Carries records between applications over pasteboards, as property lists keyed by application
 * identifier. The public record methods choose a route by system version: either one entry on the
 * general pasteboard with the file data inside it, or a shared dictionary on a named pasteboard
 * with the file data on a second one. Reading goes through `readWhole` and then `entryFor`, and it
 * takes the content off the board, so a record can be collected once. Writing ends in
 * `writePlist`.
 */
#include "Libraries/Changliao/AppCommunicate.h"

#include "Libraries/Changliao/ChangliaoApiUtil.h"
#include "Platform/UIKit/UIPasteboard.h"

namespace {

// Persistence is requested each time the board is fetched; a refusal is ignored and the board is
// still returned.
std::shared_ptr<UIPasteboard> persistentBoard(const std::string& name)
{
    auto board = UIPasteboard::pasteboardWithName(name, true);
    if (board)
        (void)board->setPersistent(true);
    return board;
}

// The board's whole property list. Data that decodes is replaced at once by empty data when
// `emptying` (the exchange is taken); absent or undecodable data is left alone.
std::optional<Value> readWhole(const std::shared_ptr<UIPasteboard>& board, bool emptying)
{
    if (!board)
        return std::nullopt;
    auto plist = ChangliaoApiUtil::propertyListFromData(board->dataForPasteboardType(kCLPasteboardType));
    if (!plist)
        return std::nullopt;
    // Emptying comes before the dictionary check, so a list of another kind is removed as well,
    // although the caller gets nullopt.
    if (emptying)
        (void)board->setData(Data(), kCLPasteboardType);
    if (!plist->isDictionary())
        return std::nullopt;
    return plist;
}

// `appID` must hold a value, since it is dereferenced unchecked; the callers test it first.
std::optional<Value> entryFor(const std::optional<Value>& all, const std::optional<std::string>& appID)
{
    if (!all)
        return std::nullopt;
    const Value& entry = (*all)[*appID];
    if (!entry.isDictionary())
        return std::nullopt;
    return entry;
}

bool writePlist(const std::shared_ptr<UIPasteboard>& board, const Value& plist)
{
    if (!board)
        return false;
    auto data = ChangliaoApiUtil::dataFromPropertyList(plist);
    // False when the list cannot be encoded, in which case the board is not touched.
    return data && board->setData(*data, kCLPasteboardType).ok();
}

} // namespace

std::shared_ptr<UIPasteboard> AppCommunicate::getDataPasteboard() { return persistentBoard(getDataPasteboardName()); }

std::shared_ptr<UIPasteboard> AppCommunicate::getFilePasteboard() { return persistentBoard(getFilePasteboardName()); }

std::shared_ptr<UIPasteboard> AppCommunicate::getDataPasteboardForiOS7Plus() { return UIPasteboard::generalPasteboard(); }

std::optional<Value> AppCommunicate::propertyListForAllApp() { return readWhole(getDataPasteboard(), true); }

std::optional<Value> AppCommunicate::propertyListForAllAppForiOS7Plus()
{
    return readWhole(getDataPasteboardForiOS7Plus(), true);
}

std::optional<Value> AppCommunicate::propertyListForAppID(const std::optional<std::string>& appID)
{
    // Tested before the read, because reading empties the board and a call without an identifier
    // would discard what is there.
    if (!appID)
        return std::nullopt;
    return entryFor(propertyListForAllApp(), appID);
}

std::optional<Value> AppCommunicate::propertyListForAppIDForiOS7Plus(const std::optional<std::string>& appID)
{
    if (!appID)
        return std::nullopt;
    return entryFor(propertyListForAllAppForiOS7Plus(), appID);
}

bool AppCommunicate::setPropertyListForAppID(const Value& entry, const std::optional<std::string>& appID)
{
    if (!appID || entry.isNil())
        return false;
    auto board = getDataPasteboard();
    // Read without emptying: the board keeps its old content, other applications' pending
    // records included, until the new dictionary has been encoded and written over it.
    Value all = readWhole(board, false).value_or(Value::makeDictionary());
    // Replaces an earlier entry of the same identifier, so at most one record per application is
    // pending.
    all.set(*appID, entry);
    return writePlist(board, all);
}

bool AppCommunicate::setPropertyListForiOS7PlusForAppID(const Value& entry, const std::optional<std::string>& appID)
{
    if (!appID || entry.isNil())
        return false;
    // Starts from an empty dictionary, so whatever lay on the general pasteboard under this type
    // is replaced.
    Value only = Value::makeDictionary();
    only.set(*appID, entry);
    return writePlist(getDataPasteboardForiOS7Plus(), only);
}

bool AppCommunicate::setFileDataForAppID(const std::optional<Data>& data, const std::optional<std::string>&)
{
    auto board = getFilePasteboard();
    // Missing data is written as empty data, which clears the file of an earlier record so that it
    // cannot be taken for this one's.
    return board && board->setData(data.value_or(Data()), kCLPasteboardType).ok();
}

std::optional<Data> AppCommunicate::fileDataForAppID(const std::optional<std::string>&)
{
    auto board = getFilePasteboard();
    if (!board)
        return std::nullopt;
    auto data = board->dataForPasteboardType(kCLPasteboardType);
    if (!data)
        return std::nullopt;
    (void)board->setData(Data(), kCLPasteboardType);
    // Empty data is what a record without file data leaves.
    if (data->empty())
        return std::nullopt;
    return data;
}

bool AppCommunicate::setAppCommunicateDataForAppID(const std::shared_ptr<AppCommunicateData>& data,
    const std::optional<std::string>& appID)
{
    if (!data || !appID)
        return false;
    if (ChangliaoApiUtil::isiOS7plus())
        return setAppCommunicateDataForiOS7PlusForAppID(data, appID);
    // The property list goes first, and the file board is left alone if that fails. The second
    // write is made even for a record without file data.
    if (!setPropertyListForAppID(data->propertList(), appID))
        return false;
    return setFileDataForAppID(data->fileData(), appID);
}

bool AppCommunicate::setAppCommunicateDataForiOS7PlusForAppID(const std::shared_ptr<AppCommunicateData>& data,
    const std::optional<std::string>& appID)
{
    if (!data || !appID)
        return false;
    return setPropertyListForiOS7PlusForAppID(data->propertList(), appID);
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppID(const std::optional<std::string>& appID)
{
    if (!appID)
        return nullptr;
    if (ChangliaoApiUtil::isiOS7plus())
        return appCommunicateDataForAppIDForiOS7Plus(appID);
    // The file board is read, and thereby emptied, only after an entry for this identifier has
    // been found.
    auto entry = propertyListForAppID(appID);
    if (!entry)
        return nullptr;
    auto record = AppCommunicateData::makeWithPropertList(*entry);
    record->setFileData(fileDataForAppID(appID));
    return record;
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppIDForiOS7Plus(
    const std::optional<std::string>& appID)
{
    if (!appID)
        return nullptr;
    auto entry = propertyListForAppIDForiOS7Plus(appID);
    if (!entry)
        return nullptr;
    auto record = AppCommunicateData::makeWithPropertList(*entry);
    // On this route the file data is part of the entry, so it is copied from there into the
    // record, where the media readers look for it.
    record->setFileData(CLRecordValue::data((*entry)["fileData"]));
    return record;
}
