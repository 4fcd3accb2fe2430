// ActivityDetail: one titled section of an activity's schedule, in the activity's order.
#pragma once

#include "DataModel/TRManagedObject.h"

class Activity;

class ActivityDetail final : public NSManagedObject {
    TR_ENTITY(ActivityDetail)
    TR_ATTRIBUTE(title, Title)
    TR_ATTRIBUTE(content, Content)
    std::shared_ptr<Activity> activity() const;
};
