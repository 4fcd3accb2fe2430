// What the store and screen fuzz targets set up alike: a home of the process's own under the
// temporary folder, the interface files and a signed-in member, nib objects that must exist, and
// records whose every field takes the input.
#pragma once

#include "DataModel/TRWorkingFolder.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UIKit/UINib.h"
#include "Resources/Interface/InterfaceFiles.h"
#include "Shell/TRUtility.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

// "<name>-<pid>" under the temporary folder.
inline std::filesystem::path temporaryHome(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// Points TARVO_HOME at the temporary home, made when missing.
inline void useTemporaryHome(const std::string& name)
{
    auto home = temporaryHome(name);
    std::filesystem::create_directories(home);
    ::setenv("TARVO_HOME", home.c_str(), 1);
}

// Once a process: the same home emptied first, with the user defaults and the working folder read
// anew from it.
inline void useEmptyTemporaryHomeOnce(const std::string& name)
{
    static bool done = [&] {
        std::filesystem::remove_all(temporaryHome(name));
        useTemporaryHome(name);
        NSUserDefaults::resetStandardUserDefaults();
        TRWorkingFolder::sharedWorkingFolder()->resetWorkingFolder();
        return true;
    }();
    (void)done;
}

// For targets that drive screens and cells: a home, the interface files and member u001 signed in.
inline void setUpScreens(const std::string& name)
{
    useTemporaryHome(name);
    registerInterfaceFiles();
    TRUtility::updateLoggedinUserID("u001", "张伟", "13800000001", "");
}

// The first object of the nib; a missing one ends the run.
template <typename T>
std::shared_ptr<T> fromNib(const char* name)
{
    auto object = UINib::firstObject<T>(UINib::loadNibNamed(name, nullptr));
    if (!object)
        std::abort();
    return object;
}

// A record (`record` and, by default, an empty one) whose every named field holds `value`, so that
// one input reaches each field's reader.
inline Value withEveryField(const Value& value, std::initializer_list<const char*> fields, Value record = Value::makeDictionary())
{
    for (const char* field : fields)
        record.set(field, value);
    return record;
}
