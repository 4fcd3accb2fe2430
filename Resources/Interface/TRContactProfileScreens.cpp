// The profile screens' interface files: the profile's table, its card and detail cells, the hobby
// tag, the hobby and industry pickers with their library cells, the education card, the company
// card and the completion form. Laid out for a 320-point-wide screen; the detail cells move the
// rows below the hobby tags when the tag area's height changes.
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRContactCompanyViewController.h"
#include "ViewController/Contact/TRContactorDetailCells.h"
#include "ViewController/Contact/TRContactorDetailViewController.h"
#include "ViewController/Contact/TRContactorImproveViewController.h"
#include "ViewController/Contact/TRContactorIndustryViewController.h"
#include "ViewController/Contact/TRContactsEducationViewController.h"
#include "ViewController/Contact/TRHobbyViewController.h"

#include <vector>

namespace {

constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

std::shared_ptr<UIColor> brown() { return UIColor::colorWithRed(120 / 255.0, 90 / 255.0, 72 / 255.0, 1); }
std::shared_ptr<UIColor> ink() { return UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1); }

// The text is passed in so that fixed captions and labels filled in later share one helper; the
// latter pass an empty string.
std::shared_ptr<UILabel> label(CGRect frame, const std::string& text, CGFloat size, const std::shared_ptr<UIColor>& color)
{
    auto made = UILabel::make(frame);
    made->setText(text);
    made->setFont(UIFont::systemFontOfSize(size));
    made->setTextColor(color);
    made->setBackgroundColor(UIColor::clearColor());
    return made;
}

// The field has no border because the rows draw their own dotted rules. Callers that lay out rows
// may pass an empty frame and set it later.
std::shared_ptr<UITextField> field(CGRect frame, const std::string& placeholder = "")
{
    auto made = UITextField::make(frame);
    made->setPlaceholder(placeholder);
    made->setFont(UIFont::systemFontOfSize(14));
    made->setTextColor(ink());
    made->setBorderStyle(UITextBorderStyleNone);
    return made;
}

// An invisible button laid over other views to make a whole area tappable. It has to be added
// after the views it covers, or they would take the touch first.
std::shared_ptr<UIButton> clearButton(CGRect frame)
{
    auto made = UIButton::buttonWithType(UIButtonTypeCustom);
    made->setFrame(frame);
    made->setBackgroundColor(UIColor::clearColor());
    return made;
}

std::shared_ptr<UIButton> titledButton(CGRect frame, const std::string& title, const std::shared_ptr<UIColor>& color)
{
    auto made = clearButton(frame);
    made->setTitle(title, UIControlStateNormal);
    made->setTitleColor(color, UIControlStateNormal);
    made->titleLabel()->setFont(UIFont::systemFontOfSize(15));
    return made;
}

// The dots come from the background color, so the rule is an ordinary view that can be resized or
// moved like any other.
std::shared_ptr<UIView> dottedRule(CGRect frame)
{
    auto line = UIView::make(frame);
    line->setBackgroundColor(TRScreenChrome::dottedRuleColor());
    return line;
}

std::shared_ptr<UIView> screenView()
{
    auto view = UIView::make(UIScreen::mainScreen()->bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

// Every collection view gets a flow layout of its own, since a layout object serves a single
// collection view.
std::shared_ptr<UICollectionView> collection(CGRect frame)
{
    auto made = UICollectionView::make(frame, UICollectionViewFlowLayout::make());
    made->setBackgroundColor(UIColor::clearColor());
    return made;
}

// ---- Profile ----

UINibObjects profileScreen(const std::shared_ptr<Object>& owner)
{
    auto view = screenView();
    CGRect bounds = view->bounds();
    // The table begins at 64 and gives up the same amount of height, so its foot meets the
    // screen's: 504 points on a 568-point screen. The mask keeps those margins when the view is
    // resized.
    auto table = UITableView::make(CGRectMake(0, 64, bounds.size.width, bounds.size.height - 64));
    table->setAutoresizingMask(kFlexibleSize);
    view->addSubview(table);
    if (auto screen = std::dynamic_pointer_cast<TRContactorDetailViewController>(owner))
        screen->tableView = table;
    return { view };
}

UINibObjects hobbyTagCell(const std::shared_ptr<Object>&)
{
    auto cell = TRContactorHobbyTagCell::make();
    auto image = UIImageView::make(CGRectMake(0, 0, 40, 20));
    image->setAutoresizingMask(kFlexibleSize);
    // The text is inset by 6.5 points on both sides: 6.5 + 27 + 6.5 = 40. The image stretches with
    // the cell but the label has no mask, so a wider tag needs its label's frame set separately.
    auto text = label(CGRectMake(6.5, 0, 27, 20), "", 12, brown());
    cell->contentView()->addSubview(image);
    cell->contentView()->addSubview(text);
    cell->tagImageView = image;
    cell->tagLabel = text;
    return { cell };
}

// Builds a colored plate with a centered text field and fills the caller's two outlets through the
// references. The outlets are weak, so the returned panel is what keeps the image and the field
// alive, and the caller must add it to a view.
std::shared_ptr<UIView> badge(CGRect frame, std::weak_ptr<UIImageView>& imageOutlet, std::weak_ptr<UITextField>& fieldOutlet,
    const std::shared_ptr<UITextFieldDelegate>& delegate)
{
    auto panel = UIView::make(frame);
    auto image = UIImageView::make(CGRectMake(0, 0, frame.size.width, frame.size.height));
    // The text keeps 4 points free on either side, so a 72-point badge leaves 64 for it.
    auto text = field(CGRectMake(4, 0, frame.size.width - 8, frame.size.height));
    text->setFont(UIFont::systemFontOfSize(14));
    text->setTextColor(UIColor::whiteColor());
    text->setTextAlignment(NSTextAlignmentCenter);
    text->setDelegate(delegate);
    panel->addSubview(image);
    panel->addSubview(text);
    imageOutlet = image;
    fieldOutlet = text;
    return panel;
}

UINibObjects profileCard(const std::shared_ptr<Object>&)
{
    auto cell = TRContactorDetailMainCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, 156));
    cell->contentView()->setFrame(CGRectMake(0, 0, 320, 156));
    cell->setBackgroundColor(UIColor::clearColor());
    auto content = cell->contentView();
    // The cell is the delegate of its own fields. The same object is passed under its delegate
    // type, so no separate delegate has to be kept alive.
    auto delegate = std::static_pointer_cast<UITextFieldDelegate>(cell);

    auto card = UIImageView::make(CGRectMake(10, 0, 300, 150));
    content->addSubview(card);
    auto portrait = RIImageView::make(CGRectMake(22, 12, 70, 70));
    portrait->setContentMode(UIViewContentModeScaleAspectFill);
    portrait->setClipsToBounds(true);
    content->addSubview(portrait);
    // Same frame as the portrait and added after it, so the button lies on top and receives the
    // tap that an image view would ignore.
    auto portraitButton = clearButton(CGRectMake(22, 12, 70, 70));
    portraitButton->addTarget(cell, &TRContactorDetailMainCell::onClickPortrait, UIControlEventTouchUpInside);
    content->addSubview(portraitButton);
    auto name = label(CGRectMake(104, 14, 120, 22), "", 18, brown());
    content->addSubview(name);
    auto gender = UIImageView::make(CGRectMake(230, 17, 16, 16));
    content->addSubview(gender);
    // Both badges write their image and field straight into the cell's outlets, which is why just
    // the panels are assigned at the end.
    auto identity = badge(CGRectMake(104, 42, 72, 22), cell->identityImageView, cell->identityUITextField, delegate);
    auto group = badge(CGRectMake(182, 42, 72, 22), cell->groupImageView, cell->groupUITextField, delegate);
    content->addSubview(identity);
    content->addSubview(group);
    content->addSubview(label(CGRectMake(104, 68, 34, 18), "生日", 12, UIColor::grayColor()));
    auto dob = label(CGRectMake(138, 68, 50, 18), "", 12, ink());
    content->addSubview(dob);
    auto constellationTitle = label(CGRectMake(192, 68, 34, 18), "星座", 12, UIColor::grayColor());
    auto constellation = label(CGRectMake(226, 68, 70, 18), "", 12, ink());
    content->addSubview(constellationTitle);
    content->addSubview(constellation);
    content->addSubview(dottedRule(CGRectMake(20, 98, 280, 1)));
    const char* titles[] = { "活动", "投票", "互助" };
    // Titles and actions are matched by index, so the two arrays must keep the same order and
    // length as the loop's three steps.
    void (TRContactorDetailMainCell::*actions[])() = { &TRContactorDetailMainCell::onClickActivity, &TRContactorDetailMainCell::onClickVoting,
        &TRContactorDetailMainCell::onClickHelp };
    for (int i = 0; i < 3; ++i) {
        // The buttons are 92 wide at a step of 94, giving x values of 20, 114 and 208. The last
        // one ends at 300, level with the dotted rule above.
        auto trend = titledButton(CGRectMake(20 + i * 94, 104, 92, 36), titles[i], brown());
        trend->addTarget(cell, actions[i], UIControlEventTouchUpInside);
        content->addSubview(trend);
    }
    cell->cardImageView = card;
    cell->portraitImageView = portrait;
    cell->genderImageView = gender;
    cell->nameLabel = name;
    cell->identityPanel = identity;
    cell->groupPanel = group;
    cell->dobLabel = dob;
    cell->constellationTitleLabel = constellationTitle;
    cell->constellationLabel = constellation;
    return { cell };
}

// The height of one text row in the detail card. The positions of the movable rows are computed
// from it as well.
constexpr CGFloat kRow = 38;

// One captioned row of the detail card; the views are returned so the layout hook can move them.
std::vector<std::shared_ptr<UIView>> row(const std::shared_ptr<UIView>& content, CGFloat y, const std::string& caption,
    const std::shared_ptr<UITextField>& text)
{
    auto title = label(CGRectMake(24, y, 46, kRow), caption, 14, brown());
    // The row decides the field's frame, so whatever frame the field was made with is overwritten.
    // The field ends at 278 and leaves room for an arrow at 284.
    text->setFrame(CGRectMake(72, y, 206, kRow));
    auto line = dottedRule(CGRectMake(20, y + kRow - 1, 280, 1));
    content->addSubview(title);
    content->addSubview(text);
    content->addSubview(line);
    // The order caption, field, rule is a contract: the placing step in detailCell tells these
    // views apart by their index modulo 3.
    return { title, text, line };
}

UINibObjects detailCell(bool editable)
{
    // Both pointers refer to one cell. The base pointer serves the common outlets, while the
    // editable one stays null in the read-only form and is needed for the actions and outlets that
    // only the editable class has.
    std::shared_ptr<TRContactorDetailCell> cell;
    std::shared_ptr<TRContactorEditableDetailCell> editableCell;
    if (editable) {
        editableCell = TRContactorEditableDetailCell::make();
        cell = editableCell;
    } else {
        cell = TRContactorDetailCell::make();
    }
    // The two heights differ by 34, which is just how far the education row advances y further
    // down (kRow - 4). They assume a 30-point tag area; the placing step below moves the inner
    // views and leaves the cell's own height alone.
    CGFloat base = editable ? 318 : 284;
    cell->setFrame(CGRectMake(0, 0, 320, base + 30));
    cell->contentView()->setFrame(cell->bounds());
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cell->contentView();
    auto background = UIImageView::make(CGRectMake(10, 0, 300, base + 24));
    background->setImage(TRScreenChrome::cardImage());
    background->setAutoresizingMask(kFlexibleSize);
    content->addSubview(background);
    auto delegate = std::static_pointer_cast<UITextFieldDelegate>(cell);
    // Fields start with an empty frame because row() gives them their place, and they report their
    // edits to the cell.
    auto makeField = [&](const std::string& placeholder) {
        auto made = field(CGRectZero, placeholder);
        made->setDelegate(delegate);
        return made;
    };
    // Centers a 12-point arrow in a 38-point row: (38 - 12) / 2 = 13. The arrows are collected in
    // the order of the calls, so the array holds industry, company, education and hobby when
    // editable, and just company otherwise.
    auto arrowAt = [&](CGFloat y) {
        auto arrow = UIImageView::make(CGRectMake(284, y + 13, 12, 12));
        content->addSubview(arrow);
        cell->arrowArray.push_back(arrow);
    };
    auto phone = makeField("");
    auto mail = makeField("");
    auto industry = makeField("");
    auto company = makeField("");
    auto title = makeField("");
    CGFloat y = 6;
    row(content, y, "手机", phone);
    // The call button spans 262 to 290 and overlaps the end of the phone field, so it is added
    // after the row to stay on top.
    auto call = clearButton(CGRectMake(262, y + 5, 28, 28));
    call->setImage(UIImage::imageNamed("icon_phone"), UIControlStateNormal);
    call->addTarget(cell, &TRContactorDetailCell::onClickCall, UIControlEventTouchUpInside);
    content->addSubview(call);
    y += kRow;
    row(content, y, "邮箱", mail);
    y += kRow;
    row(content, y, "行业", industry);
    // The industry opens a picker in the editable form, so a button covers the row and keeps taps
    // from reaching the field. In the read-only form the row gets neither button nor arrow.
    if (editable) {
        auto button = clearButton(CGRectMake(20, y, 280, kRow));
        button->addTarget(editableCell, &TRContactorEditableDetailCell::onClickIndustry, UIControlEventTouchUpInside);
        content->addSubview(button);
        arrowAt(y);
    }
    y += kRow;
    row(content, y, "企业", company);
    // The company row is tappable in both forms, so its button and arrow are made outside the
    // editable branch.
    auto companyButton = clearButton(CGRectMake(20, y, 280, kRow));
    companyButton->addTarget(cell, &TRContactorDetailCell::onClickCompany, UIControlEventTouchUpInside);
    content->addSubview(companyButton);
    arrowAt(y);
    y += kRow;
    row(content, y, "职务", title);
    y += kRow;
    // With the education row at 196, y becomes 230 and the tags start at 234, right at that row's
    // end. Without it y stays 196 and the tags start at 200, 4 points below the title row.
    if (editable) {
        auto education = makeField("");
        row(content, y, "教育", education);
        auto button = clearButton(CGRectMake(20, y, 280, kRow));
        button->addTarget(editableCell, &TRContactorEditableDetailCell::onClickEducation, UIControlEventTouchUpInside);
        content->addSubview(button);
        arrowAt(y);
        editableCell->educationTextField = education;
        y += kRow - 4;
    }
    // The hobby tags, then the rows that follow them.
    CGFloat tagsTop = y + 4;
    content->addSubview(label(CGRectMake(24, tagsTop, 46, 30), "爱好", 14, brown()));
    auto tags = collection(CGRectMake(72, tagsTop, 206, 30));
    // The tags are for display here. In the editable form the hobby button, added later over the
    // same area, takes the tap.
    tags->setUserInteractionEnabled(false);
    content->addSubview(tags);
    std::shared_ptr<UIButton> hobbyButton;
    if (editable) {
        hobbyButton = clearButton(CGRectMake(20, tagsTop, 280, 30));
        hobbyButton->addTarget(editableCell, &TRContactorEditableDetailCell::onClickHobby, UIControlEventTouchUpInside);
        content->addSubview(hobbyButton);
        // This arrow isn't made by arrowAt because the tag area is 30 points high, not 38: (30 -
        // 12) / 2 = 9.
        auto arrow = UIImageView::make(CGRectMake(284, tagsTop + 9, 12, 12));
        content->addSubview(arrow);
        cell->arrowArray.push_back(arrow);
    }
    auto changliao = makeField("");
    auto weibo = makeField("");
    // The views below the tags are created without a real position, because it depends on the
    // height of the tag area; the placing step sets it.
    auto hobbyRule = dottedRule(CGRectZero);
    content->addSubview(hobbyRule);
    auto lower = row(content, 0, "畅聊", changliao);
    auto weiboRow = row(content, 0, "微博", weibo);
    auto weiboButton = clearButton(CGRectZero);
    weiboButton->addTarget(cell, &TRContactorDetailCell::onClickWeibo, UIControlEventTouchUpInside);
    content->addSubview(weiboButton);
    // Joined into one list of six views, two rows of three, so the placing step can compute every
    // position from the index.
    lower.insert(lower.end(), weiboRow.begin(), weiboRow.end());

    std::weak_ptr<UICollectionView> weakTags = tags;
    std::weak_ptr<UIView> weakRule = hobbyRule;
    std::weak_ptr<UIButton> weakHobby = hobbyButton;
    std::weak_ptr<UIButton> weakWeibo = weiboButton;
    // The callback ends up stored in a constraint that the cell owns, so it refers to the cell and
    // its views weakly; strong references would keep the cell alive forever.
    std::vector<std::weak_ptr<UIView>> moved(lower.begin(), lower.end());
    std::weak_ptr<TRContactorDetailCell> weakCell = cell;
    // Lays out the tag area and everything beneath it for a given tag height. Each position is
    // computed from tagsTop, not from the previous frame, so repeated calls don't drift.
    auto place = [weakTags, weakRule, weakHobby, weakWeibo, moved, weakCell, tagsTop](CGFloat height) {
        auto tagView = weakTags.lock();
        if (!tagView)
            return;
        tagView->setFrame(CGRectMake(72, tagsTop, 206, height));
        // In the read-only form there is no hobby button, its weak pointer is empty, and this step
        // is skipped.
        if (auto hobby = weakHobby.lock())
            hobby->setFrame(CGRectMake(20, tagsTop, 280, height));
        // In the read-only card tagsTop is 200, so 30 points of tags put the next row at 234, and
        // 60 points put it at 264.
        CGFloat below = tagsTop + height + 4;
        if (auto line = weakRule.lock())
            line->setFrame(CGRectMake(20, below - 1, 280, 1));
        for (size_t i = 0; i < moved.size(); ++i) {
            auto view = moved[i].lock();
            if (!view)
                continue;
            CGRect frame = view->frame();
            // The integer division i / 3 picks the row and i % 3 == 2 marks its rule, which sits
            // on the row's last point. For i = 5 with below at 234 this gives 234 + 38 + 37 = 309.
            CGFloat top = below + CGFloat(i / 3) * kRow + (i % 3 == 2 ? kRow - 1 : 0);
            // Just the vertical position and the height are replaced; x and width stay as row()
            // set them.
            view->setFrame(CGRectMake(frame.origin.x, top, frame.size.width, i % 3 == 2 ? 1 : kRow));
        }
        if (auto button = weakWeibo.lock())
            button->setFrame(CGRectMake(20, below + kRow, 280, kRow));
    };
    place(30);
    // The callback finds the height through the cell's own outlet. That outlet is empty until this
    // assignment is done, which the second condition covers, and the weak cell pointer avoids a
    // cycle of cell, constraint and callback.
    cell->cvHeight = NSLayoutConstraint::make(30, [place, weakCell] {
        if (auto shown = weakCell.lock(); shown && shown->cvHeight)
            place(shown->cvHeight->constant());
    });
    if (editableCell)
        editableCell->btnHeight = NSLayoutConstraint::make(30);

    cell->pnTextField = phone;
    cell->emailTextField = mail;
    cell->industryTextField = industry;
    cell->companyTextField = company;
    cell->titleTextField = title;
    cell->changliaoTextField = changliao;
    cell->weiboTextField = weibo;
    cell->hobbyTagCollectionView = tags;
    cell->callButton = call;
    return { cell };
}

// ---- Pickers ----

std::shared_ptr<UIButton> submit(UIView& view, const std::string& title)
{
    CGRect bounds = view.bounds();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(20, bounds.size.height - 52, 280, 40));
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::colorWithRed(108 / 255.0, 67 / 255.0, 44 / 255.0, 1), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::boldSystemFontOfSize(16));
    view.addSubview(button);
    return button;
}

UINibObjects hobbyScreen(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRHobbyViewController>(owner);
    auto view = screenView();
    CGRect bounds = view->bounds();
    // These frames are the result of the layout callback below for a tag height of 30: the input
    // row at 72 + 30 + 6 = 108 and the library at 148. Change the two places together.
    auto tags = collection(CGRectMake(12, 72, 296, 30));
    view->addSubview(tags);
    auto input = field(CGRectMake(12, 108, 214, 32), "自定义爱好");
    auto add = titledButton(CGRectMake(234, 108, 74, 32), "添加", UIColor::colorWithRed(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    view->addSubview(input);
    view->addSubview(add);
    CGFloat libraryTop = 148;
    CGFloat libraryHeight = bounds.size.height - 60 - libraryTop;
    auto libraryBackground = UIImageView::make(CGRectMake(6, libraryTop, 308, libraryHeight));
    auto library = collection(CGRectMake(6, libraryTop, 308, libraryHeight));
    // The background and the library share one frame, and the background goes in first so that the
    // cells are drawn over it.
    view->addSubview(libraryBackground);
    view->addSubview(library);
    auto done = submit(*view, "完成");
    std::weak_ptr<UICollectionView> weakTags = tags;
    std::weak_ptr<UIView> weakInput = input, weakAdd = add, weakBackground = libraryBackground, weakLibrary = library;
    CGFloat bottom = bounds.size.height - 60;
    // The callback must exist before the constraint it reads, so it gets a shared slot that is
    // filled afterwards. The slot holds the constraint weakly, as the constraint in turn owns the
    // callback.
    auto holder = std::make_shared<std::weak_ptr<NSLayoutConstraint>>();
    auto hook = [=] {
        auto constraint = holder->lock();
        auto tagView = weakTags.lock();
        if (!constraint || !tagView)
            return;
        // The tag area is kept between 0 and 120 points, so many hobbies can't push the library
        // off the screen. A constant of 200 is laid out as 120, though constant() still returns
        // 200.
        CGFloat h = std::min<CGFloat>(std::max<CGFloat>(constraint->constant(), 0), 120);
        tagView->setFrame(CGRectMake(12, 72, 296, h));
        CGFloat y = 72 + h + 6;
        if (auto v = weakInput.lock())
            v->setFrame(CGRectMake(12, y, 214, 32));
        if (auto v = weakAdd.lock())
            v->setFrame(CGRectMake(234, y, 74, 32));
        // The library gives up the height that the tags take, while its foot stays at bottom. On a
        // 568-point screen with 120 points of tags, y is 198 and the library runs from 238 to 508.
        for (auto& weak : { weakBackground, weakLibrary })
            if (auto v = weak.lock())
                v->setFrame(CGRectMake(6, y + 40, 308, bottom - y - 40));
    };
    auto constraint = NSLayoutConstraint::make(30, hook);
    *holder = constraint;
    if (screen) {
        screen->selectedHobbyCollectionView = tags;
        screen->textField = input;
        screen->addButton = add;
        screen->hobbyLibraryBackgroundImageView = libraryBackground;
        screen->hobbyLibraryCollectionView = library;
        screen->submitButton = done;
        // The returned list holds the view alone, so the constraint is passed on through this
        // outlet and nowhere else.
        screen->selectedHobbyCollectionViewHeightConstraint = constraint;
        add->addTarget(screen, &TRHobbyViewController::onClickAdd, UIControlEventTouchUpInside);
        done->addTarget(screen, &TRHobbyViewController::onClickCommit, UIControlEventTouchUpInside);
    }
    return { view };
}

// One template serves the hobby and the industry cell; it needs a cell class with titleLabel,
// checkButton and verticalLine outlets. The inner views are placed from the given width, which
// must therefore match the item size used by the collection.
template <typename Cell>
UINibObjects libraryCell(std::shared_ptr<Cell> cell, CGFloat width)
{
    auto content = cell->contentView();
    // Title and check mark share the width: at 94 points the title spans 10 to 64, the mark 66 to
    // 84, and the rule sits at 93. Long names shrink instead of running under the mark.
    auto title = label(CGRectMake(10, 0, width - 40, 44), "", 13, ink());
    title->setAdjustsFontSizeToFitWidth(true);
    auto check = UIButton::buttonWithType(UIButtonTypeCustom);
    check->setFrame(CGRectMake(width - 28, 13, 18, 18));
    check->setImage(UIImage::imageNamed("button_checkbox"), UIControlStateNormal);
    // The checked picture is tied to the highlighted state, not the selected one, so code that
    // ticks a cell has to set highlighted. The button takes no touches, which leaves the tap to
    // the cell.
    check->setImage(UIImage::imageNamed("button_checkbox_selected"), UIControlStateHighlighted);
    check->setUserInteractionEnabled(false);
    auto line = dottedRule(CGRectMake(width - 1, 8, 1, 28));
    auto bottom = dottedRule(CGRectMake(0, 43, width, 1));
    for (auto& view : std::vector<std::shared_ptr<UIView>> { title, check, line, bottom })
        content->addSubview(view);
    cell->titleLabel = title;
    cell->checkButton = check;
    cell->verticalLine = line;
    return { cell };
}

UINibObjects industryScreen(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRContactorIndustryViewController>(owner);
    auto view = screenView();
    CGRect bounds = view->bounds();
    view->addSubview(label(CGRectMake(16, 72, 70, 30), "已选行业", 14, brown()));
    auto chosen = label(CGRectMake(86, 72, 222, 30), "", 14, ink());
    // The chosen industry is a single line of text, so unlike the hobby picker nothing here
    // changes height and the frames stay fixed.
    view->addSubview(chosen);
    auto input = field(CGRectMake(12, 108, 214, 32), "自定义行业");
    auto add = titledButton(CGRectMake(234, 108, 74, 32), "添加", UIColor::colorWithRed(162 / 255.0, 148 / 255.0, 139 / 255.0, 1));
    view->addSubview(input);
    view->addSubview(add);
    CGFloat top = 148;
    auto background = UIImageView::make(CGRectMake(6, top, 308, bounds.size.height - 60 - top));
    auto library = collection(CGRectMake(6, top, 308, bounds.size.height - 60 - top));
    view->addSubview(background);
    view->addSubview(library);
    auto done = submit(*view, "完成");
    if (screen) {
        screen->selectedIndustryLabel = chosen;
        screen->textField = input;
        screen->addButton = add;
        screen->industryLibraryBackgroundImageView = background;
        screen->industryLibraryCollectionView = library;
        screen->submitButton = done;
        add->addTarget(screen, &TRContactorIndustryViewController::onClickAdd, UIControlEventTouchUpInside);
        done->addTarget(screen, &TRContactorIndustryViewController::onClickCommit, UIControlEventTouchUpInside);
    }
    return { view };
}

UINibObjects educationScreen(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRContactsEducationViewController>(owner);
    auto view = screenView();
    auto card = UIImageView::make(CGRectMake(10, 76, 300, 138));
    view->addSubview(card);
    view->addSubview(label(CGRectMake(26, 84, 60, 40), "学历", 14, brown()));
    view->addSubview(label(CGRectMake(26, 126, 60, 40), "地区", 14, brown()));
    view->addSubview(label(CGRectMake(26, 168, 60, 40), "学校", 14, brown()));
    // Degree and area are picked, not typed, so they are buttons whose titles start empty; the
    // school is a real text field.
    auto degree = titledButton(CGRectMake(90, 84, 200, 40), "", ink());
    auto area = titledButton(CGRectMake(90, 126, 200, 40), "", ink());
    auto school = field(CGRectMake(90, 168, 200, 40), "学校名称");
    view->addSubview(degree);
    // The rows are 40 points high at a step of 42, and the rules at 124 and 166 lie in the 2-point
    // gaps between them.
    view->addSubview(dottedRule(CGRectMake(20, 124, 280, 1)));
    view->addSubview(area);
    view->addSubview(dottedRule(CGRectMake(20, 166, 280, 1)));
    view->addSubview(school);
    if (screen) {
        screen->cardImageView = card;
        screen->degreeButton = degree;
        screen->areaButton = area;
        screen->schoolTextField = school;
        degree->addTarget(screen, &TRContactsEducationViewController::onClickDegree, UIControlEventTouchUpInside);
        area->addTarget(screen, &TRContactsEducationViewController::onClickArea, UIControlEventTouchUpInside);
    }
    return { view };
}

UINibObjects companyScreen(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRContactCompanyViewController>(owner);
    auto view = screenView();
    auto card = UIImageView::make(CGRectMake(10, 76, 300, 320));
    view->addSubview(card);
    const char* captions[] = { "企业名称", "企业网址", "成立时间", "所属行业" };
    const char* placeholders[] = { "请输入企业名称", "请输入企业网址", "请选择成立时间", "请选择行业" };
    std::vector<std::shared_ptr<UITextField>> fields;
    for (int i = 0; i < 4; ++i) {
        // Rows start at 84, 124, 164 and 204, so the last one ends at 244, where the
        // introduction's caption begins. A fifth row would need that block and the card to move
        // down.
        CGFloat y = 84 + i * 40;
        view->addSubview(label(CGRectMake(24, y, 66, 40), captions[i], 14, brown()));
        auto text = field(CGRectMake(94, y, 190, 40), placeholders[i]);
        view->addSubview(text);
        view->addSubview(dottedRule(CGRectMake(20, y + 39, 280, 1)));
        fields.push_back(text);
    }
    // The arrow and the button belong to the fourth row, hence 3 * 40; the extra 14 centers the
    // 12-point arrow in 40 points.
    auto arrow = UIImageView::make(CGRectMake(286, 84 + 3 * 40 + 14, 12, 12));
    view->addSubview(arrow);
    // Covers the whole industry row, so a tap there goes to the button and the field under it
    // doesn't open the keyboard.
    auto industryButton = clearButton(CGRectMake(20, 84 + 3 * 40, 280, 40));
    view->addSubview(industryButton);
    view->addSubview(label(CGRectMake(24, 244, 66, 30), "企业简介", 14, brown()));
    auto intro = UITextView::make(CGRectMake(24, 274, 272, 112));
    intro->setBackgroundColor(UIColor::clearColor());
    intro->setFont(UIFont::systemFontOfSize(14));
    intro->setTextColor(ink());
    view->addSubview(intro);
    if (screen) {
        screen->cardImageView = card;
        screen->arrowImageView = arrow;
        // The indexes follow the order of the captions above, so reordering the captions means
        // changing these assignments too.
        screen->companyNameTF = fields[0];
        screen->companyURLTF = fields[1];
        screen->companyFoundationDateTF = fields[2];
        screen->companyIndustryTF = fields[3];
        screen->companyIntroTextView = intro;
        industryButton->addTarget(screen, &TRContactCompanyViewController::onClickIndustry, UIControlEventTouchUpInside);
    }
    return { view };
}

UINibObjects improveScreen(const std::shared_ptr<Object>& owner)
{
    auto screen = std::dynamic_pointer_cast<TRContactorImproveViewController>(owner);
    auto view = screenView();
    CGRect bounds = view->bounds();
    auto card = UIImageView::make(CGRectMake(10, 76, 300, 100));
    view->addSubview(card);
    auto portrait = RIImageView::make(CGRectMake(24, 88, 76, 76));
    portrait->setContentMode(UIViewContentModeScaleAspectFill);
    portrait->setClipsToBounds(true);
    view->addSubview(portrait);
    auto portraitButton = clearButton(CGRectMake(24, 88, 76, 76));
    view->addSubview(portraitButton);
    auto name = label(CGRectMake(114, 96, 120, 24), "", 18, brown());
    view->addSubview(name);
    auto gender = UIImageView::make(CGRectMake(240, 100, 12, 12));
    view->addSubview(gender);
    auto identity = clearButton(CGRectMake(114, 130, 80, 22));
    identity->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    identity->titleLabel()->setFont(UIFont::systemFontOfSize(13));
    view->addSubview(identity);

    auto rows = UIImageView::make(CGRectMake(10, 186, 300, 168));
    rows->setImage(TRScreenChrome::cardImage());
    view->addSubview(rows);
    const char* captions[] = { "生日", "教育", "爱好", "行业" };
    std::vector<std::shared_ptr<UITextField>> fields;
    std::vector<std::shared_ptr<UIButton>> buttons;
    std::vector<std::shared_ptr<UIImageView>> arrows;
    for (int i = 0; i < 4; ++i) {
        CGFloat y = 190 + i * 40;
        view->addSubview(label(CGRectMake(26, y, 50, 40), captions[i], 15, brown()));
        auto text = field(CGRectMake(80, y, 200, 40), i == 1 ? "选填" : "");
        view->addSubview(text);
        fields.push_back(text);
        // Rules separate the rows, so the last row has none.
        if (i < 3)
            view->addSubview(dottedRule(CGRectMake(20, y + 39, 280, 1)));
        // The birthday row has no arrow and no covering button, so taps there reach its field
        // directly. The arrows and buttons therefore start with the second row and their index is
        // one less than the field's.
        if (i > 0) {
            auto arrow = UIImageView::make(CGRectMake(284, y + 14, 12, 12));
            view->addSubview(arrow);
            arrows.push_back(arrow);
            auto button = clearButton(CGRectMake(20, y, 280, 40));
            view->addSubview(button);
            buttons.push_back(button);
        }
    }
    auto done = submit(*view, "完成");
    // Replaces the position that submit() chose. The button stays at 380, 26 points under the
    // rows' card, on views at least 440 points high; on lower ones it sits 60 points above the
    // foot.
    done->setFrame(CGRectMake(20, std::min<CGFloat>(bounds.size.height - 60, 380), 280, 40));
    if (screen) {
        screen->cardImageView = card;
        screen->portraitImageView = portrait;
        screen->genderImageView = gender;
        screen->nameLabel = name;
        screen->identityButton = identity;
        screen->dobTextField = fields[0];
        screen->eduTextField = fields[1];
        screen->hobbyTextField = fields[2];
        screen->industryTextField = fields[3];
        screen->arrowImages = arrows;
        screen->submitButton = done;
        portraitButton->addTarget(screen, &TRContactorImproveViewController::onClickPortrait, UIControlEventTouchUpInside);
        // buttons[0] lies over fields[1], the education row, because the birthday row added no
        // button.
        buttons[0]->addTarget(screen, &TRContactorImproveViewController::onClickEducation, UIControlEventTouchUpInside);
        buttons[1]->addTarget(screen, &TRContactorImproveViewController::onClickHobby, UIControlEventTouchUpInside);
        buttons[2]->addTarget(screen, &TRContactorImproveViewController::onClickIndustry, UIControlEventTouchUpInside);
        done->addTarget(screen, &TRContactorImproveViewController::onClickSubmit, UIControlEventTouchUpInside);
    }
    return { view };
}

// The card's top edge across the collection's width.
UINibObjects hobbyHeader(const std::shared_ptr<Object>&)
{
    auto header = TRHobbyCollectionHeaderView::make();
    // The background takes the size the header was made with and then follows it through its mask,
    // so no width is fixed here.
    auto background = UIImageView::make(header->bounds());
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    header->addSubview(background);
    header->bgImageView = background;
    return { header };
}

} // namespace

// Ties each nib name to its builder. Builders that already take the owner are registered directly,
// while the shared ones need a small lambda that fixes their extra argument and drops the owner.
// The names are lookup keys, so a change must be matched wherever a nib is loaded by name.
void registerTRContactProfileScreens()
{
    UINib::registerNib("TRContactorDetailViewController", profileScreen);
    UINib::registerNib("TRContactorHobbyTagCell", hobbyTagCell);
    UINib::registerNib("TRContactorDetailMainCell", profileCard);
    // One builder makes both detail cells; the flag picks the class, the additional rows and the
    // buttons.
    UINib::registerNib("TRContactorDetailCell", [](const std::shared_ptr<Object>&) { return detailCell(false); });
    UINib::registerNib("TRContactorEditableDetailCell", [](const std::shared_ptr<Object>&) { return detailCell(true); });
    UINib::registerNib("TRHobbyViewController", hobbyScreen);
    UINib::registerNib("TRHobbyCollectionHeaderView", hobbyHeader);
    UINib::registerNib("TRHobbyCollectionViewCell",
        [](const std::shared_ptr<Object>&) { return libraryCell(TRHobbyCollectionViewCell::make(), 94); });
    UINib::registerNib("TRContactorIndustryViewController", industryScreen);
    UINib::registerNib("TRContactorIndustryCell",
        [](const std::shared_ptr<Object>&) { return libraryCell(TRContactorIndustryCell::make(), 141); });
    UINib::registerNib("TRContactsEducationViewController", educationScreen);
    UINib::registerNib("TRContactCompanyViewController", companyScreen);
    UINib::registerNib("TRContactorImproveViewController", improveScreen);
}
