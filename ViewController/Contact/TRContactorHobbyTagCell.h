// TRContactorHobbyTagCell: one hobby as a rounded tag (nib "TRContactorHobbyTagCell"). The hobby
// picker shows the chosen hobbies with it and the profile's detail cell the member's hobbies; both
// measure tags with one off-screen cell made by init().
#pragma once

#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

#include <memory>
#include <string>

inline constexpr const char* TRContactorHobbyTagCellIdentifier = "TRContactorHobbyTagCellIdentifier";

class TRContactorHobbyTagCell : public UICollectionViewCell {
public:
    static std::shared_ptr<TRContactorHobbyTagCell> make();
    // The first object of the nib (a plain cell when the nib is not registered).
    static std::shared_ptr<TRContactorHobbyTagCell> init();

    std::weak_ptr<UIImageView> tagImageView;
    std::weak_ptr<UILabel> tagLabel;

    const std::string& hobby() const { return _hobby; }
    void setHobby(const std::string& hobby);
    // The label's width plus 13 by 20 points.
    CGSize cellSize() const;

protected:
    TRContactorHobbyTagCell() = default;

private:
    std::string _hobby;
};
