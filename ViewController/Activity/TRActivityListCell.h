// TRActivityListCell: a row of the activity lists ("TRActivityListCellIdentifier"): the paper card
// with the activity's kind, title and the number of members who joined.
#pragma once

#include "DataModel/Activity.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"

class TRActivityListCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRActivityListCellIdentifier";
    static std::shared_ptr<TRActivityListCell> make(const std::string& reuseIdentifier);

    void awakeFromNib() override;
    void setupBackground();
    void updateCellContent();

    const std::shared_ptr<Activity>& activity() const { return _activity; }
    void setActivity(std::shared_ptr<Activity> activity) { _activity = std::move(activity); }

    std::shared_ptr<UIImageView> cellBackgroundView() const { return _cellBackgroundView.lock(); }
    void setCellBackgroundView(const std::shared_ptr<UIImageView>& v) { _cellBackgroundView = v; }
    std::shared_ptr<UILabel> typeLabel() const { return _typeLabel.lock(); }
    void setTypeLabel(const std::shared_ptr<UILabel>& v) { _typeLabel = v; }
    std::shared_ptr<UILabel> titleLabel() const { return _titleLabel.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& v) { _titleLabel = v; }
    std::shared_ptr<UILabel> numberLabel() const { return _numberLabel.lock(); }
    void setNumberLabel(const std::shared_ptr<UILabel>& v) { _numberLabel = v; }

protected:
    TRActivityListCell() = default;

private:
    std::shared_ptr<Activity> _activity;
    std::weak_ptr<UIImageView> _cellBackgroundView;
    std::weak_ptr<UILabel> _typeLabel;
    std::weak_ptr<UILabel> _titleLabel;
    std::weak_ptr<UILabel> _numberLabel;
};
