// The nibs of the help screens, laid out for a 320-point screen: the list "TRHelpViewController"
// (a table below the bar), its row "TRHelpCell" (a paper card with avatar, name, kind, a title of
// up to two lines, time, followers, comments and the urgent mark; 95 points for a one-line
// title), the detail "TRHelpDetailViewController" and its card "TRHelpDetailCell", and the forms
// "TRHelpPostViewController" and "TRHelpEditViewController".
#include "Resources/Interface/InterfaceFiles.h"
#include "Resources/Interface/TRFunctionNibParts.h"

#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UITextView.h"
#include "ViewController/Function/TRHelpCell.h"
#include "ViewController/Function/TRHelpDetailCell.h"
#include "ViewController/Function/TRHelpDetailViewController.h"
#include "ViewController/Function/TRHelpPostViewController.h"
#include "ViewController/Function/TRHelpViewController.h"

namespace {
using namespace TRFunctionNibParts;

// The top margin is the part that flexes, so a view with this mask keeps its distance from the
// foot of its parent. In helpCell, a row that grows from 95 to 115 moves the date from y 68 to 88.
constexpr unsigned kBottomRow = UIViewAutoresizingFlexibleTopMargin;

UINibObjects helpList(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    auto table = screenTable(view);
    // The cast gives null when there is no owner or it is of another class; the table is then
    // still in the view, and just the hand-over is skipped.
    if (auto list = std::dynamic_pointer_cast<TRHelpViewController>(owner))
        list->setTableView(table);
    return { view };
}

// Frames suit a row with a one-line title. When the row grows, the background stretches and the
// date and the star panel stay at the foot, which opens room in the middle for a second title
// line.
UINibObjects helpCell(const std::shared_ptr<Object>&)
{
    // The variable's address is the key and its value is not read. Being static, it has the same
    // address for each cell built.
    static const char kTitleHeightKey = 0;
    auto cell = TRHelpCell::make();
    auto content = cellContent(*cell, 95);
    auto background = UIImageView::make(CGRectMake(10, 0, 300, 95));
    background->setAutoresizingMask(kFlexibleSize);
    content->addSubview(background);
    auto avatar = TRRIImageView::make(CGRectMake(20, 12, 40, 40));
    // Image views ignore touches by default in UIKit, so the portrait has to be switched on before
    // it can receive taps.
    avatar->setUserInteractionEnabled(true);
    content->addSubview(avatar);
    auto name = label(CGRectMake(70, 10, 150, 18), 13, rgb(136, 136, 136));
    content->addSubview(name);
    auto kind = label(CGRectMake(220, 10, 80, 18), 13, rgb(229, 136, 136));
    kind->setTextAlignment(NSTextAlignmentRight);
    content->addSubview(kind);
    auto title = label(CGRectMake(70, 32, 228, 20), 16, rgb(85, 85, 85));
    content->addSubview(title);
    auto date = label(CGRectMake(70, 68, 110, 16), 12, rgb(136, 136, 136));
    date->setAutoresizingMask(kBottomRow);
    content->addSubview(date);
    auto panel = UIView::make(CGRectMake(190, 66, 110, 20));
    panel->setAutoresizingMask(kBottomRow);
    content->addSubview(panel);
    // Frames of the panel's children are relative to the panel: the star at 4, 4 in a panel at
    // 190, 66 shows at 194, 70 in the row. Moving the panel moves the four together.
    auto star = UIImageView::make(CGRectMake(4, 4, 12, 12));
    auto stars = label(CGRectMake(20, 2, 30, 16), 12, rgb(136, 136, 136));
    auto commentIcon = UIImageView::make(CGRectMake(56, 4, 12, 12));
    auto comments = label(CGRectMake(72, 2, 34, 16), 12, rgb(136, 136, 136));
    // The element type is spelled out because the list mixes image views and labels, which have no
    // common type to deduce.
    for (auto& v : std::vector<std::shared_ptr<UIView>> { star, stars, commentIcon, comments })
        panel->addSubview(v);
    // Added last so that it lies in front: it covers x 12 to 40 and y 2 to 16, and so overlaps the
    // top left corner of the portrait, which starts at 20, 12.
    auto urgent = UIImageView::make(CGRectMake(12, 2, 28, 14));
    urgent->setImage(UIImage::imageNamed("icon_emergent"));
    content->addSubview(urgent);

    cell->backgroundImageView = background;
    cell->avaterImageView = avatar;
    cell->usernameLabel = name;
    cell->helpDesLabel = kind;
    cell->dateLabel = date;
    cell->helpTitleLabel = title;
    cell->starLabel = stars;
    cell->commentLabel = comments;
    cell->starContainerView = panel;
    cell->starImageView = star;
    cell->commentImageView = commentIcon;
    cell->emergentImageView = urgent;
    // Starts at 20, the height of the title's frame above, so the two agree before a title is set.
    // The cell itself is the holder, so the constraint lasts as long as the row.
    cell->titleLabelHeightConstraint = keptConstraint(cell, &kTitleHeightKey, 20);
    return { cell };
}

// Three boxes are stacked in a row 170 high: user from 0 to 60, title from 60 to 104, description
// from 104 to 164. Their contents use the box's own coordinates, so a box can be moved down
// without touching what it holds.
UINibObjects helpDetailCell(const std::shared_ptr<Object>&)
{
    static const char kDescriptionHeightKey = 0;
    auto cell = TRHelpDetailCell::make();
    auto content = cellContent(*cell, 170);

    auto user = UIView::make(CGRectMake(10, 0, 300, 60));
    content->addSubview(user);
    auto avatar = TRRIImageView::make(CGRectMake(10, 10, 40, 40));
    avatar->setUserInteractionEnabled(true);
    user->addSubview(avatar);
    auto name = label(CGRectMake(60, 10, 140, 20), 15, rgb(120, 90, 72));
    user->addSubview(name);
    auto kind = label(CGRectMake(60, 32, 140, 18), 13, rgb(229, 136, 136));
    user->addSubview(kind);
    auto panel = UIView::make(CGRectMake(196, 15, 100, 30));
    user->addSubview(panel);
    auto edit = UIButton::buttonWithType(UIButtonTypeCustom);
    // The two buttons are 46 wide with 6 between them, so they take 98 of the panel's 100 points.
    edit->setFrame(CGRectMake(0, 0, 46, 30));
    auto remove = UIButton::buttonWithType(UIButtonTypeCustom);
    remove->setFrame(CGRectMake(52, 0, 46, 30));
    // The pairs hold shared pointers to the same buttons as edit and remove, so what the loop sets
    // applies to them, and their targets can still be added below.
    for (auto& [button, title] : std::vector<std::pair<std::shared_ptr<UIButton>, const char*>> { { edit, "编辑" }, { remove, "删除" } }) {
        button->setTitle(title, UIControlStateNormal);
        button->setTitleColor(rgb(162, 148, 139), UIControlStateNormal);
        button->titleLabel()->setFont(UIFont::systemFontOfSize(14));
        // Without the picture the button simply has no background; it still gets its title and its
        // place in the panel. The 12-point caps keep the corners unstretched.
        if (auto image = UIImage::imageNamed("button_title_function"))
            button->setBackgroundImage(image->resizableImageWithCapInsets(UIEdgeInsets { 12, 12, 12, 12 }, UIImageResizingModeStretch),
                UIControlStateNormal);
        panel->addSubview(button);
    }

    auto titleBox = UIView::make(CGRectMake(10, 60, 300, 44));
    content->addSubview(titleBox);
    auto title = readOnlyTextView(CGRectMake(6, 4, 288, 34), UIFont::boldSystemFontOfSize(17));
    title->setTextColor(rgb(85, 85, 85));
    titleBox->addSubview(title);

    auto descriptionBox = UIView::make(CGRectMake(10, 104, 300, 60));
    content->addSubview(descriptionBox);
    auto description = readOnlyTextView(CGRectMake(6, 4, 288, 50), UIFont::systemFontOfSize(15));
    descriptionBox->addSubview(description);

    cell->userContainerView = user;
    cell->avaterImageView = avatar;
    cell->userNameLabel = name;
    cell->helpTypeLabel = kind;
    cell->helpTitleContainerView = titleBox;
    cell->helpTitleLabel = title;
    cell->helpDesContainerView = descriptionBox;
    cell->helpDesTextView = description;
    // Starts at 50, the height given to the description's text view above; keep the two numbers
    // equal when changing either.
    cell->helpDesTextViewHeight = keptConstraint(cell, &kDescriptionHeightKey, 50);
    cell->editPanel = panel;
    // The target is the cell, not the nib's owner, so taps reach the row's own methods whatever
    // object loaded the nib.
    edit->addTarget(cell, &TRHelpDetailCell::onClickEdit, UIControlEventTouchUpInside);
    remove->addTarget(cell, &TRHelpDetailCell::onClickDelete, UIControlEventTouchUpInside);
    return { cell };
}

// Serves both the posting and the editing nib. The fields are handed over through a cast to
// TRHelpPostViewController, so an editing screen receives them only if its class derives from that
// one.
UINibObjects helpForm(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    // The card is a backdrop added first; the fields are its siblings, not its children, so their
    // frames are in the view's coordinates. It spans y 74 to 364, and the submit button at 380
    // lies below it.
    auto card = UIImageView::make(CGRectMake(10, 74, 300, 290));
    card->setUserInteractionEnabled(true);
    view->addSubview(card);
    auto type = UIButton::buttonWithType(UIButtonTypeCustom);
    type->setFrame(CGRectMake(20, 82, 280, 40));
    type->setTitle("请选择类型", UIControlStateNormal);
    type->setTitleColor(rgb(170, 170, 170), UIControlStateNormal);
    type->titleLabel()->setFont(UIFont::systemFontOfSize(16));
    // A button centres its title by default; this one is aligned left to line up with the text
    // field below it.
    type->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
    view->addSubview(type);
    std::vector<std::shared_ptr<UIView>> lines;
    // The rules fall in the gaps between the fields: 124 is under the type button (82 to 122), 168
    // under the title (128 to 164) and 318 under the description (172 to 312). Moving a field
    // means moving its rule.
    for (CGFloat y : { 124.0, 168.0, 318.0 }) {
        // No colour is set here, and a plain view is clear until it is given one; the rules are
        // collected so that the form can reach them.
        auto line = UIView::make(CGRectMake(20, y, 280, 1));
        view->addSubview(line);
        lines.push_back(line);
    }
    auto title = UITextField::make(CGRectMake(20, 128, 280, 36));
    title->setPlaceholder("标题（短于12字）");
    title->setFont(UIFont::systemFontOfSize(16));
    view->addSubview(title);
    auto description = UITextView::make(CGRectMake(20, 172, 280, 140));
    description->setFont(UIFont::systemFontOfSize(15));
    description->setBackgroundColor(UIColor::clearColor());
    view->addSubview(description);
    auto urgent = UIButton::buttonWithType(UIButtonTypeCustom);
    urgent->setFrame(CGRectMake(20, 326, 28, 28));
    urgent->setImage(UIImage::imageNamed("button_vote_checkbox1"), UIControlStateNormal);
    // The picture follows the button's selected state, so ticking the box means setting that
    // state, not swapping images.
    urgent->setImage(UIImage::imageNamed("button_vote_checkbox1_active"), UIControlStateSelected);
    view->addSubview(urgent);
    auto urgentLabel = label(CGRectMake(54, 328, 120, 24), 15, rgb(85, 85, 85));
    urgentLabel->setText("紧急");
    view->addSubview(urgentLabel);
    auto submit = UIButton::buttonWithType(UIButtonTypeCustom);
    submit->setFrame(CGRectMake(20, 380, 280, 42));
    submit->setTitle("提交", UIControlStateNormal);
    // Dark brown, as every title on the gold "button_tabbar_done" the screen puts behind it.
    submit->setTitleColor(rgb(108, 67, 44), UIControlStateNormal);
    view->addSubview(submit);
    // The views are already in place by now; a different owner gets the same layout, but with no
    // outlets set and no actions attached to the buttons.
    if (auto form = std::dynamic_pointer_cast<TRHelpPostViewController>(owner)) {
        form->cardImageView = card;
        form->typeButton = type;
        form->emergencyButton = urgent;
        form->submitButton = submit;
        form->titleTextField = title;
        form->descriptionTextView = description;
        form->emergencyLabel = urgentLabel;
        form->lines = lines;
        type->addTarget(form, &TRHelpPostViewController::onClickType, UIControlEventTouchUpInside);
        urgent->addTarget(form, &TRHelpPostViewController::onClickEmergency, UIControlEventTouchUpInside);
        submit->addTarget(form, &TRHelpPostViewController::onClickSubmit, UIControlEventTouchUpInside);
    }
    return { view };
}
}

// These strings are the names the nibs are loaded by, so this has to run before the first such
// load; registerTRFunctionScreens calls it.
void registerTRHelpScreens()
{
    UINib::registerNib("TRHelpViewController", helpList);
    UINib::registerNib("TRHelpCell", helpCell);
    UINib::registerNib("TRHelpDetailCell", helpDetailCell);
    // Hands over a bare black root and ignores the owner, so no table outlet is set by this nib.
    UINib::registerNib("TRHelpDetailViewController", [](const std::shared_ptr<Object>&) -> UINibObjects { return { screenView() }; });
    UINib::registerNib("TRHelpPostViewController", helpForm);
    // Same builder as for posting, so a change to helpForm alters both screens.
    UINib::registerNib("TRHelpEditViewController", helpForm);
}
