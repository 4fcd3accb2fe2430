/*
 * Carries a service record's fields into a stored object through two checks. The field's kind
 * decides whether a value is accepted and how it is converted; then the attribute's own type
 * decides whether a number fits. Accepted values end in TRSetIfChanged, which reads the attribute
 * before it writes. A refused number or date is logged and the fields after it still go on.
 */
#include "DataModel/TRRecordMapping.h"

#include "DataModel/TRLog.h"

#include <cmath>
#include <cstdint>

void TRCopyFields(NSManagedObject& object, const Value& record, std::initializer_list<TRFieldMapping> fields,
    const Value* previous)
{
    for (auto& field : fields) {
        // Kept as a reference: prepared archives are looked up by the value's address, so a copy
        // would miss them and be archived again.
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
            // A number that gives no date is logged; a string or a boolean is passed over
            // silently.
            if (auto date = TRDateFromMilliseconds(value))
                TRSetIfChanged(object, field.attribute, *date);
            else if (value.isNumber() && !value.isBoolean())
                TRLogError("%@.%@: %@ ms is no date a record can hold; the field is left as it was",
                    object.entity()->name(), field.attribute, value);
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
            // A null text means the array could not be written, and it must not replace the stored
            // text.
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
            // Converted before the comparison: 3.7 for an Integer32 attribute becomes 3, which
            // equals a stored 3 and causes no write.
            auto stored = TRStoredNumber(object.entity()->attributes()[*index].attributeType, value);
            if (!stored) {
                TRLogError("%@.%@: %@ is out of the attribute's range; the field is left as it was",
                    object.entity()->name(), attribute, value);
                return;
            }
            value = std::move(*stored);
        }
    if (object.valueForKey(attribute) != value)
        object.setValue(attribute, std::move(value));
}

std::optional<Value> TRStoredNumber(NSAttributeType type, const Value& number)
{
    int64_t least = 0, greatest = 0;
    switch (type) {
    case NSAttributeType::Boolean:
        return Value(number.boolValue());
    case NSAttributeType::Double: {
        double real = number.doubleValue();
        return std::isfinite(real) ? std::optional<Value>(Value(real)) : std::nullopt;
    }
    case NSAttributeType::Integer16:
        least = INT16_MIN, greatest = INT16_MAX;
        break;
    case NSAttributeType::Integer32:
        least = INT32_MIN, greatest = INT32_MAX;
        break;
    case NSAttributeType::Integer64:
        least = INT64_MIN, greatest = INT64_MAX;
        break;
    default:
        return number;
    }
    // True becomes 1 and false 0, which fit all three widths, so no range check is needed.
    if (number.isBoolean())
        return Value(number.intValue());
    if (number.isUnsignedInteger())
        return std::nullopt;
    if (auto integer = number.integer())
        return *integer >= least && *integer <= greatest ? std::optional<Value>(Value(*integer))
                                                         : std::nullopt;
    // Exact in reals: each least is a power of two, and the greatest one less than its negation.
    double whole = std::trunc(*number.real());
    // For 16 bits 32767.9 is cut to 32767 and passes, while 32768.0 is refused. Comparing with
    // double(greatest) would fail for 64 bits, where it rounds up to 2^63 and the cast would
    // overflow. The negated test also refuses NaN.
    if (!(whole >= double(least) && whole < -double(least)))
        return std::nullopt;
    return Value(int64_t(whole));
}

size_t TRFetchLimit(const Value& limit)
{
    // Without the boolean test, true would become a limit of 1.
    if (!limit.isNumber() || limit.isBoolean())
        return 0;
    auto n = limit.intValue();
    return n > 0 ? size_t(n) : 0;
}
