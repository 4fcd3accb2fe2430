#include "DataModel/TRRecordMapping.h"

void TRCopyFields(NSManagedObject& object, const Value& record, std::initializer_list<TRFieldMapping> fields,
    const Value* previous)
{
    for (auto& field : fields) {
        const Value& value = record[field.key];
        if (previous && (*previous)[field.key] == value)
            continue;
        switch (field.kind) {
        case TRField::String:
            if (value.isString())
                TRSetIfChanged(object, field.attribute, value);
            break;
        case TRField::Number:
            if (value.isNumber())
                TRSetIfChanged(object, field.attribute, value);
            break;
        case TRField::Date:
            if (auto date = TRDateFromMilliseconds(value))
                TRSetIfChanged(object, field.attribute, *date);
            break;
        case TRField::ArchivedArray:
            if (value.isArray())
                TRSetIfChanged(object, field.attribute, TRArchivedData(value));
            break;
        case TRField::ArchivedDictionary:
            if (value.isDictionary())
                TRSetIfChanged(object, field.attribute, TRArchivedData(value));
            break;
        case TRField::JSONArray:
            if (value.isArray())
                if (Value text = TRJSONArrayText(value); !text.isNull())
                    TRSetIfChanged(object, field.attribute, std::move(text));
            break;
        }
    }
}

void TRSetIfChanged(NSManagedObject& object, const char* attribute, Value value)
{
    // A number is compared in the kind the attribute keeps it in, as the store converts it.
    if (value.isNumber())
        if (auto index = object.entity()->attributeIndex(attribute)) {
            auto& description = object.entity()->attributes()[*index];
            if (description.attributeType == NSAttributeType::Boolean)
                value = Value(value.boolValue());
            else if (description.isInteger())
                value = Value(value.intValue());
            else if (description.attributeType == NSAttributeType::Double)
                value = Value(value.doubleValue());
        }
    if (object.valueForKey(attribute) != value)
        object.setValue(attribute, std::move(value));
}

size_t TRFetchLimit(const Value& limit)
{
    if (!limit.isNumber() || limit.isBoolean())
        return 0;
    auto n = limit.intValue();
    return n > 0 ? size_t(n) : 0;
}
