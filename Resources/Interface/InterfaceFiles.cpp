/*
 * Runs the registration functions of the interface files, so that nibs and the storyboard can
 * later be found by name. The functions are declared here, collected in one table and called in
 * table order by registerInterfaceFiles, which does its work once per process. A new interface
 * file needs both a declaration and a table entry.
 */
#include "Resources/Interface/InterfaceFiles.h"

#include <vector>

// These have external linkage and no header, so each definition must keep this exact signature at
// global scope or the link fails.
void registerTRLoadMoreCommentCell();
void registerTRSplashView();
void registerMainStoryboard();
void registerTRInputAccessoryView();
void registerTRSelectView();
void registerTRCommentCell();
void registerTRCommentHeaderView();
void registerTRMeetingCommentTitleCell();
void registerTRLoadMoreCell();
void registerTRPopoverView();
void registerTRSettingScreens();
void registerTRActivityScreens();
void registerTRContactScreens();
void registerTRFunctionScreens();
void registerTRActivityAlbumScreens();
void registerTRMatchingScreens();
void registerTRNewsScreens();
void registerTRActivityPosterScreens();
void registerTRTrendScreens();
void registerTRActivityDetailScreens();

namespace {
// One entry per interface file, added with the screen that loads it.
using Registration = void (*)();
const std::vector<Registration>& registrations()
{
    static const std::vector<Registration> all {
        registerTRLoadMoreCommentCell,
        registerTRSplashView,
        registerMainStoryboard,
        registerTRInputAccessoryView,
        registerTRSelectView,
        registerTRCommentCell,
        registerTRCommentHeaderView,
        registerTRMeetingCommentTitleCell,
        registerTRLoadMoreCell,
        registerTRPopoverView,
        registerTRSettingScreens,
        registerTRActivityScreens,
        registerTRContactScreens,
        registerTRFunctionScreens,
        registerTRActivityAlbumScreens,
        registerTRMatchingScreens,
        registerTRNewsScreens,
        registerTRActivityPosterScreens,
        registerTRTrendScreens,
        registerTRActivityDetailScreens,
    };
    return all;
}
}

void registerInterfaceFiles()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the loop, so a call made from inside a registration returns at once instead of
    // starting the table again.
    registered = true;
    for (Registration registration : registrations())
        registration();
}
