// The application's interface files. Each nib, and the storyboard "Main_iPhone", is a C++ builder
// in this folder that registers itself with the UI kit by name (UINib::registerNib,
// UIStoryboard::registerStoryboard) from a registration function listed in InterfaceFiles.cpp.
// The functions are called explicitly rather than from static initialisers, which the linker
// drops from a static library when nothing else in their file is referenced.
#pragma once

#include <string>
#include <vector>

// Registers every interface file; calling it again does nothing. The app and the screens' tests
// call it before the first controller loads its view. Main thread only.
void registerInterfaceFiles();

// The identifiers of the root tab bar's tabs in the storyboard "Main_iPhone", in order.
std::vector<std::string> mainStoryboardTabIdentifiers();

// The views of the storyboard's built scenes, registered as nibs that the scenes' controllers load.
inline constexpr const char* TRLoginSceneNibName = "Main_iPhone.TRLoginViewController";
inline constexpr const char* TRSettingSceneNibName = "Main_iPhone.TRSettingViewController";
inline constexpr const char* TRFunctionSceneNibName = "Main_iPhone.TRFunctionViewController";
