/*
 * Registers the portrait tile as a UICollectionViewCell and builds one in two steps, the protected
 * constructor first and initWithFrame second.
 */
#include "ViewController/Activity/TRAvatarCollectionViewCell.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(TRAvatarCollectionViewCell, UICollectionViewCell);

std::shared_ptr<TRAvatarCollectionViewCell> TRAvatarCollectionViewCell::make(CGRect frame)
{
    auto cell = std::shared_ptr<TRAvatarCollectionViewCell>(new TRAvatarCollectionViewCell());
    cell->initWithFrame(frame);
    return cell;
}
