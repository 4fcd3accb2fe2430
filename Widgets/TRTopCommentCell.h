// TRTopCommentCell: a paper-card wrapper around a comment row from the nib "TRCommentCell". No
// screen shows it (pinned help comments use TRCommentCell rows); it is kept for completeness.
// Main thread only.
#pragma once

#include "Platform/UIKit/UITableViewCell.h"

class Comment;
class TRCommentCell;
class UIImageView;

class TRTopCommentCell : public UITableViewCell {
public:
    static std::shared_ptr<TRTopCommentCell> make(UITableViewCellStyle style, const std::string& reuseIdentifier);

    void setupCell();
    void updateCellContent() { }

    const std::shared_ptr<Comment>& comment() const { return _comment; }
    void setComment(std::shared_ptr<Comment> comment) { _comment = std::move(comment); }
    const std::shared_ptr<TRCommentCell>& commentCell() const { return _commentCell; }
    const std::shared_ptr<UIImageView>& cellBackgroundView() const { return _cellBackgroundView; }

protected:
    TRTopCommentCell() = default;
    void initWithStyle(UITableViewCellStyle style, const std::string& reuseIdentifier) override;

private:
    std::shared_ptr<Comment> _comment;
    std::shared_ptr<TRCommentCell> _commentCell;
    std::shared_ptr<UIImageView> _cellBackgroundView;
};
