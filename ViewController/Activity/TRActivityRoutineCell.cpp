/*
 * Draws one schedule row and keeps the participation flag and the button's selected state in step.
 * A click tells the delegate first and flips the flag afterwards, so during the callback the cell
 * still reports its old state. The outlets used here are weak and are locked first; a missing one
 * is skipped.
 */
#include "ViewController/Activity/TRActivityRoutineCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"

TARVO_REGISTER_CLASS(TRActivityRoutineCell, UITableViewCell);

namespace {
const char* const kLongText = "21312jhfdskafjdkahfkjsadhfjlkhjadadfkjhkasfhjalshfaklsdfhjdksafhkasjfhsakljfhjaskdfhkaslfhk";
const char* const kShortText = "12321321";
} // namespace

std::shared_ptr<TRActivityRoutineCell> TRActivityRoutineCell::make()
{
    auto cell = std::shared_ptr<TRActivityRoutineCell>(new TRActivityRoutineCell());
    cell->initWithStyle(UITableViewCellStyleDefault, TRActivityRoutineCellIdentifier);
    return cell;
}

void TRActivityRoutineCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    recolour();
    // A cell from the nib starts as taking part, overriding the field's default of false.
    setIsParticipated(true);
}

void TRActivityRoutineCell::setIndex(long index)
{
    _index = index;
    recolour();
}

void TRActivityRoutineCell::recolour()
{
    auto background = backgroundImageView.lock();
    if (!background)
        return;
    // Testing against 0 rather than 1 also catches negative odd numbers, for which the remainder
    // is -1.
    if (_index % 2 != 0)
        background->setBackgroundColor(UIColor::colorWithRed(235 / 255.0, 232 / 255.0, 216 / 255.0, 1));
    else
        background->setBackgroundColor(UIColor::colorWithRed(246 / 255.0, 243 / 255.0, 234 / 255.0, 1));
}

void TRActivityRoutineCell::setIsParticipated(bool participated)
{
    _isParticipated = participated;
    if (auto button = participationButton.lock())
        button->setSelected(participated);
}

void TRActivityRoutineCell::onClickButton()
{
    auto listener = delegate.lock();
    // Without a delegate a click changes nothing, not even the button.
    if (!listener)
        return;
    if (_isParticipated) {
        listener->activityRoutineCellDidCancelParticipate(*this);
        nonparticipation();
    } else {
        listener->activityRoutineCellDidTriggerParticipate(*this);
        participation();
    }
}

void TRActivityRoutineCell::test()
{
    if (auto text = routineTextView.lock())
        text->setText(_index == 4 || _index == 7 ? kLongText : kShortText);
}
