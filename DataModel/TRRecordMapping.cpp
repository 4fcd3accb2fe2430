#include "DataModel/TRRecordMapping.h"

void TRCopyFields(NSManagedObject& object, const Value& record, std::initializer_list<TRFieldMapping> fields)
{
    for (auto& field : fields) {
        const Value& value = record[field.key];
        switch (field.kind) {
        case TRField::String:
            if (value.isString())
                object.setValue(field.attribute, value);
            break;
        case TRField::Number:
            if (value.isNumber())
                object.setValue(field.attribute, value);
            break;
        case TRField::Date:
            if (auto date = TRDateFromMilliseconds(value))
                object.setValue(field.attribute, *date);
            break;
        case TRField::ArchivedArray:
            if (value.isArray())
                object.setValue(field.attribute, TRArchivedData(value));
            break;
        case TRField::ArchivedDictionary:
            if (value.isDictionary())
                object.setValue(field.attribute, TRArchivedData(value));
            break;
        case TRField::JSONArray:
            if (value.isArray())
                if (Value text = TRJSONArrayText(value); !text.isNull())
                    object.setValue(field.attribute, std::move(text));
            break;
        }
    }
}

size_t TRFetchLimit(const Value& limit)
{
    if (!limit.isNumber() || limit.isBoolean())
        return 0;
    auto n = limit.intValue();
    return n > 0 ? size_t(n) : 0;
}
