/*
 * Converts stored profile values into arrays and display text, and deletes the profile from its
 * context.
 */
#include "DataModel/User.h"

Value User::interestTagsArray() const { return TRUnarchivedArray(interestTags()); }

// Nil is stored as null rather than as an archive of nil.
void User::setInterestTagsArray(const Value& tags) { setInterestTags(tags.isNil() ? Value::null() : TRArchivedData(tags)); }

std::optional<std::string> User::eduPlaceString() const
{
    auto place = eduPlace();
    if (!place.isNumber())
        return std::nullopt;
    switch (place.intValue()) {
    case 0:
        return "国内";
    case 1:
        return "海外";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> User::degreeString() const
{
    static const char* names[] = { "EMBA", "MBA", "本科", "硕士", "博士", "其他" };
    auto d = degree();
    // The bounds match the six names: 2 gives "本科", 6 gives nullopt.
    if (!d.isNumber() || d.intValue() < 0 || d.intValue() > 5)
        return std::nullopt;
    return names[d.intValue()];
}

void User::removeFromStoarge()
{
    // Without a context nothing happens; the deletion lasts once the context is saved.
    if (auto context = managedObjectContext())
        context->deleteObject(std::static_pointer_cast<NSManagedObject>(shared_from_this()));
}
