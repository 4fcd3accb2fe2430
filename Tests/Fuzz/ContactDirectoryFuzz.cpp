// A directory reply as the service might send it (any bytes: an envelope or not, malformed
// UTF-8 too) through the contacts tab's reply handling into a store in a temporary home, then
// the letter sections and a search. The input is "<query>\n<reply>"; without a line break the
// whole input is the reply and the query is empty. The sections must list their letters
// ascending with "#" last and hold every stored contact once; the search must give stored
// contacts only, each once. Each input starts from a store without members, and the file's rows
// after the reply must be the ones the plain model of ReplyStoreModel.h gives.
#include "DataModel/TRDataCenter.h"
#include "Networking/TRReplyEnvelope.h"
#include "Platform/CoreData/NSManagedObjectContext.h"
#include "Tests/Fuzz/Support/FuzzSetUp.h"
#include "Tests/Support/ReplyStoreModel.h"
#include "ViewController/Contact/TRContactsViewController.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

// Letters ascending, "#" last and only there.
void checkSections(const TRContactsViewController& list)
{
    const auto& index = list.contactorsIndex;
    if (index.empty() || index.back() != "#" || index.size() != list.contactors.size())
        std::abort();
    for (size_t i = 0; i + 1 < index.size(); ++i) {
        if (index[i].size() != 1 || index[i][0] < 'A' || index[i][0] > 'Z')
            std::abort();
        if (i > 0 && index[i - 1][0] >= index[i][0])
            std::abort();
    }
    std::set<const User*> seen;
    size_t count = 0;
    for (auto& section : list.contactors)
        for (auto& user : section) {
            ++count;
            if (!seen.insert(user.get()).second)
                std::abort();
        }
    if (count != list.friends.size())
        std::abort();
    for (auto& user : list.friends)
        if (!seen.count(user.get()))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    useEmptyTemporaryHomeOnce("contact-directory-fuzz");
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    std::string_view query;
    if (auto newline = input.find('\n'); newline != std::string_view::npos && newline <= 64) {
        query = input.substr(0, newline);
        input.remove_prefix(newline + 1);
    }
    auto envelope
        = TRReplyEnvelope::decode(Data(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
    // A reply that is no envelope is tried as the body itself, so bare lists reach the store too.
    Value contacts = envelope.succeeded() ? envelope.body : envelope.object;

    auto store = TRDataCenter::make();
    store->managedObjectContext()->performBlockAndWait([&] {
        auto context = store->managedObjectContext();
        for (auto& object : context->executeFetchRequest(*NSFetchRequest::make("User")).valueOr({}))
            context->deleteObject(object);
        store->saveContext();
    });
    std::vector<std::shared_ptr<User>> friends;
    store->managedObjectContext()->performBlockAndWait([&] {
        // What the request hands on: only a list; any other body is a wrong body and stores nothing.
        if (contacts.isArray())
            TRContactsViewController::storeContacts(store, contacts, "u001");
        friends = store->allFriends().value_or(std::vector<std::shared_ptr<User>> {});
        for (auto& user : friends)
            if (user->identifier().isString() && user->identifier().stringValue() == "u001")
                std::abort();

        auto list = TRContactsViewController::make();
        list->friends = friends;
        list->initarrdata_fromfile();
        checkSections(*list);

        list->filterContentForSearchText(std::string(query));
        std::set<const User*> found;
        for (auto& user : list->searchedContactors) {
            if (!found.insert(user.get()).second)
                std::abort();
            if (std::find(friends.begin(), friends.end(), user) == friends.end())
                std::abort();
        }
        (void)TRContactsViewController::abbreviationForString(std::string(query));
    });
    // The save goes on to the file on the store's writer; it must not outlive this input (nor
    // reach the process's exit, where the statics it uses are gone).
    TRDataCenter::waitForWriter();

    ReplyStoreModel::Endpoint contactsEndpoint;
    for (auto& endpoint : ReplyStoreModel::endpoints())
        if (endpoint.entity == "User")
            contactsEndpoint = endpoint;
    contactsEndpoint.unmarked = "u001";
    ReplyStoreModel::Table table;
    if (contacts.isArray())
        for (auto& record : *contacts.array())
            ReplyStoreModel::apply(contactsEndpoint, table, record);
    std::string difference = ReplyStoreModel::differences(
        TRWorkingFolder::sharedWorkingFolder()->dataModelPath() + "/TarvoData.sqlite", contactsEndpoint,
        table);
    if (!difference.empty()) {
        std::fprintf(stderr, "stored contacts differ from the model: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
