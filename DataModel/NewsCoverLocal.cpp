/*
 * Builds a news cover whose three texts are plain strings that need no presence check; only newsID
 * can be missing.
 */
#include "DataModel/NewsCoverLocal.h"

#include "DataModel/TRJSONValues.h"

std::shared_ptr<NewsCoverLocal> NewsCoverLocal::initWithJsonObject(const Value& json)
{
    auto cover = std::shared_ptr<NewsCoverLocal>(new NewsCoverLocal());
    cover->placeholder = TRNonEmptyString(json["placeholder"]).value_or("");
    cover->url = TRNonEmptyString(json["url"]).value_or("");
    cover->coverDescription = TRNonEmptyString(json["description"]).value_or("描述");
    // No default is put in here, so a cover without an id can be recognised.
    cover->newsID = TRStringValue(json["newsId"]);
    return cover;
}
