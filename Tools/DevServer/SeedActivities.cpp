// The activities family's additions to the seeded association: voters on the votes (so members
// have vote trends). Members other than the demo member vote, so the demo member's own votes stay
// open to cast.
#include "Tools/DevServer/Seed.h"
#include "Tools/DevServer/DevStore.h"

void seedActivities(DevStore& store, int64_t now)
{
    (void)now;
    for (auto vote : store.list("vote")) {
        Value voters = vote["voters"].isDictionary() ? vote["voters"] : Value::makeDictionary();
        voters.set("u002", Value::makeArray({ Value(0) }));
        voters.set("u003", Value::makeArray({ Value(1) }));
        vote.set("voters", voters);
        store.put("vote", vote["_id"].stringValue(), vote);
    }
}
