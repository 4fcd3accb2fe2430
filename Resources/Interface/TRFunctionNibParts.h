// Parts the function tab's nibs (help posts, votes) build their views from, so that each builder
// only says what its screen holds: the screen-sized black view, the table below the bar, a cell
// sized to its row, labels and read-only texts, and constraints kept alive by their views.
// Main thread only, like every nib builder.
#pragma once

#include "Platform/Graphics/UIColor.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINib.h"
#include "Platform/UIKit/UITableView.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>

namespace TRFunctionNibParts {

inline constexpr unsigned kFlexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

// An opaque colour from 0-255 components.
std::shared_ptr<UIColor> rgb(int r, int g, int b);
// A clear label in the system font of that size.
std::shared_ptr<UILabel> label(CGRect frame, double size, std::shared_ptr<UIColor> color);
// A text view that only shows its text: not editable, not scrolling, clear.
std::shared_ptr<UITextView> readOnlyTextView(CGRect frame, std::shared_ptr<UIFont> font);
// The black view the size of the main screen, growing with it.
std::shared_ptr<UIView> screenView();
// A table from below the bar (64 points) down to `bottom` points above the view's foot, added to it.
std::shared_ptr<UITableView> screenTable(const std::shared_ptr<UIView>& view, CGFloat bottom = 0);
// Sizes the cell and its content view to a 320-point row of that height; answers the content view.
std::shared_ptr<UIView> cellContent(UITableViewCell& cell, CGFloat height);
// A constraint kept alive by the view it belongs to, as a loaded nib's view holds its own.
std::shared_ptr<NSLayoutConstraint> keptConstraint(const std::shared_ptr<UIView>& holder, const void* key, double constant);

}
