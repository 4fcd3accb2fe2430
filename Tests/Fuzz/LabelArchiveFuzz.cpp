// Any bytes as a keyed archive of an attributed label: decoding never crashes, and a label that
// comes out measures, draws into a small bitmap, answers hit tests and lists its accessibility
// elements without fault.
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Widgets/TXAttributedLabel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 65536)
        return 0;
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("TXAttributedLabel", Data(bytes, size));
    if (!decoded.ok())
        return 0;
    auto label = std::dynamic_pointer_cast<TXAttributedLabel>(decoded.value());
    if (!label)
        return 0;
    label->setEnabledTextCheckingTypes(0);
    label->setFrame({ { 0, 0 }, { 160, 90 } });
    (void)label->sizeThatFits({ 160, 1000 });
    auto context = CGContext::makeImageContext({ 160, 90 }, false, 1);
    UIGraphicsPushContext(context);
    label->drawRect(label->bounds());
    UIGraphicsPopContext();
    for (CGFloat y = 0; y < 90; y += 13)
        for (CGFloat x = 0; x < 160; x += 19)
            (void)label->linkAtPoint({ x, y });
    (void)label->accessibilityElementCount();
    return 0;
}
