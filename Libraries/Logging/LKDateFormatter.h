// LKDateFormatter: the logging family's date texts ("yyyy/MM/dd HH:mm:ss:SSS" and the like) on ICU,
// Gregorian calendar, in the default time zone or in GMT. One instance must not be used by two
// threads at once; the formatters that serve several loggers keep one per thread.
#pragma once

#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class LKDateFormatter final {
public:
    // `pattern` in ICU's pattern syntax; `gmt` fixes the time zone at GMT, otherwise local time.
    explicit LKDateFormatter(std::string pattern, bool gmt = false);
    ~LKDateFormatter();
    LKDateFormatter(const LKDateFormatter&) = delete;
    LKDateFormatter& operator=(const LKDateFormatter&) = delete;

    std::string stringFromDate(Date date);
    // Strict parse of the whole text; nullopt when it does not match the pattern.
    std::optional<Date> dateFromString(const std::string& text);

    const std::string& pattern() const { return _pattern; }

private:
    struct Impl;
    std::string _pattern;
    std::unique_ptr<Impl> _impl;
};

// The calling thread's own formatter stored under `key` (made with `pattern` on first use): what
// a formatter serving several loggers uses, since one date formatter must not serve two threads.
LKDateFormatter& LKThreadDateFormatter(const std::string& key, const std::string& pattern);
