// TXAttributedLabel: a label showing attributed text laid out by the text engine, with tappable
// links over ranges of it. Links are added by hand, come from runs carrying the link attribute,
// or are found by a data detector in the background after each setText. The label measures,
// aligns (insets, vertical alignment), draws (shadows, highlighted colour, shrink to fit, a
// truncation token on the last line, run backgrounds and strike-outs), finds the character and
// link under a point, turns touches on links into delegate calls and exposes its links to
// accessibility. It archives its text and settings.
//
// Threads: main thread only, except the detector's matching, which runs on a global queue with
// its own copy of the text and the detector and never touches the label; its matches are applied
// on the main queue only while the label still exists and still shows that text. The delegate is
// held weakly.
#pragma once

#include "Platform/Foundation/NSCoder.h"
#include "Platform/Foundation/NSDataDetector.h"
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString.h"
#include "Platform/UIKit/UILabel.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Declares a text label whose ranges can be tapped, and the delegate that hears about the taps.
// Text enters through the setText family, is held as an attributed string and is laid out by a
// framesetter, with _needsFramesetter marking when that layout object is due. Links are kept
// beside the text in _links, as checking results over character ranges, so a touch has to be
// turned into a character index before a link can be found. Rendered text, suggested sizes and
// accessibility elements are kept for reuse, and each goes stale when the text changes. The inline
// setters under Settings only store a value; none of them asks for layout or drawing.
class TXAttributedLabel;
// A declaration is enough here because the header uses these two types only through shared_ptr and
// references. Code that creates an element or draws into the context needs the full types.
class UIAccessibilityElement;
class CGContext;

// The label's own attribute keys.
inline constexpr const char* kTXBackgroundFillColorAttributeName = "TXBackgroundFillColor";
inline constexpr const char* kTXBackgroundStrokeColorAttributeName = "TXBackgroundStrokeColor";
inline constexpr const char* kTXBackgroundFillPaddingAttributeName = "TXBackgroundFillPadding";
inline constexpr const char* kTXBackgroundCornerRadiusAttributeName = "TXBackgroundCornerRadius";
inline constexpr const char* kTXBackgroundLineWidthAttributeName = "TXBackgroundLineWidth";
// The string keeps the word Attribute, which the strings of the keys above drop. Code that spells
// a key out by hand has to match the string, not the constant's name.
inline constexpr const char* kTXStrikeOutAttributeName = "TXStrikeOutAttribute";

// Centre is 0, so the values do not run from top to bottom and must not be compared as positions.
// The enum is unscoped, which lets its values pass straight into the long that
// setVerticalAlignment takes.
enum TXAttributedLabelVerticalAlignment { TXAttributedLabelVerticalAlignmentCenter = 0, TXAttributedLabelVerticalAlignmentTop = 1,
    TXAttributedLabelVerticalAlignmentBottom = 2 };

// Every operation is optional: the defaults answer false ("not implemented"), and the label then
// falls back to attributedLabelDidSelectLinkWithTextCheckingResult.
class TXAttributedLabelDelegate {
public:
    virtual ~TXAttributedLabelDelegate() = default;
    // An override that has dealt with the tap must return true. If it returns false, the same tap
    // also goes to the general method at the end of this class.
    virtual bool attributedLabelDidSelectLinkWithURL(TXAttributedLabel*, const std::string& url) { (void)url; return false; }
    virtual bool attributedLabelDidSelectLinkWithAddress(TXAttributedLabel*, const Value& components) { (void)components; return false; }
    virtual bool attributedLabelDidSelectLinkWithPhoneNumber(TXAttributedLabel*, const std::string& number) { (void)number; return false; }
    virtual bool attributedLabelDidSelectLinkWithDate(TXAttributedLabel*, Date date) { (void)date; return false; }
    // The zone is a plain reference, so this form needs a date that comes with a zone, while
    // addLinkToDate also accepts a date without one.
    virtual bool attributedLabelDidSelectLinkWithDateTimeZoneDuration(TXAttributedLabel*, Date date, const NSTimeZone& zone, double duration)
    {
        (void)date, (void)zone, (void)duration;
        return false;
    }
    virtual bool attributedLabelDidSelectLinkWithTransitInformation(TXAttributedLabel*, const Value& components) { (void)components; return false; }
    virtual bool attributedLabelDidSelectLinkWithTextCheckingResult(TXAttributedLabel*, const std::shared_ptr<NSTextCheckingResult>& result)
    {
        (void)result;
        return false;
    }
};

// Instances are shared objects that are set up in two steps: construction first, then
// initWithFrame or initWithCoder.
class TXAttributedLabel : public UILabel, public NSCoding {
public:
    using Link = std::shared_ptr<NSTextCheckingResult>;
    using ConfigureBlock = std::function<NSAttributedString(NSMutableAttributedString&)>;

    // Code outside the class has to come through here, since the constructor is protected and
    // std::make_shared cannot reach it.
    static std::shared_ptr<TXAttributedLabel> make(CGRect frame = CGRectZero);
    ~TXAttributedLabel() override;

    // Text.
    void setText(const std::string& text);
    void setText(const NSAttributedString& text);
    // No text and empty text are different states, because _attributedText is optional. This
    // overload lets a caller pass std::nullopt for the first.
    void setText(std::nullopt_t);
    // The block gets the mutable text by reference and also returns a string, so it can edit in
    // place and return its argument, or build another string.
    void setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(const std::string& text, const ConfigureBlock& block);
    void setTextAfterInheritingLabelAttributesAndConfiguringWithBlock(const NSAttributedString& text, const ConfigureBlock& block);
    const std::optional<NSAttributedString>& attributedText() const { return _attributedText; }
    void setAttributedText(const std::optional<NSAttributedString>& text);
    // The text as laid out (runs taking their colour from the context get the text colour).
    const NSAttributedString& renderedAttributedText();
    const std::optional<NSAttributedString>& inactiveAttributedText() const { return _inactiveAttributedText; }
    // The label's attributes that inherited text gets.
    NSAttributes labelAttributes() const;
    // Black when none is set.
    std::shared_ptr<UIColor> textColor() const;
    void setTextColor(std::shared_ptr<UIColor> color);
    void setHighlighted(bool highlighted);
    void setNeedsFramesetter();
    // The pointer is returned by value, so a caller in the middle of drawing keeps its framesetter
    // alive even if the label replaces its own.
    std::shared_ptr<CTFramesetter> framesetter();
    void setFramesetter(std::shared_ptr<CTFramesetter> framesetter);
    std::shared_ptr<CTFramesetter> highlightFramesetter() const { return _highlightFramesetter; }
    void setHighlightFramesetter(std::shared_ptr<CTFramesetter> framesetter) { _highlightFramesetter = std::move(framesetter); }
    bool needsFramesetter() const { return _needsFramesetter; }

    // Links.
    void addLinkToURL(const std::string& url, NSRange range);
    void addLinkToAddress(const Value& components, NSRange range);
    void addLinkToPhoneNumber(const std::string& phoneNumber, NSRange range);
    void addLinkToDate(Date date, NSRange range);
    void addLinkToDate(Date date, std::optional<NSTimeZone> timeZone, double duration, NSRange range);
    void addLinkToTransitInformation(const Value& components, NSRange range);
    void addLinkWithTextCheckingResult(const Link& result);
    // The attributes are optional so that std::nullopt can be told apart from an empty set.
    void addLinkWithTextCheckingResult(const Link& result, const std::optional<NSAttributes>& attributes);
    void addLinksWithTextCheckingResults(const std::vector<Link>& results, const std::optional<NSAttributes>& attributes);
    Link linkAtCharacterIndex(long index) const;
    Link linkAtPoint(CGPoint point);
    // This is the label's own vector. Adding or replacing links during a loop over it can
    // invalidate the iterators, so copy it first if the loop body may do that.
    const std::vector<Link>& links() const { return _links; }
    void setLinks(std::vector<Link> links);
    NSTextCheckingType enabledTextCheckingTypes() const { return _enabledTextCheckingTypes; }
    // Detection runs on the next setText.
    void setEnabledTextCheckingTypes(NSTextCheckingType types);
    NSTextCheckingType dataDetectorTypes() const { return _enabledTextCheckingTypes; }
    // Another name for the same field. It forwards instead of assigning, so whatever the main
    // setter does besides storing the types also happens here.
    void setDataDetectorTypes(NSTextCheckingType types) { setEnabledTextCheckingTypes(types); }
    const std::shared_ptr<NSDataDetector>& dataDetector() const { return _dataDetector; }
    // A reference to the field, so it shows the new value as soon as setActiveLink has changed it.
    // Copy the pointer first if the old link is still needed afterwards, for example to report a
    // tap after clearing the highlight.
    const Link& activeLink() const { return _activeLink; }
    void setActiveLink(const Link& link);
    void tintColorDidChange() override;

    // Settings.
    std::shared_ptr<TXAttributedLabelDelegate> delegate() const { return _delegate.lock(); }
    // Something else must own the delegate. Once that owner lets go, delegate() returns null, so
    // test its result before each use.
    void setDelegate(std::weak_ptr<TXAttributedLabelDelegate> delegate) { _delegate = std::move(delegate); }
    const NSAttributes& linkAttributes() const { return _linkAttributes; }
    void setLinkAttributes(NSAttributes attributes) { _linkAttributes = std::move(attributes); }
    const NSAttributes& activeLinkAttributes() const { return _activeLinkAttributes; }
    void setActiveLinkAttributes(NSAttributes attributes) { _activeLinkAttributes = std::move(attributes); }
    const NSAttributes& inactiveLinkAttributes() const { return _inactiveLinkAttributes; }
    void setInactiveLinkAttributes(NSAttributes attributes) { _inactiveLinkAttributes = std::move(attributes); }
    CGFloat shadowRadius() const { return _shadowRadius; }
    void setShadowRadius(CGFloat radius) { _shadowRadius = radius; }
    CGFloat highlightedShadowRadius() const { return _highlightedShadowRadius; }
    void setHighlightedShadowRadius(CGFloat radius) { _highlightedShadowRadius = radius; }
    CGSize highlightedShadowOffset() const { return _highlightedShadowOffset; }
    void setHighlightedShadowOffset(CGSize offset) { _highlightedShadowOffset = offset; }
    std::shared_ptr<UIColor> highlightedShadowColor() const { return _highlightedShadowColor; }
    void setHighlightedShadowColor(std::shared_ptr<UIColor> color) { _highlightedShadowColor = std::move(color); }
    CGFloat kern() const { return _kern; }
    void setKern(CGFloat kern) { _kern = kern; }
    CGFloat firstLineIndent() const { return _firstLineIndent; }
    void setFirstLineIndent(CGFloat indent) { _firstLineIndent = indent; }
    CGFloat lineSpacing() const { return _lineSpacing; }
    void setLineSpacing(CGFloat spacing) { _lineSpacing = spacing; }
    CGFloat leading() const { return _lineSpacing; }
    // Leading and line spacing share one field, and the last write wins: setLeading(4) followed by
    // setLineSpacing(2) makes both getters return 2.
    void setLeading(CGFloat leading) { _lineSpacing = leading; }
    CGFloat minimumLineHeight() const { return _minimumLineHeight; }
    void setMinimumLineHeight(CGFloat height) { _minimumLineHeight = height; }
    CGFloat maximumLineHeight() const { return _maximumLineHeight; }
    void setMaximumLineHeight(CGFloat height) { _maximumLineHeight = height; }
    CGFloat lineHeightMultiple() const { return _lineHeightMultiple; }
    void setLineHeightMultiple(CGFloat multiple) { _lineHeightMultiple = multiple; }
    long verticalAlignment() const { return _verticalAlignment; }
    // Any long is stored as given; the enum covers 0 to 2.
    void setVerticalAlignment(long alignment) { _verticalAlignment = alignment; }
    const std::optional<std::string>& truncationTokenString() const { return _truncationTokenString; }
    void setTruncationTokenString(std::optional<std::string> token) { _truncationTokenString = std::move(token); }
    const std::optional<NSAttributes>& truncationTokenStringAttributes() const { return _truncationTokenStringAttributes; }
    void setTruncationTokenStringAttributes(std::optional<NSAttributes> attributes) { _truncationTokenStringAttributes = std::move(attributes); }
    UIEdgeInsets textInsets() const { return _textInsets; }
    void setTextInsets(UIEdgeInsets insets) { _textInsets = insets; }

    // Layout and drawing.
    static CGSize sizeThatFitsAttributedString(const std::optional<NSAttributedString>& string, CGSize constraints, long numberOfLines);
    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override;
    CGRect textRectForBounds(CGRect bounds, long numberOfLines) const override;
    void drawTextInRect(CGRect rect) override;
    void drawRect(CGRect rect) override;
    // The framesetter and string are parameters, so the same code can draw either the normal or
    // the highlighted framesetter. Both must describe the same text, because line ranges from the
    // layout are used as indexes into the string.
    void drawFramesetter(const std::shared_ptr<CTFramesetter>& framesetter, const NSAttributedString& string, CFRange textRange,
        CGRect rect, CGContext& context);
    // Works from a finished frame, so layout comes first. Fills painted after the glyphs would
    // cover them, so backgrounds belong before the text and strike-outs after it.
    void drawBackground(const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context);
    void drawStrike(const std::shared_ptr<CTFrame>& frame, CGRect rect, CGContext& context);
    // A UTF-16 index, or NSNotFound.
    long characterIndexAtPoint(CGPoint point);
    // The range counts UTF-16 units, not bytes. In "é link" the l is at index 2, though in UTF-8
    // it is at byte 3.
    CGRect boundingRectForCharacterRange(NSRange range);

    // Touches.
    std::shared_ptr<UIView> hitTest(CGPoint point, UIEvent* event) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    // UIKit ends a touch with either this call or touchesEnded, so a link made active when the
    // touch began has to be released on both paths.
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    // Editing menu: only copying, of the plain text.
    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformAction(const std::string& action, Object* sender) const override;
    void copy(Object* sender) override;

    // Accessibility: one element per link, then one for the whole label.
    bool isAccessibilityElement() const override { return false; }
    // UIKit looks for elements inside a view only if the view is not an element itself, hence the
    // false above. With three links, indexes 0 to 2 are the links, 3 is the whole label and the
    // count is 4.
    long accessibilityElementCount() const override;
    std::shared_ptr<Object> accessibilityElementAtIndex(long index) const override;
    long indexOfAccessibilityElement(const Object* element) const override;
    const std::vector<std::shared_ptr<UIAccessibilityElement>>& accessibilityElements() const;

    // Archiving.
    void encodeWithCoder(NSCoder& coder) const override;
    // Must read the same keys that encodeWithCoder writes, so change the two together.
    bool initWithCoder(NSCoder& coder) override;

protected:
    TXAttributedLabel() = default;
    void initWithFrame(CGRect frame) override;

private:
    void commonInit();
    void setTextStarting(const std::optional<NSAttributedString>& text);
    // Matching outlives this call, so the queued work cannot hold on to the reference passed in
    // and needs a copy.
    void detectLinks(const NSAttributedString& text);
    // Not const, and _suggestedSizes is not mutable, so const methods such as sizeThatFits cannot
    // call it directly on this.
    CGSize suggestedSize(CGSize constraints);
    CGFloat flushFactor() const;
    std::vector<std::shared_ptr<CTLine>> visibleLines(const std::shared_ptr<CTFrame>& frame) const;
    // Keep the locked delegate in a local until the fallback call is done, since a handler may
    // release its last owner.
    void tellDelegate(const Link& link);

    // Starts true because no framesetter exists yet.
    bool _needsFramesetter { true };
    std::shared_ptr<CTFramesetter> _framesetter;
    std::shared_ptr<CTFramesetter> _highlightFramesetter;
    std::optional<NSAttributedString> _attributedText;
    std::weak_ptr<TXAttributedLabelDelegate> _delegate;
    std::vector<Link> _links;
    NSAttributes _linkAttributes;
    NSAttributes _activeLinkAttributes;
    NSAttributes _inactiveLinkAttributes;
    CGFloat _shadowRadius { 0 };
    CGFloat _highlightedShadowRadius { 0 };
    CGSize _highlightedShadowOffset;
    std::shared_ptr<UIColor> _highlightedShadowColor;
    CGFloat _kern { 0 };
    CGFloat _firstLineIndent { 0 };
    CGFloat _lineSpacing { 0 };
    CGFloat _minimumLineHeight { 0 };
    CGFloat _maximumLineHeight { 0 };
    // A factor, so its neutral value is 1, unlike the zeros above.
    CGFloat _lineHeightMultiple { 1 };
    long _verticalAlignment { TXAttributedLabelVerticalAlignmentCenter };
    std::optional<std::string> _truncationTokenString;
    std::optional<NSAttributes> _truncationTokenStringAttributes;
    std::optional<NSAttributedString> _inactiveAttributedText;
    // Empty means the text has to be rendered again. renderedAttributedText() returns a reference,
    // which must not be kept across a change of text.
    std::optional<NSAttributedString> _renderedAttributedText;
    // Shared, so background matching can keep using its detector after the label has switched to
    // another.
    std::shared_ptr<NSDataDetector> _dataDetector;
    Link _activeLink;
    mutable std::vector<std::shared_ptr<UIAccessibilityElement>> _accessibilityElements;
    // Kept apart from the list so that an empty list need not mean "not built". It must be cleared
    // when the text or links change, or the old elements would pass as current.
    mutable bool _accessibilityElementsBuilt { false };
    // A bit mask; 0 selects no types, so a new label detects nothing until some are enabled.
    NSTextCheckingType _enabledTextCheckingTypes { 0 };
    UIEdgeInsets _textInsets;
    // One remembered measurement. The entry does not record which text it was made for, so the
    // list must be emptied when the text changes, or a width seen before would get the old text's
    // size.
    struct SuggestedSize {
        CGSize constraints;
        CGSize answer;
        bool wholeText;
    };
    std::vector<SuggestedSize> _suggestedSizes;
    // Recursive, so a method holding it can call another that takes it, and mutable so const
    // methods can lock it. The inline accessors do not take it and rely on the main-thread rule.
    mutable std::recursive_mutex _lock;
};
