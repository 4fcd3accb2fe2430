// The walk's sections, in the order a person goes: launch, sign-in, the tab bar, then each tab's
// screens, the messaging exchanges, settings and sign-out last. A screen family adds its section
// at its place in this one list.
#include "App/Walk/Walk.h"

void walkLaunch(Walk& walk);
void walkSignInSection(Walk& walk);
void walkTabBar(Walk& walk);
void walkActivities(Walk& walk);
void walkContacts(Walk& walk);
void walkContactSamples(Walk& walk);
void walkFunction(Walk& walk);
void walkMatching(Walk& walk);
void walkNews(Walk& walk);
void walkChangliao(Walk& walk);
void walkWidgets(Walk& walk);
void walkWidgetScreens(Walk& walk);
void walkSettings(Walk& walk);

const std::vector<WalkSection>& walkSections()
{
    static const std::vector<WalkSection> all {
        { "launch", walkLaunch },
        { "sign-in", walkSignInSection },
        { "tabs", walkTabBar },
        { "activities", walkActivities },
        { "contacts", walkContacts },
        { "contacts", walkContactSamples },
        { "function", walkFunction },
        { "matching", walkMatching },
        { "news", walkNews },
        { "changliao", walkChangliao },
        { "widgets", walkWidgets },
        { "widgets", walkWidgetScreens },
        { "settings", walkSettings },
    };
    return all;
}
