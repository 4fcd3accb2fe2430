/*
 * Joins section and row with a dash, without which (1, 11) and (11, 1) would both give 111.
 */
#include "Shell/NSIndexPath+StringForCollection.h"

std::string stringForCollection(const NSIndexPath& indexPath)
{
    return std::to_string(indexPath.section) + "-" + std::to_string(indexPath.row);
}
