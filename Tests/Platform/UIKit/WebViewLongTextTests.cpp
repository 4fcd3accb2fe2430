// Long news bodies are laid out whole: a page taller than 100,000 points has the height of all its
// paragraphs (each laid out alone: the plain model), and a paragraph of 150,000 characters, which the
// text layer cannot lay out as one line of text to wrap (its widths overflow), has the height of the
// lines its words fill at the view's width. A long page is laid out off the main thread: its load
// finishes once its layout is made, and the height is there then.
#include "Platform/Graphics/CTFramesetter.h"
#include "Platform/Graphics/NSAttributedString+UIKitAdditions.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIWebView.h"
#include "Tests/Support/HangGuard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Finishing final : UIWebViewDelegate {
    int finished { 0 };
    void webViewDidFinishLoad(UIWebView*) override { ++finished; }
};

NSAttributedString bodyText(const std::string& text)
{
    NSAttributes attributes;
    attributes[NSFontAttributeName] = std::static_pointer_cast<Object>(UIFont::fontWithName("Helvetica", 16));
    return NSAttributedString(text, attributes);
}

// Loads the page and waits for its load to finish; the laid-out height without the margins.
double loadedHeight(UIWebView& web, Finishing& delegate, const std::string& page)
{
    int before = delegate.finished;
    web.loadHTMLString(page);
    EXPECT_TRUE(NSRunLoop::main()->runUntil([&] { return delegate.finished > before; }, hangGuardSeconds));
    return std::stod(web.stringByEvaluatingJavaScriptFromString("document.height")) - 16;
}

} // namespace

TEST(UIWebViewLongText, APageTallerThanAHundredThousandPointsIsLaidOutWhole)
{
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 400));
    auto delegate = std::make_shared<Finishing>();
    web->setDelegate(delegate);
    std::string page;
    double model = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string paragraph = "第" + std::to_string(i) + "段：协会年会 " + std::string(size_t(i % 7) * 9, 'x');
        page += "<p>" + paragraph + "</p>";
        model += boundingRectWithSize(bodyText(paragraph), { 304, 1e5 }, NSStringDrawingUsesLineFragmentOrigin).size.height;
    }
    double height = loadedHeight(*web, *delegate, page);
    EXPECT_GT(height, 100000);
    EXPECT_NEAR(height, std::ceil(model), 1.0);
}

TEST(UIWebViewLongText, AParagraphOfAHundredAndFiftyThousandCharactersWrapsIntoItsLines)
{
    auto web = UIWebView::make(CGRectMake(0, 0, 320, 400));
    auto delegate = std::make_shared<Finishing>();
    web->setDelegate(delegate);
    // Words of one width: every line holds as many as the first line of a short run of them.
    std::string word = "member ";
    size_t words = 150000 / word.size();
    std::string shortRun;
    for (int i = 0; i < 40; ++i)
        shortRun += word;
    auto frame = CTFramesetter::createWithAttributedString(bodyText(shortRun))
                     ->createFrame({ 0, 0 }, CGRectMake(0, 0, 304, 1e5));
    ASSERT_GT(frame->lines().size(), 1u);
    size_t perLine = size_t(frame->lines()[0]->stringRange().length) / word.size();
    double lineHeight = boundingRectWithSize(bodyText(word), { 304, 1e5 }, NSStringDrawingUsesLineFragmentOrigin).size.height;
    std::string paragraph;
    for (size_t i = 0; i < words; ++i)
        paragraph += word;
    double height = loadedHeight(*web, *delegate, "<p>" + paragraph + "</p>");
    double lines = std::ceil(double(words) / double(perLine));
    EXPECT_NEAR(height, std::ceil(lines * lineHeight), 1.0) << perLine << " words a line";
}
