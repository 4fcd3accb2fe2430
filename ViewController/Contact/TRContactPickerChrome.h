// What the hobby and industry pickers share: their screen chrome, their library of entries with
// check marks, and the field for an entry of one's own.
#pragma once

#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"
#include "ViewController/Common/TRScreenChrome.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A library entry: its text, a check button (checked = highlighted) and a rule after each cell but
// the last of a row.
class TRContactPickerLibraryCell : public UICollectionViewCell {
public:
    std::weak_ptr<UILabel> titleLabel;
    std::weak_ptr<UIButton> checkButton;
    std::weak_ptr<UIView> verticalLine;

    void awakeFromNib() override;
    bool isChecked() const { return _isChecked; }
    void setIsChecked(bool checked);

protected:
    TRContactPickerLibraryCell() = default;
    const std::string& entry() const { return _entry; }
    void setEntry(const std::string& entry);
    void showRuleForItem(long item, long cellsPerRow);

private:
    std::string _entry;
    bool _isChecked { false };
};

namespace TRContactPickerChrome {
// The done button's background "button_tabbar_done" (caps 18, 12, 18, 12).
void styleSubmitButton(const std::shared_ptr<UIButton>& button);
// The input background (caps 7) with a 10 x 30 inset on the left, the add button's background
// (caps 15, 12, 15, 12) and the library's paper body (caps 4, 11, 4, 11).
void styleWidgets(const std::shared_ptr<UITextField>& field, const std::shared_ptr<UIButton>& add,
    const std::shared_ptr<UIImageView>& library);

// Background, bar with `title` and back button, the styles above, and the field's delegate.
template <typename Picker>
void setUpScreen(const std::shared_ptr<Picker>& picker, const std::string& title,
    const std::shared_ptr<UIButton>& submit, const std::shared_ptr<UITextField>& field,
    const std::shared_ptr<UIButton>& add, const std::shared_ptr<UIImageView>& library)
{
    TRScreenChrome::setupBackground(*picker);
    TRScreenChrome::setupNavigationBar(*picker, title);
    TRScreenChrome::setBackButton(picker, &Picker::back);
    styleSubmitButton(submit);
    styleWidgets(field, add, library);
    if (field)
        field->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(picker));
}

// The library's cells from the nib `nib`, in flush rows with 7-point side insets.
void setUpLibrary(const std::shared_ptr<UICollectionView>& library, const std::string& nib,
    const std::string& identifier, const std::shared_ptr<UICollectionViewDataSource>& source,
    const std::shared_ptr<UICollectionViewDelegate>& delegate);

// The field's text, unless empty (that would make an entry without a name); either way the field is
// emptied and gives up the keyboard.
std::optional<std::string> takeTypedEntry(const std::shared_ptr<UITextField>& field);

// `entry` appended to `entries` unless already there.
void addToLibrary(std::vector<std::string>& entries, const std::string& entry);
}
