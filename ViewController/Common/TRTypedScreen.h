// TRTypedScreen: a screen that shows one kind of record chosen by a number set before its view
// loads (a news list's news type, for instance). Screens that open it by class name, without
// linking its family, set the number through this interface.
#pragma once

class TRTypedScreen {
public:
    virtual ~TRTypedScreen() = default;
    virtual void setScreenType(unsigned long type) = 0;
};
