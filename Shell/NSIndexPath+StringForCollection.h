// NSIndexPath(StringForCollection): a table position as text, the key under which screens
// keep the cells they built and their row heights.
#pragma once

#include "Platform/UIKit/NSIndexPath.h"

#include <string>

// "<section>-<row>", e.g. "2-10".
std::string stringForCollection(const NSIndexPath& indexPath);
