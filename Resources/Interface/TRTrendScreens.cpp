// The nibs of the trend feed: "TRTrendViewController" (a table under the bar) and "TRTrendListCell"
// (an 80-point row: a coloured band with the two-line description and the date).
#include "Resources/Interface/InterfaceFiles.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UITableView.h"
#include "ViewController/Activity/TRTrendListCell.h"
#include "ViewController/Activity/TRTrendViewController.h"

// Registers the two builders without building a view. The lambdas capture nothing, so the screen
// size is read anew at each load.
void registerTRTrendScreens()
{
    UINib::registerNib("TRTrendViewController", [](const std::shared_ptr<Object>& owner) -> UINibObjects {
        CGRect screen = UIScreen::mainScreen()->bounds();
        auto view = UIView::make(screen);
        // The table takes what is left below the 64 points of the bar: 504 on a 568-point screen.
        auto table = UITableView::make(CGRect { 0, 64, screen.size.width, screen.size.height - 64 });
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(table);
        // With another kind of owner the view still holds its table, but no one is handed it.
        if (auto feed = std::dynamic_pointer_cast<TRTrendViewController>(owner))
            feed->setTableView(table);
        return { view };
    });

    UINib::registerNib("TRTrendListCell", [](const std::shared_ptr<Object>&) -> UINibObjects {
        constexpr CGRect frame { 0, 0, 320, 80 };
        // The cell carries its class's own reuse identifier, so a table that asks for that
        // identifier can get it back for another row.
        auto cell = TRTrendListCell::make(TRTrendListCell::kReuseIdentifier);
        cell->setFrame(frame);
        cell->contentView()->setFrame(frame);
        // The band stretches with the row and keeps 10 points each side. The labels have a fixed
        // width, 22 to 298, which is 12 points inside the band at a width of 320.
        auto background = UIImageView::make(CGRect { 10, 0, 300, 80 });
        background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        cell->contentView()->addSubview(background);
        auto title = UILabel::make(CGRect { 22, 8, 276, 44 });
        title->setBackgroundColor(UIColor::clearColor());
        title->setTextColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1));
        cell->contentView()->addSubview(title);
        // Starts 2 points below the title, which ends at 52, and leaves 8 points free at the foot
        // of the row.
        auto date = UILabel::make(CGRect { 22, 54, 276, 18 });
        date->setBackgroundColor(UIColor::clearColor());
        date->setFont(UIFont::systemFontOfSize(12));
        date->setTextColor(UIColor::colorWithRed(136 / 255.0, 136 / 255.0, 136 / 255.0, 1));
        cell->contentView()->addSubview(date);
        cell->setBackgroundImageView(background);
        cell->setTrendTitleLabel(title);
        cell->setTrendDateLabel(date);
        return { cell };
    });
}
