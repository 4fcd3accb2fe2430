/*
 * Maps topic type numbers to the names that comments are fetched by, and deletes a comment through
 * its own context.
 */
#include "DataModel/Comment.h"

std::string Comment::topicStringForTopicType(unsigned topicType)
{
    static const char* names[] = { "news", "activity", "help", "vote", "discussion" };
    return topicType < 5 ? names[topicType] : "";
}

void Comment::removeFromStorage()
{
    if (auto context = managedObjectContext())
        context->deleteObject(std::static_pointer_cast<NSManagedObject>(shared_from_this()));
}
