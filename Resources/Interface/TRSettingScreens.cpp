// The interface files of the sign-in and settings screens: the storyboard scenes of the sign-in
// screen and the settings tab (their views, registered as the nibs the scenes load), the
// registration panel, the settings row, and the plain screen-sized views of the screens pushed
// from the settings tab. Layouts are for a 320-point-wide screen; views that follow the screen
// height say so with their autoresizing.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIScrollView.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextField.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "ViewController/Setting/TRLoginViewController.h"
#include "ViewController/Setting/TRRegisterViewController.h"
#include "ViewController/Setting/TRSettingCell.h"
#include "ViewController/Setting/TRSettingViewController.h"

namespace {

// A view with this mask keeps its distance to all four edges of its parent and takes up every
// change of size itself.
constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }

// Makes one text row for the sign-in card and the registration card. It has no border of its own,
// so the rows are told apart by the rule() lines the callers place between them. The caller adds
// the field to a view and picks the keyboard where the default does not fit.
std::shared_ptr<UITextField> field(CGRect frame, const std::string& placeholder)
{
    auto text = UITextField::make(frame);
    text->setPlaceholder(placeholder);
    text->setFont(UIFont::systemFontOfSize(16));
    text->setTextColor(brown());
    text->setBorderStyle(UITextBorderStyleNone);
    return text;
}

// A separator is a plain filled view: the frame's height is its thickness, and both callers pass
// 1.
std::shared_ptr<UIView> rule(CGRect frame)
{
    auto line = UIView::make(frame);
    line->setBackgroundColor(UIColor::lightGrayColor());
    return line;
}

// A full-size action button with a white bold title; the caller adds it to a view and attaches the
// action.
std::shared_ptr<UIButton> button(CGRect frame, const std::string& title)
{
    auto control = UIButton::buttonWithType(UIButtonTypeCustom);
    control->setFrame(frame);
    control->setTitle(title, UIControlStateNormal);
    control->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    control->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
    // Without the picture the button still works and shows its title alone. The caps of 10 points
    // keep the corners unstretched, so the same picture serves the 290-point and the 140-point
    // buttons.
    if (auto background = UIImage::imageNamed("buttonbg"))
        control->setBackgroundImage(background->stretchableImageWithLeftCapWidth(10, 10), UIControlStateNormal);
    return control;
}

// The root view shared by the scenes here and by the code-built screens registered at the end. It
// takes the screen's size at the time of loading and follows its parent afterwards.
std::shared_ptr<UIView> screenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

// The sign-in scene, laid out for 320 x 568; the screen moves logo and panel on a 480-point screen.
UINibObjects loginScene(const std::shared_ptr<Object>& owner)
{
    // The cast gives null when the nib is loaded for another kind of owner; the views are then
    // still built and returned, and just the outlet block at the end is skipped.
    auto screen = std::dynamic_pointer_cast<TRLoginViewController>(owner);
    auto view = screenView();
    CGRect bounds = view->bounds();
    auto main = UIImageView::make(bounds);
    main->setContentMode(UIViewContentModeScaleAspectFill);
    main->setClipsToBounds(true);
    auto mask = UIImageView::make(bounds);
    // The launch picture only glimmers through, so its own emblem and name do not compete.
    main->setAlpha(0.3);
    // The order of adding is the order of drawing: the picture at the back, the mask over it, and
    // the scroll view with the controls on top of both.
    for (auto& backdrop : { main, mask }) {
        backdrop->setAutoresizingMask(kFlexibleSize);
        view->addSubview(backdrop);
    }
    auto scroll = UIScrollView::make(bounds);
    scroll->setAutoresizingMask(kFlexibleSize);
    scroll->setBackgroundColor(UIColor::clearColor());
    view->addSubview(scroll);

    auto logo = UIImageView::make(CGRectMake(60, 205, 200, 50));
    logo->setImage(UIImage::imageNamed("logo_login"));
    scroll->addSubview(logo);

    // Centred with 15 points each side (15 + 290 + 15 = 320). The height of 216 holds the
    // 160-point card, a gap of 12 and the 42-point button, which ends at 214.
    auto panel = UIView::make(CGRectMake(15, 292, 290, 216));
    panel->setBackgroundColor(UIColor::clearColor());
    scroll->addSubview(panel);
    auto card = UIImageView::make(CGRectMake(0, 0, 290, 160));
    panel->addSubview(card);
    // Three rows of 50 points start at 5, 56 and 107, so a one-point gap at 55 and 106 is left for
    // the rules. The last row ends at 157, inside the card's 160. All of these frames are in the
    // panel's coordinates and move with it.
    auto name = field(CGRectMake(18, 5, 254, 50), "姓名");
    // Narrower than the other fields: it ends at 186, which leaves the right part of the row to
    // the button that starts at 190.
    auto phone = field(CGRectMake(18, 56, 168, 50), "手机号码");
    phone->setKeyboardType(UIKeyboardTypePhonePad);
    auto code = field(CGRectMake(18, 107, 254, 50), "验证码");
    code->setKeyboardType(UIKeyboardTypeNumberPad);
    auto line1 = rule(CGRectMake(12, 55, 266, 1));
    auto line2 = rule(CGRectMake(12, 106, 266, 1));
    auto invite = UIButton::buttonWithType(UIButtonTypeCustom);
    // Centred on the phone row: 66 + 15 and 56 + 25 both give 81.
    invite->setFrame(CGRectMake(190, 66, 86, 30));
    invite->setTitle("获取验证码", UIControlStateNormal);
    invite->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    invite->titleLabel()->setFont(UIFont::systemFontOfSize(13));
    auto login = button(CGRectMake(0, 172, 290, 42), "登录");
    // The card went into the panel first, so these lie above it. The vector names the common base
    // type because a bare braced list of fields, views and buttons has no single type to deduce.
    for (auto& subview : std::vector<std::shared_ptr<UIView>> { name, line1, phone, invite, line2, code, login })
        panel->addSubview(subview);
    // At the foot of the screen, clear of the registration panel that slides up over the middle.
    auto apply = UIButton::buttonWithType(UIButtonTypeCustom);
    // On a 568-point screen the button spans 526 to 562, below the panel, which ends at 508. The
    // flexible top margin keeps the 6 points under it when the scroll view changes height.
    apply->setFrame(CGRectMake(80, bounds.size.height - 42, 160, 36));
    apply->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
    apply->setTitle("申请账号", UIControlStateNormal);
    apply->setTitleColor(UIColor::colorWithRed(0.91, 0.74, 0.36, 1), UIControlStateNormal);
    apply->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    scroll->addSubview(apply);

    // Hands the views to the screen. No actions are attached here to the three buttons, unlike in
    // registerPanel.
    if (screen) {
        screen->scrollView = scroll;
        screen->logoView = logo;
        screen->panelView = panel;
        screen->cardImageView = card;
        screen->linesImageView = { line1, line2 };
        screen->userNameTextField = name;
        screen->phoneNumberTextField = phone;
        screen->passcodeTextField = code;
        screen->inviteButton = invite;
        screen->loginButton = login;
        screen->registerButton = apply;
        screen->mainImageView = main;
        screen->maskImageView = mask;
    }
    return { view };
}

// The registration panel: seven fields on a card, "返回" and "提交" below; 320 x 478 (the sign-in
// screen makes it 390 high on a 480-point screen, the scroll view follows).
UINibObjects registerPanel(const std::shared_ptr<Object>& owner)
{
    auto form = std::dynamic_pointer_cast<TRRegisterViewController>(owner);
    auto view = UIView::make(CGRectMake(0, 0, 320, 478));
    view->setBackgroundColor(UIColor::blackColor());
    auto scroll = UIScrollView::make(view->bounds());
    scroll->setAutoresizingMask(kFlexibleSize);
    view->addSubview(scroll);
    auto title = UILabel::make(CGRectMake(15, 8, 290, 30));
    title->setText("申请账号");
    title->setTextColor(UIColor::whiteColor());
    title->setFont(UIFont::boldSystemFontOfSize(17));
    title->setTextAlignment(NSTextAlignmentCenter);
    scroll->addSubview(title);
    // The height is seven rows of 40 plus 4 points above and below: 288, so the card spans 40 to
    // 328 and the rows 44 to 324.
    auto card = UIImageView::make(CGRectMake(15, 40, 290, 7 * 40 + 8));
    scroll->addSubview(card);
    // The order fixes the indexes used for the keyboard and the outlets below; moving an entry
    // means moving those too.
    const char* const placeholders[] = { "姓名", "手机号码", "性别", "生日", "公司", "行业", "职位" };
    std::vector<std::shared_ptr<UITextField>> fields;
    std::vector<std::shared_ptr<UIView>> lines;
    // Row i starts at 44 + 40 * i, so the third row (i = 2) starts at 124. Another field would
    // change this count, the card's height and the place of the two buttons below.
    for (int i = 0; i < 7; ++i) {
        auto text = field(CGRectMake(33, 44 + 40 * i, 254, 40), placeholders[i]);
        scroll->addSubview(text);
        fields.push_back(text);
        // The first row has no rule above it, so lineArray gets six entries for seven fields. A
        // rule lies on the top edge of its row and is added after the field, which puts it in
        // front.
        if (i > 0) {
            auto line = rule(CGRectMake(27, 44 + 40 * i, 266, 1));
            scroll->addSubview(line);
            lines.push_back(line);
        }
    }
    fields[1]->setKeyboardType(UIKeyboardTypePhonePad);
    // The two buttons share the card's outer edges, 15 and 305, with 10 points between them. They
    // start 12 points below the card and end at 382, which still fits the panel when it is 390
    // high.
    auto back = button(CGRectMake(15, 340, 140, 42), "返回");
    auto submit = button(CGRectMake(165, 340, 140, 42), "提交");
    scroll->addSubview(back);
    scroll->addSubview(submit);
    if (form) {
        form->scrollView = scroll;
        form->backgroundImageView = card;
        form->lineArray = lines;
        form->nameTextField = fields[0];
        form->pnTextField = fields[1];
        form->genderTextField = fields[2];
        form->birthdayTextField = fields[3];
        form->companyTextField = fields[4];
        form->industryTextField = fields[5];
        form->jobTitleTextField = fields[6];
        // The actions are attached here because they need the form as their target; with another
        // owner both buttons are built without one.
        back->addTarget(form, &TRRegisterViewController::back, UIControlEventTouchUpInside);
        submit->addTarget(form, &TRRegisterViewController::onClickSubmit, UIControlEventTouchUpInside);
    }
    return { view };
}

// The settings tab's scene: the menu table between the bar and the tab bar; the sign-out button
// the scene keeps is not shown (the menu's last row signs out).
UINibObjects settingScene(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRSettingViewController>(owner);
    auto view = screenView();
    CGRect bounds = view->bounds();
    // Leaves 64 points at the top and 49 at the foot: on a 568-point screen the table is 455 high
    // and ends at 519.
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64 - 49));
    table->setAutoresizingMask(kFlexibleSize);
    view->addSubview(table);
    auto logout = UIButton::buttonWithType(UIButtonTypeCustom);
    logout->setFrame(CGRectMake(20, bounds.size.height - 49 - 54, 280, 44));
    logout->setTitle("退出登录", UIControlStateNormal);
    // The button is built and wired even though it is hidden, so LogoutButton is not null for code
    // that reaches for it.
    logout->setHidden(true);
    view->addSubview(logout);
    if (screen) {
        screen->SettingTableView = table;
        screen->LogoutButton = logout;
    }
    return { view };
}

// A settings row, 320 x 50: the card slice inset 10 points each side.
UINibObjects settingCell(const std::shared_ptr<Object>&)
{
    // The owner is not used: the outlets belong to the cell itself, and each load makes a new
    // cell.
    auto cell = TRSettingCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, 50));
    cell->contentView()->setFrame(CGRectMake(0, 0, 320, 50));
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(10, 0, 300, 50));
    auto icon = UIImageView::make(CGRectMake(24, 13, 24, 24));
    auto label = UILabel::make(CGRectMake(58, 0, 180, 50));
    label->setFont(UIFont::systemFontOfSize(16));
    label->setBackgroundColor(UIColor::clearColor());
    // Lies on the last point of the 50-point row, so it separates this row from the next without
    // adding height.
    auto line = UIView::make(CGRectMake(20, 49, 280, 1));
    auto arrow = UIImageView::make(CGRectMake(284, 18, 9, 14));
    arrow->setImage(UIImage::imageNamed("icon_arrow_right"));
    // A button used as a number badge. The radius of 11 is half its height of 22, which makes the
    // ends round, and with interaction off a tap on it is left to the row.
    auto count = UIButton::buttonWithType(UIButtonTypeCustom);
    count->setFrame(CGRectMake(246, 14, 28, 22));
    count->setBackgroundColor(UIColor::colorWithRed(0.86, 0.2, 0.16, 1));
    count->layer()->setCornerRadius(11);
    count->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    count->titleLabel()->setFont(UIFont::boldSystemFontOfSize(13));
    count->setUserInteractionEnabled(false);
    // Shares the badge's right edge, 274, and its centre line, 25. With both showing, the dot
    // would cover part of the badge, since it is added after it.
    auto dot = UIImageView::make(CGRectMake(266, 21, 8, 8));
    dot->setImage(UIImage::imageNamed("icon_reminder_dot"));
    for (auto& subview : std::vector<std::shared_ptr<UIView>> { background, icon, label, line, arrow, count, dot })
        content->addSubview(subview);
    cell->backgroundImageView = background;
    cell->iconImageView = icon;
    cell->settingLabel = label;
    cell->lineImageView = line;
    cell->arrowImageView = arrow;
    cell->countButton = count;
    cell->countImageView = dot;
    return { cell };
}

} // namespace

// These declarations must stay outside the unnamed namespace above; inside it they would name
// other functions, local to this source.
void registerTRSettingMessageNibs();
void registerTRSettingPageNibs();

// Ties each nib name to the function that builds it. Building happens at load time, so this has to
// run before the first of these names is loaded, and the literal names must match the ones the
// loaders ask for.
void registerTRSettingScreens()
{
    registerTRSettingMessageNibs();
    registerTRSettingPageNibs();
    UINib::registerNib(TRLoginSceneNibName, loginScene);
    UINib::registerNib(TRSettingSceneNibName, settingScene);
    UINib::registerNib("TRRegisterViewController", registerPanel);
    UINib::registerNib("TRSettingCell", settingCell);
    // Screens whose views are built in code on the leather chrome.
    for (const char* name : { "TRContactorImproveViewController", "TRContactorDetailViewController" })
        UINib::registerNib(name, [](const std::shared_ptr<Object>&) -> UINibObjects { return { screenView() }; });
}
