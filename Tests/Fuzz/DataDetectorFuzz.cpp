// Any bytes as UTF-8 text (the first byte picks the types): every match lies inside the text, on
// UTF-16 character boundaries, in order, and is of an asked type; then the same text with those
// links goes through the label's measuring, drawing into a small bitmap and hit tests.
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Widgets/TXAttributedLabel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    NSTextCheckingType types = (bytes[0] & 1 ? NSTextCheckingTypeLink : 0) | (bytes[0] & 2 ? NSTextCheckingTypePhoneNumber : 0)
        | (bytes[0] & 4 ? NSTextCheckingTypeDate : 0);
    if (!types)
        types = NSTextCheckingTypeLink;
    std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    std::u16string units = NSStringToUTF16(text);
    auto detector = NSDataDetector::dataDetectorWithTypes(types);
    if (!detector.ok())
        std::abort();
    auto matches = detector.value()->matchesInString(text, 0, { 0, units.size() });
    size_t previousEnd = 0;
    for (auto& m : matches) {
        NSRange r = m->range();
        if (r.length == 0 || r.location < previousEnd || r.location + r.length > units.size())
            std::abort();
        auto lowSurrogate = [&](size_t i) { return i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF; };
        if (lowSurrogate(r.location) || lowSurrogate(r.location + r.length))
            std::abort();
        if (!(m->resultType() & types))
            std::abort();
        previousEnd = r.location + r.length;
    }

    auto label = TXAttributedLabel::make({ { 0, 0 }, { 200, 120 } });
    label->setFont(UIFont::systemFontOfSize(13));
    label->setNumberOfLines(bytes[0] >> 4);
    label->setText(text);
    label->addLinksWithTextCheckingResults(matches, label->linkAttributes());
    (void)label->sizeThatFits({ 200, 1000 });
    auto context = CGContext::makeImageContext({ 200, 120 }, false, 1);
    UIGraphicsPushContext(context);
    label->drawRect(label->bounds());
    UIGraphicsPopContext();
    for (CGFloat y = 0; y < 120; y += 17)
        for (CGFloat x = 0; x < 200; x += 23)
            (void)label->linkAtPoint({ x, y });
    return 0;
}
