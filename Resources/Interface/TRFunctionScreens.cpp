// The interface files of the function tab: its storyboard scene (the view, registered as the nib
// the scene loads), the menu row "TRFunctionCell", and the plain screen-sized views of the screens
// it opens. Layouts are for a 320-point-wide screen.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Resources/Interface/TRFunctionNibParts.h"
#include "ViewController/Function/TRFunctionCell.h"
#include "ViewController/Function/TRFunctionViewController.h"

namespace {

using TRFunctionNibParts::screenTable;
using TRFunctionNibParts::screenView;

// The function tab's scene: the menu table; the screen sets its frame when the view loads.
UINibObjects functionScene(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    if (auto screen = std::dynamic_pointer_cast<TRFunctionViewController>(owner))
        screen->tableView = table;
    return { view };
}

// A menu row, 320 x 60: a card inset 10 points each side around icon, title and arrow.
UINibObjects functionCell(const std::shared_ptr<Object>&)
{
    auto cell = TRFunctionCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, 60));
    auto content = cell->contentView();
    content->setFrame(CGRectMake(0, 0, 320, 60));
    auto background = UIImageView::make(CGRectMake(10, 5, 300, 52));
    auto icon = UIImageView::make(CGRectMake(26, 15, 32, 32));
    auto label = UILabel::make(CGRectMake(72, 5, 190, 52));
    label->setFont(UIFont::systemFontOfSize(17));
    label->setTextColor(UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1));
    label->setBackgroundColor(UIColor::clearColor());
    auto arrow = UIImageView::make(CGRectMake(280, 23, 10, 16));
    for (auto& subview : std::vector<std::shared_ptr<UIView>> { background, icon, label, arrow })
        content->addSubview(subview);
    cell->backgroundImageView = background;
    cell->functionTypeImageView = icon;
    cell->functionTitleLabel = label;
    cell->arrowImageView = arrow;
    return { cell };
}

} // namespace

void registerTRHelpScreens();
void registerTRVoteScreens();

void registerTRFunctionScreens()
{
    UINib::registerNib(TRFunctionSceneNibName, functionScene);
    UINib::registerNib("TRFunctionCell", functionCell);
    registerTRHelpScreens();
    registerTRVoteScreens();
}
