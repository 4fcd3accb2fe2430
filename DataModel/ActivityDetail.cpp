/*
 * Follows the "activity" relationship here because Activity.h itself includes ActivityDetail.h.
 */
#include "DataModel/ActivityDetail.h"

#include "DataModel/Activity.h"

std::shared_ptr<Activity> ActivityDetail::activity() const { return relatedObjectAs<Activity>("activity"); }
