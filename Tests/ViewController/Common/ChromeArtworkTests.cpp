// The artwork the screens share, checked as the screens use it: the bar title reads against the
// leather, every picture a screen stretches has a middle left to stretch, the settings rows'
// disclosure points right, and the sign-in backdrop carries no loading caption.
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Graphics/CGImage.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/Testing/UITestDriver.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINib.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UITableView.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactsToolbar.h"
#include "Widgets/TRSearchBar.h"
#include "ViewController/Setting/TRSettingCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
double luminance(double r, double g, double b) { return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b); }
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The lowest contrast of the ink against any pixel of the window's picture at this scale inside
// the rect (window points).
double worstContrastBehind(UITestDriver& driver, CGRect behind, double ink, int scale)
{
    auto picture = driver.window()->snapshotImage(scale)->CGImage();
    double worst = 100;
    for (long y = long(std::floor(behind.origin.y * scale)); y < long(std::ceil(CGRectGetMaxY(behind) * scale)); ++y)
        for (long x = long(behind.origin.x * scale); x < long(CGRectGetMaxX(behind) * scale); ++x) {
            RGBA8 p = picture->pixelAt(size_t(x), size_t(y));
            worst = std::min(worst, contrast(ink, luminance(p.r / 255.0, p.g / 255.0, p.b / 255.0)));
        }
    return worst;
}

std::string resourcePath(const std::string& file) { return NSBundle::mainBundle()->resourcePath() + "/" + file; }

// The picture file at scale 1 ("name.png") or 2 ("name@2x.png").
std::shared_ptr<UIImage> pictureFile(const std::string& name, int scale)
{
    return UIImage::imageWithContentsOfFile(resourcePath(name + (scale == 2 ? "@2x" : "") + ".png"));
}

} // namespace

TEST(ChromeArtwork, TheBarTitleReadsAgainstTheLeather)
{
    registerInterfaceFiles();
    UITestDriver driver;
    auto screen = UIViewController::make();
    auto navigation = UINavigationController::withRootViewController(screen);
    TRScreenChrome::setupNavigationBar(*screen, "会员服务");
    driver.setRootViewController(navigation);
    driver.advance(0.5);
    auto title = TRScreenChrome::titleLabel(*screen);
    ASSERT_TRUE(title);
    CGFloat r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(title->textColor()->getRed(&r, &g, &b, &a));
    double ink = luminance(r, g, b);

    // Behind the title's line of text, as the bar draws the leather (the title itself hidden).
    CGRect label = title->convertRectToView(title->bounds(), nullptr);
    CGFloat line = title->font()->lineHeight();
    CGRect behind = CGRectMake(label.origin.x, CGRectGetMidY(label) - line / 2, label.size.width, line);
    title->setHidden(true);
    for (int scale : { 1, 2 }) {
        SCOPED_TRACE(scale);
        double worst = worstContrastBehind(driver, behind, ink, scale);
        EXPECT_GE(worst, 4.5) << "behind the title at y " << behind.origin.y << " to " << CGRectGetMaxY(behind);
    }
}

// The title-bar buttons ("取消", "保存", "添加", "返回", the search bar's "取消") and the done
// button ("完成", the pickers' submit), each where it is shown: their titles read at 3:1 or better
// against every point of the art (and what shows through its edges) behind their line of text.
TEST(ChromeArtwork, TheBarButtonsTitlesReadAgainstTheirArt)
{
    registerInterfaceFiles();
    UITestDriver driver;
    auto screen = UIViewController::make();
    auto navigation = UINavigationController::withRootViewController(screen);
    TRScreenChrome::setupNavigationBar(*screen, "编辑资料");
    auto save = TRScreenChrome::barButton("保存", "button_title_function");
    screen->navigationItem()->setRightBarButtonItem(TRScreenChrome::barButtonItem(save));
    driver.setRootViewController(navigation);
    driver.advance(0.5);
    auto searchBar = TRSearchBar::make(CGRectMake(0, 100, 320, 40), UITableView::make(), screen);
    screen->view()->addSubview(searchBar);
    searchBar->cancelButton()->setAlpha(1);
    searchBar->cancelButton()->setFrame(CGRectMake(270, 5, 42, 30));
    auto toolbar = TRContactsToolbar::make(CGRectMake(0, 200, 320, 50));
    screen->view()->addSubview(toolbar);
    driver.settle();
    struct Case {
        const char* name;
        std::shared_ptr<UIButton> button;
    };
    const Case cases[] = {
        { "bar button", save },
        { "search bar cancel", searchBar->cancelButton() },
        { "contacts done", toolbar->button },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = c.button;
        CGFloat r = 0, g = 0, b = 0, a = 0;
        ASSERT_TRUE(button->titleColorForState(UIControlStateNormal)->getRed(&r, &g, &b, &a));
        double ink = luminance(r, g, b);
        // The band behind one line of the title's font, across the button's middle half.
        CGRect frame = button->convertRectToView(button->bounds(), nullptr);
        CGFloat line = button->titleLabel()->font()->lineHeight();
        CGRect behind = CGRectMake(frame.origin.x + frame.size.width / 4, CGRectGetMidY(frame) - line / 2, frame.size.width / 2, line);
        button->titleLabel()->setHidden(true);
        for (int scale : { 1, 2 }) {
            SCOPED_TRACE(scale);
            EXPECT_GE(worstContrastBehind(driver, behind, ink, scale), 3.0);
        }
        button->titleLabel()->setHidden(false);
    }
}

namespace {

// Every picture the screens and widgets stretch, with the caps they give it. Insets are top,
// left, bottom, right; a stretchable picture names its left and top caps and stretches one point
// past them.
struct Stretch {
    const char* picture;
    UIEdgeInsets caps;
    bool stretchable;
};
Stretch insets(const char* picture, CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) { return { picture, { top, left, bottom, right }, false }; }
Stretch stretchable(const char* picture, CGFloat left, CGFloat top) { return { picture, { top, left, 0, 0 }, true }; }

const std::vector<Stretch>& stretchedPictures()
{
    static const std::vector<Stretch> all {
        insets("bg_leather_titile", 32, 12, 0, 12),
        insets("bg_paper_card", 12, 12, 12, 12),
        stretchable("bg_paper_card", 13, 13),
        insets("bg_paper_card_top", 5, 10, 0, 10),
        stretchable("bg_paper_card_top", 12, 8),
        insets("bg_paper_card_content", 12, 12, 12, 12),
        insets("bg_paper_card_content", 4, 11, 4, 11),
        insets("bg_paper_card_content", 2, 10, 2, 10),
        insets("bg_paper_card_bottom", 0, 10, 8, 10),
        stretchable("bg_paper_card_bottom", 12, 2),
        stretchable("bg_paper_content2", 13, 7),
        stretchable("bg_leather_body", 160, 200),
        insets("button_title_back", 23, 15, 23, 15),
        insets("button_title_back_gray", 23, 15, 23, 15),
        insets("button_title_function", 23, 15, 23, 15),
        insets("button_title_function", 14, 12, 14, 12),
        insets("button_title_function", 12, 15, 12, 15),
        insets("button_title_function", 15, 12, 15, 12),
        insets("button_tabbar_done", 18, 12, 18, 12),
        insets("button_tabbar_done", 19, 12, 19, 12),
        stretchable("button_tabbar_done", 12, 19),
        insets("bg_hobbies_input", 7, 7, 7, 7),
        insets("bg_hobbies_tag", 10, 19, 10, 19),
        insets("bg_personal_title", 2, 2, 2, 2),
        insets("bg_personal_group", 2, 2, 2, 2),
        insets("bg_tabbar_avatar", 9, 9, 9, 9),
        insets("bg_avatar", 7, 7, 7, 7),
        insets("bg_loginframe", 79, 27, 79, 27),
        insets("bg_search_2", 3, 11, 3, 11),
        insets("bg_search", 14, 29, 14, 29),
        insets("popup_activity", 16, 77, 16, 77),
        insets("popup_participate", 20, 30, 20, 30),
        insets("CRCropEditor.bundle/CRCropEditorBorder", 23, 23, 23, 23),
        stretchable("button_paper", 53, 19),
        stretchable("button_match", 12, 23),
        stretchable("buttonbg", 10, 10),
        stretchable("mask_loading", 50, 50),
        stretchable("round_bg_top", 12, 8),
        stretchable("round_bg_center", 12, 8),
        stretchable("round_bg_bottom", 12, 8),
        stretchable("bg_scorebar", 2, 2),
        stretchable("smallicon_thumbup", 6, 6),
        stretchable("smallicon_comment", 6, 6),
        stretchable("button_comment_top", 4, 4),
    };
    return all;
}

} // namespace

TEST(ChromeArtwork, EveryStretchedPictureIsLargerThanItsCaps)
{
    // A picture no larger than its caps has no middle: stretched, its two halves part and leave a
    // see-through band between them.
    for (auto& s : stretchedPictures()) {
        SCOPED_TRACE(s.picture);
        auto one = pictureFile(s.picture, 1), two = pictureFile(s.picture, 2);
        ASSERT_TRUE(one && two);
        CGSize size = one->size();
        EXPECT_EQ(two->CGImage()->width(), 2 * one->CGImage()->width());
        EXPECT_EQ(two->CGImage()->height(), 2 * one->CGImage()->height());
        CGFloat across = s.stretchable ? s.caps.left : s.caps.left + s.caps.right;
        CGFloat down = s.stretchable ? s.caps.top : s.caps.top + s.caps.bottom;
        EXPECT_GE(size.width, across + 1);
        EXPECT_GE(size.height, down + 1);
    }
}

TEST(ChromeArtwork, TheStretchedPicturesListHoldsEveryPictureTheSourcesStretch)
{
    // Every picture named in or just before a stretching call of the app's sources is in the list
    // above, so a newly stretched picture cannot slip past the size check.
    const char* source = std::getenv("TARVO_SOURCE_DIR");
    ASSERT_TRUE(source);
    std::set<std::string> listed;
    for (auto& s : stretchedPictures())
        listed.insert(s.picture);
    // Named near a stretching call without being stretched.
    const std::set<std::string> bystanders { "启动图", "line_dot" };
    const std::regex call(R"(resizableImageWithCapInsets|stretchableImageWithLeftCapWidth|\b(resizable|stretched|stretchable)\(\s*")");
    const std::regex literal(R"xx("([^"\\]+)")xx");
    size_t calls = 0;
    for (const char* folder : { "App", "Shell", "Widgets", "ViewController", "Resources/Interface", "Libraries" }) {
        for (auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(source) / folder)) {
            if (entry.path().extension() != ".cpp")
                continue;
            std::ifstream in(entry.path());
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            for (size_t i = 0; i < lines.size(); ++i) {
                if ((lines[i].find("resizable") == std::string::npos && lines[i].find("stretch") == std::string::npos)
                    || !std::regex_search(lines[i], call))
                    continue;
                ++calls;
                for (size_t j = i >= 8 ? i - 8 : 0; j <= i; ++j)
                    for (std::sregex_iterator m(lines[j].begin(), lines[j].end(), literal), end; m != end; ++m) {
                        std::string name = (*m)[1];
                        if (name.size() > 4 && name.ends_with(".png"))
                            name.resize(name.size() - 4);
                        if (!std::filesystem::exists(resourcePath(name + ".png")))
                            continue;
                        EXPECT_TRUE(listed.count(name) || bystanders.count(name))
                            << name << " stretched at " << entry.path().string() << ":" << i + 1;
                    }
            }
        }
    }
    EXPECT_GT(calls, 50u);
}

TEST(ChromeArtwork, TheSettingsDisclosurePointsRight)
{
    registerInterfaceFiles();
    auto cell = UINib::firstObject<TRSettingCell>(UINib::loadNibNamed("TRSettingCell", nullptr));
    ASSERT_TRUE(cell);
    auto arrow = cell->arrowImageView.lock();
    ASSERT_TRUE(arrow && arrow->image());
    // Drawn for its place, not squeezed into it.
    CGSize size = arrow->image()->size();
    EXPECT_EQ(size.width, arrow->frame().size.width);
    EXPECT_EQ(size.height, arrow->frame().size.height);
    // A chevron pointing right: the same above and below its middle, and reaching furthest right
    // at the middle.
    auto picture = arrow->image()->CGImage();
    size_t w = picture->width(), h = picture->height();
    auto rightmost = [&](size_t y) {
        long last = -1;
        for (size_t x = 0; x < w; ++x)
            if (picture->pixelAt(x, y).a > 128)
                last = long(x);
        return last;
    };
    for (size_t y = 0; y < h / 2; ++y)
        for (size_t x = 0; x < w; ++x)
            EXPECT_NEAR(picture->pixelAt(x, y).a, picture->pixelAt(x, h - 1 - y).a, 8) << x << "," << y;
    EXPECT_GE(rightmost(h / 2), long(w) * 3 / 4);
    EXPECT_LT(rightmost(h / 6), long(w) / 2);
    EXPECT_LT(rightmost(h - 1 - h / 6), long(w) / 2);
}

TEST(ChromeArtwork, TheSignInBackdropCarriesNoCaption)
{
    // Below the emblem and its lines the backdrop is a plain gradient: every row one colour.
    for (int scale : { 1, 2 }) {
        SCOPED_TRACE(scale);
        auto image = pictureFile("启动图", scale);
        ASSERT_TRUE(image);
        auto picture = image->CGImage();
        size_t w = picture->width(), h = picture->height();
        for (size_t y = h - size_t(100 * scale); y < h; ++y) {
            RGBA8 first = picture->pixelAt(0, y);
            int spread = 0;
            for (size_t x = 1; x < w; ++x) {
                RGBA8 p = picture->pixelAt(x, y);
                spread = std::max({ spread, std::abs(p.r - first.r), std::abs(p.g - first.g), std::abs(p.b - first.b) });
            }
            EXPECT_LE(spread, 2) << "row " << y;
            if (spread > 2)
                break;
        }
    }
}
