// NSTextCheckingResult: one finding over a range of a text (UTF-16 units): a link with its URL, an
// address or transit information with their components, a phone number, or a date with an
// optional time zone and duration. Immutable once made, so results may cross threads. Results
// code themselves into keyed archives (NSCoding) by type, range and payload.
#pragma once

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSTimeZone.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using NSTextCheckingType = uint64_t;
inline constexpr NSTextCheckingType NSTextCheckingTypeDate = 1ull << 3;
inline constexpr NSTextCheckingType NSTextCheckingTypeAddress = 1ull << 4;
inline constexpr NSTextCheckingType NSTextCheckingTypeLink = 1ull << 5;
inline constexpr NSTextCheckingType NSTextCheckingTypePhoneNumber = 1ull << 11;
inline constexpr NSTextCheckingType NSTextCheckingTypeTransitInformation = 1ull << 12;
inline constexpr NSTextCheckingType NSTextCheckingAllSystemTypes = 0xffffffffull;

class NSTextCheckingResult final : public Object, public NSCoding {
public:
    // An empty result (for the unarchiver; type 0).
    static std::shared_ptr<NSTextCheckingResult> make() { return std::shared_ptr<NSTextCheckingResult>(new NSTextCheckingResult()); }
    static std::shared_ptr<NSTextCheckingResult> linkCheckingResultWithRange(NSRange range, std::string url);
    static std::shared_ptr<NSTextCheckingResult> addressCheckingResultWithRange(NSRange range, Value components);
    static std::shared_ptr<NSTextCheckingResult> phoneNumberCheckingResultWithRange(NSRange range, std::string phoneNumber);
    static std::shared_ptr<NSTextCheckingResult> dateCheckingResultWithRange(NSRange range, Date date);
    static std::shared_ptr<NSTextCheckingResult> dateCheckingResultWithRange(NSRange range, Date date, std::optional<NSTimeZone> timeZone,
        double duration);
    static std::shared_ptr<NSTextCheckingResult> transitInformationCheckingResultWithRange(NSRange range, Value components);

    NSTextCheckingType resultType() const { return _type; }
    NSRange range() const { return _range; }
    // Link: the URL text ("mailto:" for e-mail addresses, "http://" added to bare hosts).
    const std::optional<std::string>& URL() const { return _url; }
    const std::optional<std::string>& phoneNumber() const { return _phoneNumber; }
    const std::optional<Date>& date() const { return _date; }
    const std::optional<NSTimeZone>& timeZone() const { return _timeZone; }
    double duration() const { return _duration; }
    // Address components (a dictionary), missing for other types.
    const Value& addressComponents() const { return _type == NSTextCheckingTypeAddress ? _components : missing(); }
    // Transit-information components (a dictionary), missing for other types.
    const Value& components() const { return _type == NSTextCheckingTypeTransitInformation ? _components : missing(); }

    bool isEqual(const NSTextCheckingResult& other) const;
    std::string description() const override;

    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

private:
    NSTextCheckingResult() = default;
    static const Value& missing();

    NSTextCheckingType _type { 0 };
    NSRange _range;
    std::optional<std::string> _url;
    std::optional<std::string> _phoneNumber;
    std::optional<Date> _date;
    std::optional<NSTimeZone> _timeZone;
    double _duration { 0 };
    Value _components;
};
