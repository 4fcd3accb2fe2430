#include "Widgets/TXAttributedLabel.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSDateFormatter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/CGContext.h"
#include "Platform/Graphics/CTFrame.h"
#include "Platform/Graphics/CTLine.h"
#include "Platform/Graphics/CTRun.h"
#include "Platform/Graphics/NSParagraphStyle.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/UIKit/CATransaction.h"
#include "Platform/UIKit/UIAccessibilityElement.h"
#include "Platform/UIKit/UIKitCoding.h"
#include "Platform/UIKit/UIKitGeometry.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UITouch.h"

#include <cmath>

TARVO_REGISTER_CLASS(TXAttributedLabel, Object);

namespace {
constexpr CGFloat kUnbounded = 100000;
// π / e: how much wider than its one-line width a word-wrapped text tends to measure.
constexpr double kWrapAllowance = 1.1557273497909217;

NSAttributeValue objectValue(const std::shared_ptr<Object>& object) { return object; }

std::shared_ptr<NSParagraphStyle> wrappingStyle()
{
    auto style = NSParagraphStyle::make();
    style->setLineBreakMode(NSLineBreakByWordWrapping);
    return style;
}

CFRange toCF(NSRange range) { return { long(range.location), long(range.length) }; }

bool isNewline(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// The URL text of a link attribute's value. Text is the URL itself; any other value is kept as a
// link, in its own text form, so a caller that tags a run with an identifier still gets it back
// on a tap. Nil tags nothing.
std::optional<std::string> linkTarget(const NSAttributeValue& value)
{
    if (auto* v = std::get_if<Value>(&value)) {
        if (v->isNil())
            return std::nullopt;
        return v->string() ? *v->string() : v->description();
    }
    if (auto* object = std::get_if<std::shared_ptr<Object>>(&value))
        return *object ? std::optional<std::string>((*object)->description()) : std::nullopt;
    return NSStringFromUIEdgeInsets(std::get<UIEdgeInsets>(value));
}
}

std::shared_ptr<TXAttributedLabel> TXAttributedLabel::make(CGRect frame)
{
    auto label = std::shared_ptr<TXAttributedLabel>(new TXAttributedLabel());
    label->initWithFrame(frame);
    return label;
}

TXAttributedLabel::~TXAttributedLabel() = default;

void TXAttributedLabel::initWithFrame(CGRect frame)
{
    UILabel::initWithFrame(frame);
    commonInit();
}

void TXAttributedLabel::commonInit()
{
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(false);
    _textInsets = UIEdgeInsetsZero;
    _lineHeightMultiple = 1.0;
    _links.clear();
    _linkAttributes = { { kCTUnderlineStyleAttributeName, Value(true) }, { kCTForegroundColorAttributeName, objectValue(UIColor::blueColor()) },
        { kCTParagraphStyleAttributeName, objectValue(wrappingStyle()) } };
    _activeLinkAttributes = { { kCTUnderlineStyleAttributeName, Value(false) }, { kCTForegroundColorAttributeName, objectValue(UIColor::redColor()) },
        { kCTParagraphStyleAttributeName, objectValue(wrappingStyle()) } };
    _inactiveLinkAttributes = { { kCTUnderlineStyleAttributeName, Value(false) },
        { kCTForegroundColorAttributeName, objectValue(UIColor::grayColor()) }, { kCTParagraphStyleAttributeName, objectValue(wrappingStyle()) } };
}

// ---- Text ----

NSAttributes TXAttributedLabel::labelAttributes() const
{
    NSAttributes attributes;
    auto labelFont = font() ? font() : UIFont::systemFontOfSize(17);
    attributes[kCTFontAttributeName] = objectValue(labelFont);
    attributes[kCTForegroundColorAttributeName] = objectValue(textColor());
    attributes[kCTKernAttributeName] = Value(double(_kern));
    auto style = NSParagraphStyle::make();
    style->setAlignment(textAlignment());
    style->setLineSpacing(_lineSpacing);
    CGFloat lineHeight = labelFont->lineHeight() * _lineHeightMultiple;
    style->setMinimumLineHeight(_minimumLineHeight > 0 ? _minimumLineHeight : lineHeight);
    style->setMaximumLineHeight(_maximumLineHeight > 0 ? _maximumLineHeight : lineHeight);
    style->setLineHeightMultiple(_lineHeightMultiple);
    style->setFirstLineHeadIndent(_firstLineIndent);
    style->setHeadIndent(_firstLineIndent);
    style->setLineBreakMode(numberOfLines() == 1 ? lineBreakMode() : NSLineBreakByWordWrapping);
    attributes[kCTParagraphStyleAttributeName] = objectValue(style);
    return attributes;
}

void TXAttributedLabel::setText(const std::string& text) { setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(text, nullptr); }

void TXAttributedLabel::setText(const NSAttributedString& text) { setTextStarting(text); }

void TXAttributedLabel::setText(std::nullopt_t) { setTextStarting(std::nullopt); }

void TXAttributedLabel::setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(const std::string& text, const ConfigureBlock& block)
{
    NSMutableAttributedString string(text, labelAttributes());
    setText(block ? block(string) : string);
}

void TXAttributedLabel::setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(const NSAttributedString& text,
    const ConfigureBlock& block)
{
    NSMutableAttributedString string = text;
    string.addAttributes(labelAttributes(), { 0, string.length() });
    setText(block ? block(string) : string);
}

void TXAttributedLabel::setTextStarting(const std::optional<NSAttributedString>& text)
{
    setAttributedText(text);
    // A finger resting on a link must not bring the old text back when it lifts.
    _inactiveAttributedText.reset();
    setActiveLink(nullptr);
    setLinks({});

    if (text && _enabledTextCheckingTypes && _dataDetector)
        detectLinks(*text);

    if (text) {
        text->enumerateAttribute(NSLinkAttributeName, { 0, text->length() }, [&](const NSAttributeValue* value, CFRange range) {
            if (auto target = value ? linkTarget(*value) : std::nullopt)
                addLinkToURL(*target, { size_t(range.location), size_t(range.length) });
        });
    }
    UILabel::setText(text ? text->string() : std::string());
}

void TXAttributedLabel::detectLinks(const NSAttributedString& text)
{
    // The worker gets its own detector reference and text; it never touches the label, which is
    // looked up weakly on the main queue, where its text is compared again.
    std::weak_ptr<TXAttributedLabel> weakSelf = std::static_pointer_cast<TXAttributedLabel>(sharedView());
    auto detector = _dataDetector;
    auto captured = std::make_shared<const std::u16string>(text.utf16());
    DispatchQueue::global(DispatchQueuePriority::Default)->async([weakSelf, detector, captured] {
        auto matches = detector->matchesInString(std::u16string_view(*captured), 0, { 0, captured->size() });
        if (matches.empty())
            return;
        DispatchQueue::main()->async([weakSelf, captured, matches = std::move(matches)] {
            auto self = weakSelf.lock();
            if (!self || !self->_attributedText || self->_attributedText->utf16() != *captured)
                return;
            self->addLinksWithTextCheckingResults(matches, self->_linkAttributes);
        });
    });
}

void TXAttributedLabel::setAttributedText(const std::optional<NSAttributedString>& text)
{
    if (text.has_value() == _attributedText.has_value() && (!text || text->isEqualToAttributedString(*_attributedText)))
        return;
    _attributedText = text;
    setNeedsFramesetter();
    setNeedsDisplay();
}

std::shared_ptr<UIColor> TXAttributedLabel::textColor() const
{
    auto color = UILabel::textColor();
    return color ? color : UIColor::blackColor();
}

void TXAttributedLabel::setTextColor(std::shared_ptr<UIColor> color)
{
    auto old = UILabel::textColor();
    UILabel::setTextColor(color);
    if (old != color) {
        setNeedsFramesetter();
        setNeedsDisplay();
    }
}

void TXAttributedLabel::setHighlighted(bool highlighted)
{
    UILabel::setHighlighted(highlighted);
    setNeedsDisplay();
}

void TXAttributedLabel::setNeedsFramesetter()
{
    std::lock_guard lock(_lock);
    _renderedAttributedText.reset();
    _suggestedSizes.clear();
    _needsFramesetter = true;
}

CGSize TXAttributedLabel::suggestedSize(CGSize constraints)
{
    // Measuring, laying out and drawing ask for the same sizes; each costs a whole layout.
    auto fs = framesetter();
    std::lock_guard lock(_lock);
    long length = _attributedText ? _attributedText->length() : 0;
    for (auto& known : _suggestedSizes) {
        if (known.constraints == constraints)
            return known.answer;
        // The whole text fitted in no more height than now allowed, at a width between its widest
        // line and the width it was given: greedy line breaking breaks it the same way.
        if (known.wholeText && known.answer.width <= constraints.width && constraints.width <= known.constraints.width
            && known.answer.height <= constraints.height)
            return known.answer;
    }
    CFRange fit { 0, 0 };
    CGSize answer = fs->suggestFrameSizeWithConstraints({ 0, length }, constraints, &fit);
    if (_suggestedSizes.size() >= 8)
        _suggestedSizes.erase(_suggestedSizes.begin());
    _suggestedSizes.push_back({ constraints, answer, fit.location + fit.length >= length });
    return answer;
}

const NSAttributedString& TXAttributedLabel::renderedAttributedText()
{
    std::lock_guard lock(_lock);
    if (!_renderedAttributedText) {
        NSAttributedString rendered = _attributedText.value_or(NSAttributedString());
        auto color = textColor();
        std::vector<CFRange> fromContext;
        rendered.enumerateAttribute(kCTForegroundColorFromContextAttributeName, { 0, rendered.length() },
            [&](const NSAttributeValue* value, CFRange range) {
                auto* v = value ? std::get_if<Value>(value) : nullptr;
                if (v && v->boolValue())
                    fromContext.push_back(range);
            });
        for (auto range : fromContext)
            rendered.setAttributes({ { kCTForegroundColorAttributeName, objectValue(color) } }, range);
        _renderedAttributedText = std::move(rendered);
    }
    return *_renderedAttributedText;
}

std::shared_ptr<CTFramesetter> TXAttributedLabel::framesetter()
{
    std::lock_guard lock(_lock);
    if (_needsFramesetter || !_framesetter) {
        setFramesetter(CTFramesetter::createWithAttributedString(renderedAttributedText()));
        _highlightFramesetter.reset();
        _needsFramesetter = false;
    }
    return _framesetter;
}

void TXAttributedLabel::setFramesetter(std::shared_ptr<CTFramesetter> framesetter) { _framesetter = std::move(framesetter); }

// ---- Links ----

void TXAttributedLabel::addLinkToURL(const std::string& url, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::linkCheckingResultWithRange(range, url));
}

void TXAttributedLabel::addLinkToAddress(const Value& components, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::addressCheckingResultWithRange(range, components));
}

void TXAttributedLabel::addLinkToPhoneNumber(const std::string& phoneNumber, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::phoneNumberCheckingResultWithRange(range, phoneNumber));
}

void TXAttributedLabel::addLinkToDate(Date date, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::dateCheckingResultWithRange(range, date));
}

void TXAttributedLabel::addLinkToDate(Date date, std::optional<NSTimeZone> timeZone, double duration, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::dateCheckingResultWithRange(range, date, std::move(timeZone), duration));
}

void TXAttributedLabel::addLinkToTransitInformation(const Value& components, NSRange range)
{
    addLinkWithTextCheckingResult(NSTextCheckingResult::transitInformationCheckingResultWithRange(range, components));
}

void TXAttributedLabel::addLinkWithTextCheckingResult(const Link& result) { addLinkWithTextCheckingResult(result, _linkAttributes); }

void TXAttributedLabel::addLinkWithTextCheckingResult(const Link& result, const std::optional<NSAttributes>& attributes)
{
    addLinksWithTextCheckingResults({ result }, attributes);
}

void TXAttributedLabel::addLinksWithTextCheckingResults(const std::vector<Link>& results, const std::optional<NSAttributes>& attributes)
{
    if (attributes && _attributedText) {
        NSMutableAttributedString styled = *_attributedText;
        for (auto& result : results)
            if (result)
                styled.addAttributes(*attributes, toCF(result->range()));
        setAttributedText(styled);
        // Links added while a finger rests on another keep their styling when it lifts.
        if (_inactiveAttributedText)
            for (auto& result : results)
                if (result)
                    _inactiveAttributedText->addAttributes(*attributes, toCF(result->range()));
        setNeedsDisplay();
    }
    std::vector<Link> links = _links;
    for (auto& result : results)
        if (result)
            links.push_back(result);
    setLinks(std::move(links));
}

void TXAttributedLabel::setLinks(std::vector<Link> links)
{
    _links = std::move(links);
    std::lock_guard lock(_lock);
    _accessibilityElements.clear();
    _accessibilityElementsBuilt = false;
}

TXAttributedLabel::Link TXAttributedLabel::linkAtCharacterIndex(long index) const
{
    if (index < 0)
        return nullptr;
    for (auto it = _links.rbegin(); it != _links.rend(); ++it) {
        NSRange r = (*it)->range();
        if (r.location <= size_t(index) && size_t(index) < r.location + r.length)
            return *it;
    }
    return nullptr;
}

TXAttributedLabel::Link TXAttributedLabel::linkAtPoint(CGPoint point) { return linkAtCharacterIndex(characterIndexAtPoint(point)); }

void TXAttributedLabel::setEnabledTextCheckingTypes(NSTextCheckingType types)
{
    _enabledTextCheckingTypes = types;
    _dataDetector.reset();
    if (types) {
        auto detector = NSDataDetector::dataDetectorWithTypes(types);
        if (detector.ok())
            _dataDetector = detector.value();
    }
}

void TXAttributedLabel::setActiveLink(const Link& link)
{
    _activeLink = link;
    if (link && !_activeLinkAttributes.empty()) {
        if (!_attributedText)
            return;
        if (!_inactiveAttributedText)
            _inactiveAttributedText = _attributedText;
        NSMutableAttributedString styled = *_inactiveAttributedText;
        NSRange r = link->range();
        if (r.length > 0 && r.location + r.length <= size_t(styled.length()))
            styled.addAttributes(_activeLinkAttributes, toCF(r));
        setAttributedText(styled);
        setNeedsDisplay();
        CATransaction::flush();
    } else if (_inactiveAttributedText) {
        auto saved = std::move(_inactiveAttributedText);
        _inactiveAttributedText.reset();
        setAttributedText(saved);
        setNeedsDisplay();
    }
}

void TXAttributedLabel::tintColorDidChange()
{
    UILabel::tintColorDidChange();
    if (_inactiveLinkAttributes.empty() || !_attributedText)
        return;
    bool dimmed = tintAdjustmentMode() == UIViewTintAdjustmentModeDimmed;
    const NSAttributes& remove = dimmed ? _linkAttributes : _inactiveLinkAttributes;
    const NSAttributes& add = dimmed ? _inactiveLinkAttributes : _linkAttributes;
    NSMutableAttributedString styled = *_attributedText;
    for (auto& link : _links) {
        CFRange range = toCF(link->range());
        for (auto& [key, value] : remove)
            styled.removeAttribute(key, range);
        styled.addAttributes(add, range);
    }
    setAttributedText(styled);
    setNeedsDisplay();
}

// ---- Measuring ----

namespace {
CGSize measure(const std::shared_ptr<CTFramesetter>& framesetter, long length, CGFloat width, long numberOfLines)
{
    long rangeLength = length;
    if (numberOfLines == 1)
        width = kUnbounded;
    if (numberOfLines > 1) {
        auto frame = framesetter->createFrame({ 0, 0 }, CGRectMake(0, 0, width, kUnbounded));
        auto& lines = frame->lines();
        if (!lines.empty()) {
            auto& line = lines[size_t(std::min<long>(numberOfLines, long(lines.size())) - 1)];
            CFRange r = line->stringRange();
            rangeLength = r.location + r.length;
        }
    }
    CGSize size = framesetter->suggestFrameSizeWithConstraints({ 0, rangeLength }, { width, kUnbounded });
    return { std::ceil(size.width), std::ceil(size.height) };
}
}

CGSize TXAttributedLabel::sizeThatFitsAttributedString(const std::optional<NSAttributedString>& string, CGSize constraints,
    long numberOfLines)
{
    if (!string)
        return CGSizeZero;
    return measure(CTFramesetter::createWithAttributedString(*string), string->length(), constraints.width, numberOfLines);
}

CGSize TXAttributedLabel::sizeThatFits(CGSize size) const
{
    if (!_attributedText)
        return UILabel::sizeThatFits(size);
    auto* self = const_cast<TXAttributedLabel*>(this);
    CGSize fitted;
    if (numberOfLines() <= 1) {
        // The whole text, wrapped or on one line: the cached answer serves.
        CGSize s = self->suggestedSize({ numberOfLines() == 1 ? kUnbounded : size.width, kUnbounded });
        fitted = { std::ceil(s.width), std::ceil(s.height) };
    } else {
        fitted = measure(self->framesetter(), _attributedText->length(), size.width, numberOfLines());
    }
    return { fitted.width + _textInsets.left + _textInsets.right, fitted.height + _textInsets.top + _textInsets.bottom };
}

CGSize TXAttributedLabel::intrinsicContentSize() const { return sizeThatFits(UILabel::intrinsicContentSize()); }

CGRect TXAttributedLabel::textRectForBounds(CGRect bounds, long numberOfLines) const
{
    CGRect r = UIEdgeInsetsInsetRect(bounds, _textInsets);
    if (!_attributedText)
        return UILabel::textRectForBounds(r, numberOfLines);
    auto labelFont = font() ? font() : UIFont::systemFontOfSize(17);
    CGFloat candidate = std::max(2 * labelFont->pointSize(), r.size.height);
    auto* self = const_cast<TXAttributedLabel*>(this);
    CGSize suggested = self->suggestedSize({ r.size.width, candidate });
    suggested = { std::ceil(suggested.width), std::ceil(suggested.height) };
    CGFloat offset = 0;
    if (suggested.height < candidate) {
        if (_verticalAlignment == TXAttributedLabelVerticalAlignmentCenter)
            offset = std::floor((r.size.height - suggested.height) / 2);
        else if (_verticalAlignment == TXAttributedLabelVerticalAlignmentBottom)
            offset = r.size.height - suggested.height;
    }
    return { { r.origin.x, r.origin.y + offset }, { r.size.width, candidate } };
}

CGFloat TXAttributedLabel::flushFactor() const
{
    switch (textAlignment()) {
    case NSTextAlignmentCenter:
        return 0.5;
    case NSTextAlignmentRight:
        return 1.0;
    default:
        return 0;
    }
}

std::vector<std::shared_ptr<CTLine>> TXAttributedLabel::visibleLines(const std::shared_ptr<CTFrame>& frame) const
{
    std::vector<std::shared_ptr<CTLine>> lines = frame->lines();
    if (numberOfLines() > 0 && size_t(numberOfLines()) < lines.size())
        lines.resize(size_t(numberOfLines()));
    return lines;
}

// ---- Drawing ----

void TXAttributedLabel::drawRect(CGRect) { drawTextInRect(bounds()); }

void TXAttributedLabel::drawTextInRect(CGRect rect)
{
    CGRect insetRect = UIEdgeInsetsInsetRect(rect, _textInsets);
    if (!_attributedText) {
        UILabel::drawTextInRect(insetRect);
        return;
    }
    auto context = UIGraphicsGetCurrentContext();
    if (!context)
        return;

    // Shrinking to fit works on a local copy and framesetter: the label's text, layout, sizes and
    // hit tests keep the unshrunk text.
    auto drawnFramesetter = framesetter();
    NSAttributedString drawnText = renderedAttributedText();
    bool shrunk = false;
    if (adjustsFontSizeToFitWidth() && numberOfLines() > 0) {
        CGFloat textWidth = sizeThatFits(numberOfLines() > 1 ? CGSizeMake(kUnbounded, kUnbounded) : CGSizeZero).width;
        if (numberOfLines() > 1 && lineBreakMode() == NSLineBreakByWordWrapping)
            textWidth *= kWrapAllowance;
        CGFloat available = frame().size.width * CGFloat(numberOfLines());
        if (textWidth > 0 && textWidth > available) {
            CGFloat factor = available / textWidth;
            if (minimumScaleFactor() > 0 && factor < minimumScaleFactor())
                factor = minimumScaleFactor();
            NSMutableAttributedString scaled = drawnText;
            std::vector<std::pair<CFRange, std::shared_ptr<UIFont>>> fonts;
            scaled.enumerateAttribute(kCTFontAttributeName, { 0, scaled.length() }, [&](const NSAttributeValue* value, CFRange range) {
                auto* object = value ? std::get_if<std::shared_ptr<Object>>(value) : nullptr;
                if (auto runFont = object ? std::dynamic_pointer_cast<UIFont>(*object) : nullptr)
                    fonts.push_back({ range, UIFont::fontWithName(runFont->fontName(), std::floor(runFont->pointSize() * factor)) });
            });
            for (auto& [range, scaledFont] : fonts)
                scaled.addAttribute(kCTFontAttributeName, objectValue(scaledFont), range);
            drawnText = std::move(scaled);
            drawnFramesetter = CTFramesetter::createWithAttributedString(drawnText);
            shrunk = true;
        }
    }

    context->saveGState();
    context->setTextMatrix(CGAffineTransformIdentity);
    context->translateCTM(0, insetRect.size.height);
    context->scaleCTM(1, -1);

    CFRange textRange = { 0, _attributedText->length() };
    CGRect textRect = textRectForBounds(rect, numberOfLines());
    context->translateCTM(insetRect.origin.x, insetRect.size.height - textRect.origin.y - textRect.size.height);

    if (shadowColor() && !isHighlighted())
        context->setShadowWithColor(shadowOffset(), _shadowRadius, shadowColor()->CGColor());
    else if (_highlightedShadowColor)
        context->setShadowWithColor(_highlightedShadowOffset, _highlightedShadowRadius, _highlightedShadowColor->CGColor());

    if (highlightedTextColor() && isHighlighted()) {
        NSMutableAttributedString highlighted = drawnText;
        highlighted.addAttribute(kCTForegroundColorAttributeName, objectValue(highlightedTextColor()), { 0, highlighted.length() });
        std::shared_ptr<CTFramesetter> highlightSetter;
        if (shrunk) {
            highlightSetter = CTFramesetter::createWithAttributedString(highlighted);
        } else {
            if (!_highlightFramesetter)
                setHighlightFramesetter(CTFramesetter::createWithAttributedString(highlighted));
            highlightSetter = _highlightFramesetter;
        }
        drawFramesetter(highlightSetter, highlighted, textRange, textRect, *context);
    } else {
        drawFramesetter(drawnFramesetter, drawnText, textRange, textRect, *context);
    }
    context->restoreGState();
}

void TXAttributedLabel::drawFramesetter(const std::shared_ptr<CTFramesetter>& framesetter, const NSAttributedString& string,
    CFRange textRange, CGRect rect, CGContext& context)
{
    auto frame = framesetter->createFrame(textRange, rect);
    drawBackground(frame, rect, context);
    auto lines = visibleLines(frame);
    auto& origins = frame->lineOrigins();
    NSLineBreakMode mode = lineBreakMode();
    bool truncateLastLine = mode == NSLineBreakByTruncatingHead || mode == NSLineBreakByTruncatingTail || mode == NSLineBreakByTruncatingMiddle;
    auto labelFont = font() ? font() : UIFont::systemFontOfSize(17);
    CGFloat flush = flushFactor();
    long textEnd = textRange.location + (textRange.length ? textRange.length : string.length() - textRange.location);

    for (size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        CGPoint origin = origins[i];
        CGFloat ascent = 0, descent = 0, leading = 0;
        line->typographicBounds(&ascent, &descent, &leading);
        CGFloat y = std::ceil(origin.y);
        CGFloat textY = y - descent - labelFont->descender();
        CFRange lineRange = line->stringRange();
        bool last = i + 1 == lines.size();
        if (last && truncateLastLine && !(lineRange.location == 0 && lineRange.length == 0) && lineRange.location + lineRange.length < textEnd) {
            CTLineTruncationType type = kCTLineTruncationEnd;
            long position = lineRange.location + lineRange.length - 1;
            if (lines.size() == 1 && mode == NSLineBreakByTruncatingHead) {
                type = kCTLineTruncationStart;
                position = lineRange.location;
            } else if (lines.size() == 1 && mode == NSLineBreakByTruncatingMiddle) {
                type = kCTLineTruncationMiddle;
                position = lineRange.location + lineRange.length / 2;
            }
            std::string token = _truncationTokenString.value_or("\u2026");
            NSAttributes tokenAttributes = _truncationTokenStringAttributes
                ? *_truncationTokenStringAttributes
                : string.attributesAtIndex(std::clamp<long>(position, 0, std::max<long>(string.length() - 1, 0)));
            NSAttributedString tokenString(token, tokenAttributes);
            auto tokenLine = CTLine::createWithAttributedString(tokenString);
            NSMutableAttributedString truncationString = string.attributedSubstringFromRange(lineRange);
            if (truncationString.length() > 0 && isNewline(truncationString.utf16().back()))
                truncationString.deleteCharactersInRange({ truncationString.length() - 1, 1 });
            truncationString.appendAttributedString(tokenString);
            auto truncationLine = CTLine::createWithAttributedString(truncationString);
            auto truncated = truncationLine->createTruncatedLine(rect.size.width, type, tokenLine);
            if (!truncated)
                truncated = tokenLine;
            CGFloat penOffset = CGFloat(truncated->penOffsetForFlush(flush, rect.size.width));
            context.setTextPosition(penOffset, textY);
            truncated->draw(context);
        } else {
            CGFloat penOffset = CGFloat(line->penOffsetForFlush(flush, rect.size.width));
            context.setTextPosition(penOffset, textY);
            line->draw(context);
        }
    }
    drawStrike(frame, rect, context);
}

void TXAttributedLabel::drawBackground(const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context)
{
    auto lines = frame->lines();
    auto& origins = frame->lineOrigins();
    // Only texts with run backgrounds pay for the text rectangle's layout.
    std::optional<CGFloat> yOffset;
    CGFloat flush = flushFactor();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        CGPoint origin = origins[i];
        CGFloat lineWidth = CGFloat(line->typographicBounds(nullptr, nullptr, nullptr));
        CGFloat penOffset = CGFloat(line->penOffsetForFlush(flush, rect.size.width));
        for (auto& run : line->glyphRuns()) {
            auto& attributes = run->attributes();
            auto fill = NSAttributesObject<UIColor>(attributes, kTXBackgroundFillColorAttributeName);
            auto stroke = NSAttributesObject<UIColor>(attributes, kTXBackgroundStrokeColorAttributeName);
            if (!fill && !stroke)
                continue;
            if (!yOffset)
                yOffset = _textInsets.top - textRectForBounds(bounds(), numberOfLines()).origin.y;
            UIEdgeInsets padding = UIEdgeInsetsZero;
            if (auto it = attributes.find(kTXBackgroundFillPaddingAttributeName); it != attributes.end())
                if (auto* insets = std::get_if<UIEdgeInsets>(&it->second))
                    padding = *insets;
            CGFloat cornerRadius = NSAttributesNumber(attributes, kTXBackgroundCornerRadiusAttributeName).value_or(0);
            CGFloat strokeWidth = NSAttributesNumber(attributes, kTXBackgroundLineWidthAttributeName).value_or(0);
            CGFloat ascent = 0, descent = 0;
            CGFloat width = CGFloat(run->typographicBounds({ 0, 0 }, &ascent, &descent, nullptr));
            CFRange r = run->stringRange();
            long index = (run->status() & kCTRunStatusRightToLeft) ? r.location + r.length : r.location;
            CGRect box;
            box.size.width = std::min(width + padding.left + padding.right, lineWidth);
            box.size.height = ascent + descent + padding.top + padding.bottom;
            box.origin.x = penOffset + line->offsetForStringIndex(index) - padding.left;
            box.origin.y = origin.y + *yOffset - padding.bottom - descent;
            box = CGRectInset(CGRectMake(box.origin.x - 1, box.origin.y, box.size.width + 2, box.size.height), strokeWidth, strokeWidth);
            CGPath path = CGPath::withRoundedRect(box, cornerRadius, cornerRadius);
            context.setLineJoin(kCGLineJoinRound);
            if (fill) {
                context.setFillColorWithColor(fill->CGColor());
                context.addPath(path);
                context.fillPath();
            }
            if (stroke) {
                context.setStrokeColorWithColor(stroke->CGColor());
                context.setLineWidth(strokeWidth);
                context.addPath(path);
                context.strokePath();
            }
        }
    }
}

void TXAttributedLabel::drawStrike(const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context)
{
    auto lines = frame->lines();
    auto& origins = frame->lineOrigins();
    auto labelFont = font() ? font() : UIFont::systemFontOfSize(17);
    CGFloat flush = flushFactor();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto& line = lines[i];
        CGPoint origin = origins[i];
        CGFloat lineWidth = CGFloat(line->typographicBounds(nullptr, nullptr, nullptr));
        CGFloat penOffset = CGFloat(line->penOffsetForFlush(flush, rect.size.width));
        for (auto& run : line->glyphRuns()) {
            auto& attributes = run->attributes();
            auto strike = NSAttributesNumber(attributes, kTXStrikeOutAttributeName);
            if (!strike || *strike == 0)
                continue;
            CGFloat ascent = 0, descent = 0;
            CGFloat width = CGFloat(run->typographicBounds({ 0, 0 }, &ascent, &descent, nullptr));
            CFRange r = run->stringRange();
            long index = (run->status() & kCTRunStatusRightToLeft) ? r.location + r.length : r.location;
            CGFloat x = penOffset + line->offsetForStringIndex(index);
            CGFloat y = origin.y - descent;
            CGFloat height = ascent + descent;
            width = std::min(width, lineWidth);
            auto superscript = NSAttributesNumber(attributes, kCTSuperscriptAttributeName).value_or(0);
            if (superscript == 1)
                y -= ascent * 0.47;
            else if (superscript == -1)
                y += ascent * 0.25;
            auto color = NSAttributesForegroundColor(attributes);
            context.setStrokeColorWithColor(color ? color->CGColor() : CGColor::rgb(0, 0, 0));
            context.setLineWidth(labelFont->underlineThickness());
            CGFloat lineY = std::round(y + height / 2);
            context.beginPath();
            context.moveToPoint(x, lineY);
            context.addLineToPoint(x + width, lineY);
            context.strokePath();
        }
    }
}

// ---- Hit testing and touches ----

long TXAttributedLabel::characterIndexAtPoint(CGPoint p)
{
    constexpr long notFound = long(NSNotFound);
    if (!_attributedText || !CGRectContainsPoint(bounds(), p))
        return notFound;
    CGRect textRect = textRectForBounds(bounds(), numberOfLines());
    if (!CGRectContainsPoint(textRect, p))
        return notFound;
    p = { p.x - textRect.origin.x, textRect.size.height - (p.y - textRect.origin.y) };
    auto frame = framesetter()->createFrame({ 0, _attributedText->length() }, CGRectMake(0, 0, textRect.size.width, textRect.size.height));
    auto lines = visibleLines(frame);
    auto& origins = frame->lineOrigins();
    CGFloat flush = flushFactor();
    for (size_t i = 0; i < lines.size(); ++i) {
        CGPoint origin = origins[i];
        CGFloat ascent = 0, descent = 0, leading = 0;
        CGFloat width = CGFloat(lines[i]->typographicBounds(&ascent, &descent, &leading));
        CGFloat top = std::ceil(origin.y + ascent), bottom = std::floor(origin.y - descent);
        if (p.y > top)
            return notFound;
        CGFloat penOffset = CGFloat(lines[i]->penOffsetForFlush(flush, textRect.size.width));
        if (p.y >= bottom && p.x >= penOffset && p.x <= penOffset + width)
            return lines[i]->stringIndexForPosition({ p.x - penOffset, p.y - origin.y });
    }
    return notFound;
}

CGRect TXAttributedLabel::boundingRectForCharacterRange(NSRange range)
{
    if (!_attributedText || range.length == 0)
        return CGRectNull;
    CGSize size = bounds().size;
    auto frame = CTFramesetter::createWithAttributedString(*_attributedText)->createFrame({ 0, 0 }, CGRectMake(0, 0, size.width, size.height));
    auto& origins = frame->lineOrigins();
    CGRect result = CGRectNull;
    long start = long(range.location), end = long(range.location + range.length);
    for (size_t i = 0; i < frame->lines().size(); ++i) {
        auto& line = frame->lines()[i];
        CFRange r = line->stringRange();
        long from = std::max(start, r.location), to = std::min(end, r.location + r.length);
        if (from >= to)
            continue;
        CGFloat ascent = 0, descent = 0;
        line->typographicBounds(&ascent, &descent, nullptr);
        CGFloat x0 = line->offsetForStringIndex(from), x1 = line->offsetForStringIndex(to);
        // The container's space: y down from its top.
        CGRect piece = CGRectMake(origins[i].x + std::min(x0, x1), size.height - origins[i].y - ascent, std::fabs(x1 - x0), ascent + descent);
        result = CGRectUnion(result, piece);
    }
    return result;
}

std::shared_ptr<UIView> TXAttributedLabel::hitTest(CGPoint point, UIEvent* event)
{
    if (isUserInteractionEnabled() && !isHidden() && alpha() >= 0.01 && linkAtPoint(point))
        return sharedView();
    return UILabel::hitTest(point, event);
}

void TXAttributedLabel::touchesBegan(const UITouchSet& touches, UIEvent* event)
{
    Link link;
    if (!touches.empty())
        link = linkAtPoint(touches.front()->locationInView(this));
    setActiveLink(link);
    if (!link)
        UILabel::touchesBegan(touches, event);
}

void TXAttributedLabel::touchesMoved(const UITouchSet& touches, UIEvent* event)
{
    if (_activeLink) {
        Link under = touches.empty() ? nullptr : linkAtPoint(touches.front()->locationInView(this));
        if (under != _activeLink)
            setActiveLink(nullptr);
    } else {
        UILabel::touchesMoved(touches, event);
    }
}

void TXAttributedLabel::touchesEnded(const UITouchSet& touches, UIEvent* event)
{
    if (!_activeLink) {
        UILabel::touchesEnded(touches, event);
        return;
    }
    Link link = _activeLink;
    setActiveLink(nullptr);
    tellDelegate(link);
}

void TXAttributedLabel::touchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    if (_activeLink)
        setActiveLink(nullptr);
    else
        UILabel::touchesCancelled(touches, event);
}

void TXAttributedLabel::tellDelegate(const Link& link)
{
    auto delegate = _delegate.lock();
    if (!delegate || !link)
        return;
    bool told = false;
    switch (link->resultType()) {
    case NSTextCheckingTypeLink:
        told = link->URL() && delegate->attributedLabelDidSelectLinkWithURL(this, *link->URL());
        break;
    case NSTextCheckingTypeAddress:
        told = delegate->attributedLabelDidSelectLinkWithAddress(this, link->addressComponents());
        break;
    case NSTextCheckingTypePhoneNumber:
        told = link->phoneNumber() && delegate->attributedLabelDidSelectLinkWithPhoneNumber(this, *link->phoneNumber());
        break;
    case NSTextCheckingTypeDate:
        if (link->date() && link->timeZone())
            told = delegate->attributedLabelDidSelectLinkWithDateTimeZoneDuration(this, *link->date(), *link->timeZone(), link->duration());
        if (!told && link->date())
            told = delegate->attributedLabelDidSelectLinkWithDate(this, *link->date());
        break;
    case NSTextCheckingTypeTransitInformation:
        told = delegate->attributedLabelDidSelectLinkWithTransitInformation(this, link->components());
        break;
    default:
        break;
    }
    if (!told)
        delegate->attributedLabelDidSelectLinkWithTextCheckingResult(this, link);
}

bool TXAttributedLabel::canPerformAction(const std::string& action, Object*) const { return action == "copy:"; }

void TXAttributedLabel::copy(Object*) { UIPasteboard::generalPasteboard()->setString(text()); }

// ---- Accessibility ----

const std::vector<std::shared_ptr<UIAccessibilityElement>>& TXAttributedLabel::accessibilityElements() const
{
    std::lock_guard lock(_lock);
    if (_accessibilityElementsBuilt)
        return _accessibilityElements;
    auto* self = const_cast<TXAttributedLabel*>(this);
    auto container = std::static_pointer_cast<Object>(self->sharedView());
    const std::string& plain = text();
    size_t plainLength = utf16Length(plain);
    for (auto& link : _links) {
        NSRange r = link->range();
        if (r.location + r.length > plainLength || r.length == 0)
            continue;
        std::string sourceText = substringWithRange(plain, r);
        auto element = UIAccessibilityElement::make(container);
        element->setAccessibilityTraits(UIAccessibilityTraitLink);
        element->setAccessibilityLabel(sourceText);
        element->setAccessibilityFrame(convertRectToView(self->boundingRectForCharacterRange(r), nullptr));
        std::string value;
        if (link->resultType() == NSTextCheckingTypeLink && link->URL())
            value = *link->URL();
        else if (link->resultType() == NSTextCheckingTypePhoneNumber && link->phoneNumber())
            value = *link->phoneNumber();
        else if (link->resultType() == NSTextCheckingTypeDate && link->date()) {
            auto formatter = NSDateFormatter::make();
            formatter->setDateStyle(NSDateFormatterStyle::LongStyle);
            formatter->setTimeStyle(NSDateFormatterStyle::LongStyle);
            value = formatter->stringFromDate(*link->date());
        }
        if (!value.empty() && value != sourceText)
            element->setAccessibilityValue(value);
        _accessibilityElements.push_back(element);
    }
    auto whole = UIAccessibilityElement::make(container);
    whole->setAccessibilityLabel(accessibilityLabel().empty() ? plain : accessibilityLabel());
    whole->setAccessibilityHint(accessibilityHint());
    whole->setAccessibilityValue(accessibilityValue());
    whole->setAccessibilityTraits(accessibilityTraits());
    whole->setAccessibilityFrame(convertRectToView(bounds(), nullptr));
    _accessibilityElements.push_back(whole);
    _accessibilityElementsBuilt = true;
    return _accessibilityElements;
}

long TXAttributedLabel::accessibilityElementCount() const { return long(accessibilityElements().size()); }

std::shared_ptr<Object> TXAttributedLabel::accessibilityElementAtIndex(long index) const
{
    auto& elements = accessibilityElements();
    return index >= 0 && size_t(index) < elements.size() ? elements[size_t(index)] : nullptr;
}

long TXAttributedLabel::indexOfAccessibilityElement(const Object* element) const
{
    auto& elements = accessibilityElements();
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].get() == element)
            return long(i);
    return -1;
}

// ---- Archiving ----

namespace {
std::vector<std::shared_ptr<Object>> asObjects(const std::vector<TXAttributedLabel::Link>& links)
{
    return { links.begin(), links.end() };
}

// Lengths taken from an archive stay within what a screen could show.
CGFloat decodedLength(NSCoder& coder, std::string_view key)
{
    double v = coder.decodeDoubleForKey(key);
    return std::isfinite(v) ? std::clamp(v, -10000.0, 10000.0) : 0;
}
}

void TXAttributedLabel::encodeWithCoder(NSCoder& coder) const
{
    encodeLabelProperties(*this, coder);
    coder.encodeInt64(int64_t(_enabledTextCheckingTypes), "enabledTextCheckingTypes");
    coder.encodeObject(asObjects(_links), "links");
    coder.encodeObject(NSAttributesArchiveValue(_linkAttributes), "linkAttributes");
    coder.encodeObject(NSAttributesArchiveValue(_activeLinkAttributes), "activeLinkAttributes");
    coder.encodeObject(NSAttributesArchiveValue(_inactiveLinkAttributes), "inactiveLinkAttributes");
    coder.encodeDouble(_shadowRadius, "shadowRadius");
    coder.encodeDouble(_highlightedShadowRadius, "highlightedShadowRadius");
    encodeCGSize(coder, _highlightedShadowOffset, "highlightedShadowOffset");
    coder.encodeObject(UIColorArchiveValue(_highlightedShadowColor), "highlightedShadowColor");
    coder.encodeDouble(_kern, "kern");
    coder.encodeDouble(_firstLineIndent, "firstLineIndent");
    coder.encodeDouble(_lineSpacing, "lineSpacing");
    coder.encodeDouble(_lineHeightMultiple, "lineHeightMultiple");
    encodeUIEdgeInsets(coder, _textInsets, "textInsets");
    coder.encodeInteger(_verticalAlignment, "verticalAlignment");
    coder.encodeObject(_truncationTokenString, "truncationTokenString");
    if (_attributedText)
        coder.encodeObject(NSAttributedStringArchiveValue(*_attributedText), "attributedText");
    coder.encodeObject(text(), "text");
}

bool TXAttributedLabel::initWithCoder(NSCoder& coder)
{
    decodeLabelProperties(*this, coder);
    commonInit();
    if (coder.containsValueForKey("enabledTextCheckingTypes"))
        setEnabledTextCheckingTypes(NSTextCheckingType(coder.decodeInt64ForKey("enabledTextCheckingTypes")));
    if (coder.containsValueForKey("links")) {
        std::vector<Link> links;
        for (auto& object : coder.decodeArrayOfObjectsOfClass("NSTextCheckingResult", "links"))
            if (auto link = std::dynamic_pointer_cast<NSTextCheckingResult>(object))
                links.push_back(link);
        setLinks(std::move(links));
    }
    if (coder.containsValueForKey("linkAttributes"))
        setLinkAttributes(NSAttributesFromArchiveValue(coder.decodeObjectForKey("linkAttributes")));
    if (coder.containsValueForKey("activeLinkAttributes"))
        setActiveLinkAttributes(NSAttributesFromArchiveValue(coder.decodeObjectForKey("activeLinkAttributes")));
    if (coder.containsValueForKey("inactiveLinkAttributes"))
        setInactiveLinkAttributes(NSAttributesFromArchiveValue(coder.decodeObjectForKey("inactiveLinkAttributes")));
    if (coder.containsValueForKey("shadowRadius"))
        setShadowRadius(std::max<CGFloat>(0, decodedLength(coder, "shadowRadius")));
    if (coder.containsValueForKey("highlightedShadowRadius"))
        setHighlightedShadowRadius(std::max<CGFloat>(0, decodedLength(coder, "highlightedShadowRadius")));
    if (coder.containsValueForKey("highlightedShadowOffset"))
        setHighlightedShadowOffset(decodeCGSizeForKey(coder, "highlightedShadowOffset"));
    if (coder.containsValueForKey("highlightedShadowColor"))
        setHighlightedShadowColor(UIColorFromArchiveValue(coder.decodeObjectForKey("highlightedShadowColor")));
    if (coder.containsValueForKey("kern"))
        setKern(decodedLength(coder, "kern"));
    if (coder.containsValueForKey("firstLineIndent"))
        setFirstLineIndent(decodedLength(coder, "firstLineIndent"));
    if (coder.containsValueForKey("lineSpacing"))
        setLineSpacing(decodedLength(coder, "lineSpacing"));
    if (coder.containsValueForKey("minimumLineHeight"))
        setMinimumLineHeight(decodedLength(coder, "minimumLineHeight"));
    if (coder.containsValueForKey("maximumLineHeight"))
        setMaximumLineHeight(decodedLength(coder, "maximumLineHeight"));
    if (coder.containsValueForKey("lineHeightMultiple"))
        setLineHeightMultiple(std::clamp<CGFloat>(decodedLength(coder, "lineHeightMultiple"), 0, 10));
    if (coder.containsValueForKey("textInsets"))
        setTextInsets(decodeUIEdgeInsetsForKey(coder, "textInsets"));
    if (coder.containsValueForKey("verticalAlignment"))
        setVerticalAlignment(std::clamp<long>(long(coder.decodeIntegerForKey("verticalAlignment")), 0, 2));
    if (coder.containsValueForKey("truncationTokenString"))
        setTruncationTokenString(coder.decodeStringForKey("truncationTokenString"));
    if (auto attributed = NSAttributedStringFromArchiveValue(coder.decodeObjectForKey("attributedText")))
        setAttributedText(attributed);
    else if (!text().empty())
        setText(std::string(text()));
    return true;
}
