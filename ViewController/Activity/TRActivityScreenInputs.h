// TRActivityScreenInput: the input of the activity screens the detail card opens by class name
// (the service guide "TRActivityServiceInfoViewController" and the sponsors
// "TRActivitySponsorInfoViewController"), so the detail needs no link to their family. A screen
// that shows one activity implements it; the detail sets the activity before pushing.
#pragma once

#include <memory>

class Activity;

class TRActivityScreenInput {
public:
    virtual ~TRActivityScreenInput() = default;
    virtual void setActivity(std::shared_ptr<Activity> activity) = 0;
};
