/*
 * Fills one member tile from userDict. The fixed look is set once in awakeFromNib, while
 * updateCellContent copies the record into the views, so userDict has to be assigned before that
 * call.
 */
#include "ViewController/Setting/TRAssociationCollectionViewCell.h"

#include "Platform/Foundation/ClassRegistry.h"
#include "Platform/Graphics/UIColor.h"
#include "ViewController/Common/TRScreenChrome.h"
#include "ViewController/Setting/TRSettingMessageCells.h"

TARVO_REGISTER_CLASS(TRAssociationCollectionViewCell, UICollectionViewCell);

std::shared_ptr<TRAssociationCollectionViewCell> TRAssociationCollectionViewCell::make(CGRect frame)
{
    auto cell = std::shared_ptr<TRAssociationCollectionViewCell>(new TRAssociationCollectionViewCell());
    cell->initWithFrame(frame);
    return cell;
}

void TRAssociationCollectionViewCell::awakeFromNib()
{
    UICollectionViewCell::awakeFromNib();
    setBackgroundColor(UIColor::clearColor());
    // The views are held weakly, so each is locked and tested before use.
    if (auto background = avatarBackgroundImageView.lock())
        background->setImage(TRScreenChrome::cardImage());
}

void TRAssociationCollectionViewCell::updateCellContent()
{
    auto portrait = avatarImageView.lock();
    // The placeholder is set before the address, so it is in place for a record without a portrait
    // and while one is loading.
    if (portrait)
        portrait->setPlaceholderImage(TRScreenChrome::avatarPlaceholder());
    const Value& face = userDict["userFace"];
    if (portrait && face.isString())
        portrait->setImageURL(TRWellFormedURLText(face.stringValue()));
    // The text is checked first because a record may lack the field or hold another kind of value.
    if (auto name = userNameLabel.lock(); name && userDict["name"].isString())
        name->setText(userDict["name"].stringValue());
    if (auto title = userTitleLabel.lock(); title && userDict["identity"].isString())
        title->setText(userDict["identity"].stringValue());
}
