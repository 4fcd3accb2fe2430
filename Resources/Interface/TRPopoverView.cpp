// The nib "TRPopoverView": one top-level popover per menu variant, each a bubble background and a
// column (or, for the activity categories, two columns) of text rows, sized for a 320-point screen.
// Variant 1's rows are added column by column, as the file lays them out; the popover numbers them
// row by row when it shows.
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Widgets/TRPopoverView.h"

#include <vector>

namespace {
constexpr CGFloat kRowHeight = 30;
constexpr CGFloat kArrowHeight = 8;
constexpr CGFloat kMargin = 6;
constexpr CGFloat kColumnWidth = 72;

struct Variant {
    std::vector<const char*> titles;
    int columns;
    CGFloat width;
    // Where the bubble's arrow is (top for the menus hanging below their point).
    bool arrowOnTop;
};

const std::vector<Variant>& variants()
{
    static const std::vector<Variant> all {
        { { "报名参加", "邀请朋友" }, 1, 110, false },
        { { "饭局", "酒会", "图书馆", "聚会", "讲座", "展览" }, 2, 2 * kColumnWidth + 2 * kMargin + 4, true },
        { { "EMBA", "MBA", "本科", "硕士", "博士", "其他" }, 1, 100, true },
        { { "国内", "海外" }, 1, 100, true },
        { { "需求", "提供" }, 1, 100, true },
        { { "找人", "找物", "找场地" }, 1, 100, true },
        { { "供人", "供物", "供场地" }, 1, 100, true },
        // The discussion categories 1 to 6, as the posts name them.
        { { "生活", "活动", "读书", "生活", "健康", "新闻" }, 1, 100, true },
    };
    return all;
}

std::shared_ptr<TRPopoverView> makeVariant(const Variant& v)
{
    long rows = long((v.titles.size() + size_t(v.columns) - 1) / size_t(v.columns));
    CGFloat height = CGFloat(rows) * kRowHeight + 2 * kMargin + kArrowHeight;
    auto popover = TRPopoverView::make({ { 0, 0 }, { v.width, height } });
    popover->setBackgroundColor(UIColor::clearColor());
    auto background = UIImageView::make(popover->bounds());
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    popover->addSubview(background);
    popover->setBackgroundImageView(background);

    CGFloat top = kMargin + (v.arrowOnTop ? kArrowHeight : 0);
    CGFloat columnWidth = (v.width - 2 * kMargin) / CGFloat(v.columns);
    std::vector<std::shared_ptr<TRPopoverButton>> buttons;
    // Column by column, as the file holds them.
    for (int column = 0; column < v.columns; ++column) {
        for (long row = 0; row < rows; ++row) {
            size_t i = size_t(row) * size_t(v.columns) + size_t(column);
            if (i >= v.titles.size())
                continue;
            auto button = TRPopoverButton::make({ { kMargin + CGFloat(column) * columnWidth, top + CGFloat(row) * kRowHeight },
                { columnWidth, kRowHeight } });
            button->setTitle(v.titles[i], UIControlStateNormal);
            button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
            button->titleLabel()->setFont(UIFont::systemFontOfSize(15));
            button->setTextLabel(button->titleLabel());
            button->setDelegate(std::static_pointer_cast<TRPopoverButtonDelegate>(popover));
            popover->addSubview(button);
            buttons.push_back(button);
        }
    }
    popover->setButtonArray(buttons);
    return popover;
}
}

void registerTRPopoverView()
{
    UINib::registerNib("TRPopoverView", [](const std::shared_ptr<Object>&) -> UINibObjects {
        UINibObjects objects;
        for (auto& variant : variants())
            objects.push_back(makeVariant(variant));
        return objects;
    });
}
