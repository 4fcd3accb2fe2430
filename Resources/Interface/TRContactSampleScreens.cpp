// The interface files of the contacts screens no road reaches: the field editor's card row and
// the sample hobby screen (chosen tags over the tag store, a field and a button to add one).
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIFont.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/UIKit/UICollectionViewLayout.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UIScreen.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Contact/TRCompanyViewController.h"
#include "ViewController/Contact/TRInfoEditViewController.h"

namespace {

// Builds two view trees in code and hands the builders to UINib under string names. Each builder
// creates its views with fixed frames, adds them to a parent from back to front, stores the ones
// needed later in outlets, and returns its top-level object. The cell builder fills outlets on the
// cell it has made, while the screen builder fills those of the owner passed in.
// registerTRContactScreens calls the registration function at the end.
std::shared_ptr<UILabel> label(CGRect frame, const std::string& text, CGFloat size, const std::shared_ptr<UIColor>& color)
{
    auto made = UILabel::make(frame);
    made->setText(text);
    made->setFont(UIFont::systemFontOfSize(size));
    made->setTextColor(color);
    made->setBackgroundColor(UIColor::clearColor());
    return made;
}

// Sets no background of its own, so the white title needs something darker behind it to be
// readable.
std::shared_ptr<UIButton> badgeButton(CGRect frame, const std::string& title)
{
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(frame);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    return button;
}

// The owner argument goes unnamed because every outlet lives on the cell itself.
UINibObjects infoEditCell(const std::shared_ptr<Object>&)
{
    auto cell = TRSettingInfoEditCell::make();
    cell->setFrame(CGRectMake(0, 0, 320, 100));
    cell->contentView()->setFrame(cell->bounds());
    cell->setBackgroundColor(UIColor::clearColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    auto content = cell->contentView();
    auto brown = TRScreenChrome::titleColor();
    // The .0 matters: 49 / 255 in integers would give 0 and turn the ink pure black.
    auto ink = UIColor::colorWithRed(49 / 255.0, 49 / 255.0, 49 / 255.0, 1);

    // Centred in the row: 10 + 300 + 10 = 320 across and 4 + 92 + 4 = 100 down. It is added first
    // so that everything else draws over it.
    auto card = UIImageView::make(CGRectMake(10, 4, 300, 92));
    content->addSubview(card);
    auto portrait = RIImageView::make(CGRectMake(22, 15, 70, 70));
    portrait->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
    portrait->setImage(TRScreenChrome::avatarPlaceholder());
    // Aspect fill lets a picture that isn't square spill out of the frame, so clipping has to go
    // with it. A 140 by 70 picture loses 35 points on each side.
    portrait->setContentMode(UIViewContentModeScaleAspectFill);
    portrait->setClipsToBounds(true);
    content->addSubview(portrait);
    auto name = label(CGRectMake(104, 10, 110, 28), "会员", 18, brown);
    content->addSubview(name);
    auto gender = UIImageView::make(CGRectMake(220, 17, 16, 16));
    content->addSubview(gender);
    // Both badges start hidden and untitled, so code that fills the cell must set a title and
    // unhide them. Their frames are fixed: hiding the first does not move the second left.
    auto identity = badgeButton(CGRectMake(104, 42, 40, 20), "");
    identity->setHidden(true);
    auto group = badgeButton(CGRectMake(160, 42, 40, 20), "");
    group->setHidden(true);
    content->addSubview(identity);
    content->addSubview(group);
    // The captions are not kept in outlets, since their text never changes here. Each value label
    // starts where its caption ends: 104 + 30 = 134 and 216 + 30 = 246.
    content->addSubview(label(CGRectMake(104, 66, 30, 18), "生日", 12, UIColor::grayColor()));
    auto dob = label(CGRectMake(134, 66, 80, 18), "", 12, ink);
    content->addSubview(dob);
    content->addSubview(label(CGRectMake(216, 66, 30, 18), "星座", 12, UIColor::grayColor()));
    auto constellation = label(CGRectMake(246, 66, 56, 18), "", 12, ink);
    content->addSubview(constellation);

    cell->cardImageView = card;
    cell->portraitImageView = portrait;
    cell->nameLabel = name;
    cell->genderImageView = gender;
    cell->identityButton = identity;
    cell->groupButton = group;
    cell->dobLabel = dob;
    cell->constellationLabel = constellation;
    return { cell };
}

// Only the root view gets a resizing mask here. The frames inside are worked out once from the
// screen's size at load time.
UINibObjects hobbySampleScreen(const std::shared_ptr<Object>& owner)
{
    CGRect bounds = UIScreen::mainScreen()->bounds();
    auto view = UIView::make(bounds);
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->setBackgroundColor(UIColor::whiteColor());
    CGFloat width = bounds.size.width;

    // On a 320-point screen the field runs from 15 to 225 and the button from 235 to 305, leaving
    // a gap of 10 and a right margin of 15.
    auto field = UITextField::make(CGRectMake(15, 80, width - 110, 32));
    field->setPlaceholder("新的标签");
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    field->setFont(UIFont::systemFontOfSize(15));
    view->addSubview(field);
    auto done = UIButton::buttonWithType(UIButtonTypeRoundedRect);
    done->setFrame(CGRectMake(width - 85, 80, 70, 32));
    done->setTitle("添加", UIControlStateNormal);
    view->addSubview(done);

    auto gray = UIColor::grayColor();
    view->addSubview(label(CGRectMake(15, 122, 200, 20), "已选标签", 13, gray));
    auto existing = UICollectionView::make(CGRectMake(10, 146, width - 20, 150), UICollectionViewFlowLayout::make());
    view->addSubview(existing);
    view->addSubview(label(CGRectMake(15, 306, 200, 20), "标签库", 13, gray));
    // Leaves 10 points below: on a 480-point screen the height is 140 and the store ends at 470.
    // The height is only positive on screens taller than 340. Each collection view gets its own
    // layout object, as a layout serves one collection view.
    auto store = UICollectionView::make(CGRectMake(10, 330, width - 20, bounds.size.height - 340), UICollectionViewFlowLayout::make());
    view->addSubview(store);

    // A null owner or one of another class makes the cast yield null. The view is still returned
    // then, but no outlet is filled.
    if (auto screen = std::dynamic_pointer_cast<TRContactorHobbyViewController>(owner)) {
        screen->inputtext = field;
        screen->donebutton = done;
        screen->CollectionViewExistTags = existing;
        screen->CollectionViewTagStore = store;
    }
    return { view };
}

} // namespace

void registerTRContactSampleScreens()
{
    UINib::registerNib("TRSettingInfoEditCell", infoEditCell);
    UINib::registerNib("TRContactorHobbyViewController", hobbySampleScreen);
}
