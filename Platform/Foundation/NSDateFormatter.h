// NSDateFormatter: dates to text and back on ICU patterns ("yyyy/MM/dd HH:mm:ss:SSS"), in a
// locale ("zh_CN", "en_US_POSIX"; the device's current locale when none is set) and a time zone
// (the default zone when none is set), always with the Gregorian calendar. One formatter may be
// shared between threads: its calls are serialised.
#pragma once

#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class NSDateFormatterStyle { NoStyle, ShortStyle, MediumStyle, LongStyle, FullStyle };

class NSDateFormatter final : public Object {
public:
    static std::shared_ptr<NSDateFormatter> make();
    ~NSDateFormatter() override;

    std::string stringFromDate(Date date) const;
    // nullopt unless the whole text matches the format.
    std::optional<Date> dateFromString(std::string_view text) const;

    // A pattern replaces the styles; styles clear the pattern.
    void setDateFormat(std::string format);
    const std::string& dateFormat() const { return _dateFormat; }
    void setDateStyle(NSDateFormatterStyle style);
    void setTimeStyle(NSDateFormatterStyle style);
    void setLocale(std::string localeIdentifier);
    const std::string& locale() const { return _locale; }
    void setTimeZone(std::optional<NSTimeZone> zone); // nullopt: the default zone
    NSTimeZone timeZone() const;

private:
    NSDateFormatter() = default;
    void* formatter() const; // the ICU formatter, made on first use after a change
    void invalidate();

    std::string _dateFormat;
    NSDateFormatterStyle _dateStyle { NSDateFormatterStyle::NoStyle };
    NSDateFormatterStyle _timeStyle { NSDateFormatterStyle::NoStyle };
    std::string _locale;
    std::optional<NSTimeZone> _timeZone;
    mutable std::mutex _mutex;
    mutable void* _formatter { nullptr };
    // With zone ID fields ("V") in the pattern: the formatter above writes the rest (hours from
    // the system's zone rules), these write each field from ICU's zone of the same name, and
    // the parser reads the whole pattern.
    mutable std::vector<void*> _zoneIDFormatters;
    mutable void* _parser { nullptr };
    mutable std::string _formatterZone; // the zone and locale the ICU formatter was made for
    mutable std::string _formatterLocale;
};
