// TRActivityRoutineCell: one item of an activity's schedule (nib "TRActivityRoutineCell"): its
// time (from the nib), its text and the button by which the member takes part. Rows alternate two
// paper shades by `index`. The row sizes itself to its text. Main thread only.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>

inline constexpr const char* TRActivityRoutineCellIdentifier = "TRActivityRoutineCellIdentifier";

class TRActivityRoutineCell;

class TRActivityRoutineCellDelegate {
public:
    virtual ~TRActivityRoutineCellDelegate() = default;
    virtual void activityRoutineCellDidTriggerParticipate(TRActivityRoutineCell& cell) = 0;
    virtual void activityRoutineCellDidCancelParticipate(TRActivityRoutineCell& cell) = 0;
};

class TRActivityRoutineCell : public UITableViewCell {
public:
    static std::shared_ptr<TRActivityRoutineCell> make();

    std::weak_ptr<TRActivityRoutineCellDelegate> delegate;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UIButton> participationButton;
    std::weak_ptr<UILabel> timeLabel;
    std::weak_ptr<UITextView> routineTextView;

    long index() const { return _index; }
    // Recolours the row: the lighter shade for even rows, the darker for odd ones.
    void setIndex(long index);
    bool isParticipated() const { return _isParticipated; }
    void setIsParticipated(bool participated);

    void awakeFromNib() override;
    void onClickButton();
    void participation() { setIsParticipated(true); }
    void nonparticipation() { setIsParticipated(false); }
    // Fills the text with the schedule's sample texts (rows 4 and 7 long).
    void test();

protected:
    TRActivityRoutineCell() = default;

private:
    void recolour();
    long _index { 0 };
    bool _isParticipated { false };
};
