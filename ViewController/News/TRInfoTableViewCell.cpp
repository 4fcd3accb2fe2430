/*
 * Fills a news row from an Information item and marks it when it matches the signed-in member.
 * Fixed styling is applied once on nib load by setupCell; the text, counts and tag buttons are
 * written by updateCellContent, which has to be called after setInformation for a new item to
 * show. The match itself is worked out in a static method that touches no views. A derived cell
 * runs the same steps and then loads the item's first picture.
 */
#include "ViewController/News/TRInfoTableViewCell.h"

#include "DataModel/TRDataCenter.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIImage.h"
#include "Shell/NSDate+ReadableString.h"
#include "Shell/TRUtility.h"

namespace {
std::shared_ptr<UIColor> grey(double level)
{
    return UIColor::colorWithRed(level / 255.0, level / 255.0, level / 255.0, 1);
}
std::string text(const Value& value)
{
    return value.isString() ? value.stringValue() : std::string();
}
}

std::shared_ptr<TRInfoTableViewCell> TRInfoTableViewCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRInfoTableViewCell>(new TRInfoTableViewCell);
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

void TRInfoTableViewCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    setupCell();
}

void TRInfoTableViewCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // Hit-testing skips views with interaction off, so a tap on the title or date goes to the view
    // behind it.
    if (auto label = titleLabel())
        label->setUserInteractionEnabled(false);
    if (auto label = dateLabel())
        label->setUserInteractionEnabled(false);
}

void TRInfoTableViewCell::setupCell()
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 232 / 255.0, 215 / 255.0, 1));
    // The caps keep the left 6 points and top 6 points unstretched, so the icon's edges hold their
    // shape. A missing image leaves the view as the nib made it.
    if (auto view = praiseImageView())
        if (auto image = UIImage::imageNamed("smallicon_thumbup"))
            view->setImage(image->stretchableImageWithLeftCapWidth(6, 6));
    if (auto view = commentImageView())
        if (auto image = UIImage::imageNamed("smallicon_comment"))
            view->setImage(image->stretchableImageWithLeftCapWidth(6, 6));
    if (auto label = titleLabel()) {
        label->setTextColor(grey(85));
        label->setNumberOfLines(2);
        // A minimum scale of 1.0 allows no shrinking, so the title keeps its font size even with
        // the width adjustment on.
        label->setMinimumScaleFactor(1.0);
        label->setAdjustsFontSizeToFitWidth(true);
    }
    for (auto& label : { detailLabel(), dateLabel(), praiseLabel(), commentLabel() })
        if (label)
            label->setTextColor(grey(136));
    // Hidden until updateCellContent knows which marks apply.
    if (auto button = tagButtonFirst())
        button->setHidden(true);
    if (auto button = tagButtonSecond())
        button->setHidden(true);
}

// Interest is set when at least one string is in both tag lists: item tags {a, b} and member tags
// {b, c} match on b. With no signed-in member found, both marks stay false.
TRInfoTableViewCell::Marks TRInfoTableViewCell::marksForInformation(const Information& information)
{
    Marks marks;
    auto user = TRDataCenter::mainCenter()->userWithIdentifier(TRUtility::loggedinUserID());
    if (!user)
        return marks;
    Value itemTags = information.interestTagsArray();
    Value userTags = user->interestTagsArray();
    if (itemTags.isArray() && userTags.isArray())
        for (auto& tag : *itemTags.array()) {
            if (!tag.isString())
                continue;
            for (auto& mine : *userTags.array())
                if (mine.isString() && mine.stringValue() == tag.stringValue())
                    marks.interest = true;
        }
    Value profession = information.professionTag();
    Value industry = user->enterpriseIndustry();
    // Both values must be strings before they are compared, so an item and a member that both lack
    // an industry do not count as a match.
    marks.industry = profession.isString() && industry.isString() && profession.stringValue() == industry.stringValue();
    return marks;
}

void TRInfoTableViewCell::updateCellContent()
{
    if (!_information)
        return;
    if (auto label = titleLabel())
        label->setText(text(_information->title()));
    if (auto label = detailLabel())
        label->setText(text(_information->overview()));
    if (auto label = dateLabel()) {
        auto date = _information->addTime().date();
        // An item without a date clears the label; otherwise a reused row would keep the date of
        // its previous item.
        label->setText(date ? readableStringWithFormat(*date, kDateFormat) : std::string());
    }
    // A missing count reads 0, as a nil number's intValue does.
    if (auto label = commentLabel())
        label->setText(stringWithFormat("%d", static_cast<int>(_information->commentCount().intValue())));
    if (auto label = praiseLabel())
        label->setText(stringWithFormat("%d", static_cast<int>(_information->appreciateCount().intValue())));

    Marks marks = marksForInformation(*_information);
    auto first = tagButtonFirst();
    auto second = tagButtonSecond();
    auto show = [](const std::shared_ptr<UIButton>& button, bool interest) {
        if (!button)
            return;
        button->setHidden(false);
        button->setBackgroundColor(interest ? UIColor::redColor() : UIColor::blueColor());
        button->setTitle(interest ? kInterestTitle : kIndustryTitle, UIControlStateNormal);
    };
    // A reused row may still show the previous item's tags, so both buttons are hidden before any
    // is shown.
    if (first)
        first->setHidden(true);
    if (second)
        second->setHidden(true);
    // Tags fill from the first button. Both marks give red then blue; industry alone puts blue on
    // the first button and leaves the second hidden.
    if (marks.interest) {
        show(first, true);
        if (marks.industry)
            show(second, false);
    } else if (marks.industry) {
        show(first, false);
    }
}

std::shared_ptr<TRInfoTableViewHasImageCell> TRInfoTableViewHasImageCell::make(const std::string& reuseIdentifier)
{
    auto cell = std::shared_ptr<TRInfoTableViewHasImageCell>(new TRInfoTableViewHasImageCell);
    cell->initWithStyle(UITableViewCellStyleDefault, reuseIdentifier);
    return cell;
}

// Shows a bundled picture until updateCellContent sets a URL.
void TRInfoTableViewHasImageCell::awakeFromNib()
{
    TRInfoTableViewCell::awakeFromNib();
    if (auto view = infoImageView())
        view->setImage(UIImage::imageNamed("photo1.jpg"));
}

// The base method returns early without an item, but that does not end this one, so the item is
// tested again before its pictures are read.
void TRInfoTableViewHasImageCell::updateCellContent()
{
    TRInfoTableViewCell::updateCellContent();
    if (!information())
        return;
    Value images = information()->imagesArray();
    if (images.isArray() && images.count() > 0)
        if (auto view = infoImageView())
            view->setImageURL(images[size_t(0)]["url"].stringValue());
}
