// The cards of the vote list: TRVoteHasImageCell (nib "TRVoteHasImageCell", 300 points, with the
// vote's picture) and TRVoteNoImageCell (nib "TRVoteNoImageCell", 120 points): title, deadline
// text, participants, over a paper card. Main thread only.
#pragma once

#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITableViewCell.h"
#include "Widgets/TRRIImageView.h"

class Vote;
class TRVoteHasImageCell;

// Both sides stay loosely tied. The callback has an empty body, so an implementer overrides it
// only if it cares, and the cell passes itself as a plain pointer, which gives the receiver no
// ownership.
class TRVoteHasImageCellDelegate {
public:
    virtual ~TRVoteHasImageCellDelegate() = default;
    virtual void trVoteHasImageCellDidTriggerVote(TRVoteHasImageCell* cell) { (void)cell; }
};

class TRVoteHasImageCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRVoteHasImageCellIdentifier";
    static constexpr CGFloat kHeight = 300;
    static std::shared_ptr<TRVoteHasImageCell> make();

    std::shared_ptr<Vote> vote;
    // Held weakly, so a cell never keeps its delegate alive; lock it before each use and expect
    // null.
    std::weak_ptr<TRVoteHasImageCellDelegate> delegate;
    // The outlets from here down are weak too. A lock gives null when the outlet was not connected
    // or its view is gone, so code that fills the cell must check each one.
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> voteTitleLabel;
    std::weak_ptr<UILabel> voteTimeDescriptionLabel;
    std::weak_ptr<TRRIImageView> voteImageView;
    std::weak_ptr<UIImageView> voteButtonImageView;
    std::weak_ptr<UILabel> voteCountLabel;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();
    void didTapVote();

protected:
    // Protected so that outside code has to go through make(), which returns the cell already
    // under a shared_ptr.
    TRVoteHasImageCell() = default;
};

class TRVoteNoImageCell : public UITableViewCell {
public:
    // Differs from the picture card's identifier, so a table can keep the two kinds of card apart
    // when it reuses cells.
    static constexpr const char* kReuseIdentifier = "TRVoteNoImageCellIdentifier";
    static constexpr CGFloat kHeight = 120;
    static std::shared_ptr<TRVoteNoImageCell> make();

    std::shared_ptr<Vote> vote;
    std::weak_ptr<UIImageView> backgroundImageView;
    std::weak_ptr<UILabel> voteTitleLabel;
    std::weak_ptr<UILabel> voteTimeDesLabel;
    std::weak_ptr<UIImageView> voteButtonImageView;
    std::weak_ptr<UILabel> voteCountLabel;

    void awakeFromNib() override;
    void setupCell();
    void updateCellContent();

protected:
    TRVoteNoImageCell() = default;
};
