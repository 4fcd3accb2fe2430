/*
 * Builds errors by filling userInfo under the platform's keys and turns them into text;
 * description() takes its quoted part from localizedDescription(), so both share one fallback.
 */
#include "Platform/Foundation/Error.h"

#include <cstring>

Error Error::make(std::string domain, long code, std::string description)
{
    Value info;
    info.set(NSLocalizedDescriptionKey, std::move(description));
    return Error(std::move(domain), code, std::move(info));
}

Error Error::posix(int errnum, const std::string& path)
{
    Value info;
    info.set(NSLocalizedDescriptionKey, std::string(std::strerror(errnum)));
    // Without a path the key is left out, not stored empty.
    if (!path.empty())
        info.set(NSFilePathErrorKey, path);
    return Error(NSPOSIXErrorDomain, errnum, std::move(info));
}

std::string Error::localizedDescription() const
{
    // Without a string there, code 2 in domain X ends in "(X error 2.)".
    if (auto text = userInfo[NSLocalizedDescriptionKey].string())
        return *text;
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string Error::description() const
{
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription()
        + "\" UserInfo=" + userInfo.description();
}
