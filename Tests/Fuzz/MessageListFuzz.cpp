// A message list as the service might send it (any JSON; a body that is no array is put in
// one) through the message centre's reply handling into a store in a temporary home: records
// stored by id, "OTHER" notices kept apart, then every stored message read back with its content
// as the cells read it. Nothing may crash or throw; no notice is stored; the notices to notify
// and consume are those with text. The messages the input leaves in the store's file, read by plain
// SQL, are those the reply model says; then they are dropped, so that each input starts from an
// empty store and the model from an empty table.
#include "DataModel/MatchLocal.h"
#include "DataModel/Message.h"
#include "DataModel/MessageContents.h"
#include "DataModel/TRDataCenter.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "Tests/Support/ReplyStoreModel.h"
#include "ViewController/Setting/TRSettingMessageViewController.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

const ReplyStoreModel::Endpoint& messageList()
{
    static const ReplyStoreModel::Endpoint endpoint = [] {
        for (auto& endpoint : ReplyStoreModel::endpoints())
            if (endpoint.entity == "Message")
                return endpoint;
        std::abort();
    }();
    return endpoint;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    useEmptyTemporaryHomeOnce("message-list-fuzz");
    auto parsed = NSJSONSerialization::JSONObjectWithString(
        std::string_view(reinterpret_cast<const char*>(bytes), size), 0);
    if (!parsed.ok())
        return 0;
    Value list = parsed.value().isArray() ? parsed.value() : Value::makeArray({ parsed.value() });

    auto store = TRDataCenter::make();
    std::vector<Value> notices;
    store->managedObjectContext()->performBlockAndWait([&] {
        notices = TRSettingMessageViewController::storeMessageList(*store, list);
        store->saveContext();
    });
    size_t others = 0;
    for (auto& record : *list.array())
        others += record["messageType"].isString() && record["messageType"].stringValue() == "OTHER";
    if (notices.size() != others)
        std::abort();
    auto actions = TRSettingMessageViewController::noticeActions(notices);
    for (auto& text : actions.texts)
        if (text.empty())
            std::abort();
    if (actions.ids.size() > notices.size() || actions.texts.size() > notices.size())
        std::abort();

    store->managedObjectContext()->performBlockAndWait([&] {
        for (const char* type : { "COMMENT", "INVITE", "MATCHING", "FRIEND", "OTHER" }) {
            auto messages
                = store->messagesWithMessageType(type).value_or(std::vector<std::shared_ptr<Message>> {});
            if (std::string(type) == "OTHER" && !messages.empty())
                std::abort();
            for (auto& message : messages) {
                auto content = message->messageContent();
                if (auto comment = std::dynamic_pointer_cast<CommentMessageContent>(content))
                    (void)comment->topicType.value_or("");
                else if (auto match = std::dynamic_pointer_cast<MatchMessageContent>(content))
                    (void)(match->display ? match->display->name1.value_or("") : std::string());
            }
        }
    });
    // The save goes on to the file on the writer's queue (a process ending meanwhile would also
    // tear the notification centre down under it).
    TRDataCenter::waitForWriter();
    ReplyStoreModel::Table table;
    for (auto& record : *list.array())
        ReplyStoreModel::apply(messageList(), table, record);
    std::string path = TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite";
    if (auto found = ReplyStoreModel::differences(path, messageList(), table); !found.empty()) {
        std::fprintf(stderr, "the store differs from the model: %s\n", found.c_str());
        std::abort();
    }

    store->managedObjectContext()->performBlockAndWait([&] {
        auto context = store->managedObjectContext();
        for (auto& object : context->executeFetchRequest(*NSFetchRequest::make("Message")).valueOr({}))
            context->deleteObject(object);
        store->saveContext();
    });
    TRDataCenter::waitForWriter();
    return 0;
}
