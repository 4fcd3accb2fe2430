/*
 * Stores Message records, singly or as a batch, and reads them back. For a list, lookUpMessages()
 * finds all the stored messages in a few queries and messageWithIdentifier() then answers from
 * that batch. The caller must keep the returned batch until its last upsert, because its end drops
 * the answers and leaves the turn.
 */
#include "DataModel/TRDataCenter.h"
#include "DataModel/TRLog.h"
#include "DataModel/TRRecordMapping.h"

std::shared_ptr<Message> TRDataCenter::newMessageWithJsonObject(const Value& json)
{
    if (!json.isDictionary())
        return nullptr;
    // Id-less notices would all collapse onto one stored message.
    auto identifier = TRNonEmptyString(json["_id"]);
    if (!identifier) {
        TRLogError("Message record without a usable _id: %@", json);
        return nullptr;
    }
    TurnScope turn(*this, "Message", *identifier);
    auto message = messageWithIdentifier(*identifier);
    if (!message) {
        message = TRInsert<Message>(*managedObjectContext(), "Message");
        // Replaces the batch's "none" for this identifier. Without it, a reply holding m1 twice
        // would insert m1 twice.
        batchInserted("Message", *identifier, message);
    }
    TRSetIfChanged(*message, "identifier", *identifier);
    TRCopyFields(*message, json,
        { { "userId", TRField::String, "userId" }, { "messageType", TRField::String, "messageType" },
            { "content", TRField::ArchivedDictionary, "content" }, { "addTime", TRField::Date, "addTime" },
            { "read", TRField::Number, "read" }, { "importance", TRField::Number, "importance" },
            { "force", TRField::Number, "force" } },
        appliedBefore("Message", *identifier));
    applied("Message", *identifier, json);
    return message;
}

// Picks identifiers by the same rule as the upsert. The batch is empty when the list has no usable
// identifier, another batch is open or a query fails; each lookup then fetches for itself.
TRDataCenter::LookupBatch TRDataCenter::lookUpMessages(const Value& records)
{
    return lookUp("Message", records, [](const Value& json) { return TRNonEmptyString(json["_id"]); });
}

std::shared_ptr<Message> TRDataCenter::messageWithIdentifier(const std::string& identifier)
{
    // An answer holding null means the message is known to be absent, and saves the fetch; no
    // answer at all means the store must be asked.
    if (auto answer = batchedLookup("Message", identifier))
        return std::dynamic_pointer_cast<Message>(*answer);
    return std::dynamic_pointer_cast<Message>(objectWithIdentifier("Message",
        NSPredicate::equal("identifier", identifier), "There %@ messages for identifier: %@", identifier));
}

// Returns unread messages only. An empty list means there are none, nullopt that the fetch failed.
std::optional<std::vector<std::shared_ptr<Message>>> TRDataCenter::messagesWithMessageType(
    const std::string& messageType)
{
    auto request = NSFetchRequest::make("Message");
    request->setPredicate(
        NSPredicate::predicateWithFormat("messageType = %@ and read = %@", { messageType, false }));
    auto results = managedObjectContext()->executeFetchRequest(*request);
    if (!results) {
        TRLogError("%@", results.error().description());
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Message>> messages;
    for (auto& o : *results)
        if (auto message = std::dynamic_pointer_cast<Message>(o))
            messages.push_back(std::move(message));
    return messages;
}

// The 0 sets no fetch limit.
std::shared_ptr<NSFetchedResultsController> TRDataCenter::allMessagesController()
{
    return controller("Message", nullptr, "addTime", 0, "messageType");
}
