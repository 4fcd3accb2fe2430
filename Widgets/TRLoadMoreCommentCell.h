// TRLoadMoreCommentCell: the last row of a comment table while more comments can be fetched; the
// detail screen loads the next page when it is tapped. The cell only gives the look: a rounded,
// stretched background and no selection highlight. Made from the nib "TRLoadMoreCommentCell",
// which the detail screens register for "TRLoadMoreCommentCellIdentifier".
#pragma once

#include "Platform/UIKit/UITableViewCell.h"

class UIImageView;

class TRLoadMoreCommentCell final : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRLoadMoreCommentCellIdentifier";

    static std::shared_ptr<TRLoadMoreCommentCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    std::shared_ptr<UIImageView> backgroundImageView() const { return _backgroundImageView.lock(); }
    void setBackgroundImageView(const std::shared_ptr<UIImageView>& view) { _backgroundImageView = view; }

    void awakeFromNib() override;
    void setupCell();

private:
    TRLoadMoreCommentCell() = default;

    std::weak_ptr<UIImageView> _backgroundImageView;
};
