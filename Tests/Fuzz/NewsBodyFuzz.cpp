// Any bytes as a news item's body and as a reply of news covers. The first byte chooses:
// - even: the bytes are the item's HTML fragment, laid into the detail cell's fixed page and
//   loaded into a web view (libxml2's HTML parser, the page's text, "document.height");
// - odd: the rest is JSON text; each element of an array reply becomes a cover
//   (NewsCoverLocal) whose caption goes into the title pager, which then turns both ways.
// Nothing may crash, the page must keep the fragment whole, and heights stay finite.
#include "DataModel/NewsCoverLocal.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIWebView.h"
#include "ViewController/News/TRInfoDetailCell.h"
#include "ViewController/News/TRInfoHeaderView.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void body(const std::string& fragment)
{
    std::string page = TRInfoDetailCell::pageForFragment(fragment);
    if (page.find(fragment) == std::string::npos)
        std::abort();
    auto web = UIWebView::make(CGRect { 0, 0, 300, 10 });
    web->loadHTMLString(page);
    (void)web->documentText();
    double height = std::atof(web->stringByEvaluatingJavaScriptFromString("document.height").c_str());
    if (!std::isfinite(height) || height < 0)
        std::abort();
    // Let the load's turns run, so nothing piles up on the main queue.
    NSRunLoop::main()->runUntil([&] { return !web->isLoading(); }, 1);
}

void covers(const std::string& text)
{
    auto parsed = NSJSONSerialization::JSONObjectWithString(text);
    if (!parsed.ok() || !parsed.value().isArray())
        return;
    std::vector<std::string> titles;
    for (auto& json : *parsed.value().array()) {
        auto cover = NewsCoverLocal::initWithJsonObject(json);
        titles.push_back(cover->coverDescription);
        (void)cover->url;
        (void)cover->newsID;
    }
    auto pager = TRInfoHeaderView::make(CGRect { 0, 0, 300, 160 });
    pager->setPageControl(UIPageControl::make(CGRect { 220, 130, 76, 20 }));
    pager->setTitles(titles);
    pager->setPageIndex(0);
    pager->updateContent();
    for (size_t i = 0; i < titles.size() + 2 && i < 64; ++i)
        i % 3 == 2 ? pager->pageDown() : pager->pageUp();
    if (!titles.empty() && (pager->pageIndex() < 0 || pager->pageIndex() >= int(titles.size())))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    std::string rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (bytes[0] % 2 == 0)
        body(rest);
    else
        covers(rest);
    return 0;
}
