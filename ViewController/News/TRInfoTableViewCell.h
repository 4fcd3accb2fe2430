// TRInfoTableViewCell: a news row ("TRInfoTableViewCellIdentifier", 90 points) of the news page and
// the news list: title, overview, date, thumbs-up and comment counts, and two tag buttons that mark
// an item matching the signed-in member's interests ("兴趣", red) or industry ("行业", blue).
// TRInfoTableViewHasImageCell adds the item's first picture; both screens register it, no row
// uses it. Main thread only.
#pragma once

#include "DataModel/Information.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Widgets/TRRIImageView.h"

class TRInfoTableViewCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRInfoTableViewCellIdentifier";
    static constexpr const char* kInterestTitle = "兴趣";
    static constexpr const char* kIndustryTitle = "行业";
    // A calendar year: the week-based year would date 2024-12-31 in 2025.
    static constexpr const char* kDateFormat = "yyyy-MM-dd";
    static std::shared_ptr<TRInfoTableViewCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

    void awakeFromNib() override;
    void layoutSubviews() override;
    void setupCell();
    virtual void updateCellContent();

    // The two marks of an item for the signed-in member (also used by the tests' table).
    struct Marks {
        bool interest { false };
        bool industry { false };
    };
    static Marks marksForInformation(const Information& information);

    const std::shared_ptr<Information>& information() const { return _information; }
    void setInformation(std::shared_ptr<Information> information) { _information = std::move(information); }

    std::shared_ptr<UILabel> titleLabel() const { return _titleLabel.lock(); }
    std::shared_ptr<UILabel> detailLabel() const { return _detailLabel.lock(); }
    std::shared_ptr<UILabel> dateLabel() const { return _dateLabel.lock(); }
    std::shared_ptr<UILabel> praiseLabel() const { return _praiseLabel.lock(); }
    std::shared_ptr<UILabel> commentLabel() const { return _commentLabel.lock(); }
    std::shared_ptr<UIImageView> praiseImageView() const { return _praiseImageView.lock(); }
    std::shared_ptr<UIImageView> commentImageView() const { return _commentImageView.lock(); }
    std::shared_ptr<UIButton> tagButtonFirst() const { return _tagButtonFirst.lock(); }
    std::shared_ptr<UIButton> tagButtonSecond() const { return _tagButtonSecond.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& v) { _titleLabel = v; }
    void setDetailLabel(const std::shared_ptr<UILabel>& v) { _detailLabel = v; }
    void setDateLabel(const std::shared_ptr<UILabel>& v) { _dateLabel = v; }
    void setPraiseLabel(const std::shared_ptr<UILabel>& v) { _praiseLabel = v; }
    void setCommentLabel(const std::shared_ptr<UILabel>& v) { _commentLabel = v; }
    void setPraiseImageView(const std::shared_ptr<UIImageView>& v) { _praiseImageView = v; }
    void setCommentImageView(const std::shared_ptr<UIImageView>& v) { _commentImageView = v; }
    void setTagButtonFirst(const std::shared_ptr<UIButton>& v) { _tagButtonFirst = v; }
    void setTagButtonSecond(const std::shared_ptr<UIButton>& v) { _tagButtonSecond = v; }

protected:
    TRInfoTableViewCell() = default;

private:
    std::shared_ptr<Information> _information;
    std::weak_ptr<UILabel> _titleLabel;
    std::weak_ptr<UILabel> _detailLabel;
    std::weak_ptr<UILabel> _dateLabel;
    std::weak_ptr<UILabel> _praiseLabel;
    std::weak_ptr<UILabel> _commentLabel;
    std::weak_ptr<UIImageView> _praiseImageView;
    std::weak_ptr<UIImageView> _commentImageView;
    std::weak_ptr<UIButton> _tagButtonFirst;
    std::weak_ptr<UIButton> _tagButtonSecond;
};

class TRInfoTableViewHasImageCell final : public TRInfoTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRInfoTableViewHasImageCellIdentifier";
    static std::shared_ptr<TRInfoTableViewHasImageCell> make(const std::string& reuseIdentifier = kReuseIdentifier);

    void awakeFromNib() override;
    void updateCellContent() override;

    std::shared_ptr<TRRIImageView> infoImageView() const { return _infoImageView.lock(); }
    void setInfoImageView(const std::shared_ptr<TRRIImageView>& v) { _infoImageView = v; }

private:
    TRInfoTableViewHasImageCell() = default;
    std::weak_ptr<TRRIImageView> _infoImageView;
};
