// TRAvatarCollectionViewCell: a member's portrait as a tile of a collection view (the meeting
// screens' invitees). Register the nib "TRAvatarCollectionViewCell" under
// TRAvatarCollectionViewCell::kReuseIdentifier and set the portrait through `avatarImageView`
// (a remote image view: placeholder until the picture has loaded).
#pragma once

#include "Libraries/ImageCache/RIImageView.h"
#include "Platform/UIKit/UICollectionView.h"

class TRAvatarCollectionViewCell : public UICollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TRAvatarCollectionViewCellIdentifier";
    static constexpr const char* kNibName = "TRAvatarCollectionViewCell";
    static std::shared_ptr<TRAvatarCollectionViewCell> make(CGRect frame = CGRectZero);

    std::shared_ptr<RIImageView> avatarImageView() const { return _avatarImageView.lock(); }
    void setAvatarImageView(const std::shared_ptr<RIImageView>& view) { _avatarImageView = view; }

protected:
    TRAvatarCollectionViewCell() = default;

private:
    std::weak_ptr<RIImageView> _avatarImageView;
};
