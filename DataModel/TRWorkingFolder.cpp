/*
 * Works out, creates and caches the directories that belong to the signed-in user. The data model
 * and image paths hang below the root path, which in turn needs the user id, so asking for a leaf
 * path fills the caches above it. The caches share one lock that is not recursive: public methods
 * take it, while the "Locked" ones and `directory` expect it to be held already. A change of user
 * shows up in cached paths only after `resetWorkingFolder`.
 */
#include "DataModel/TRWorkingFolder.h"

#include "DataModel/TRLog.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Shell/TRUtility.h"

std::shared_ptr<TRWorkingFolder> TRWorkingFolder::sharedWorkingFolder()
{
    static std::shared_ptr<TRWorkingFolder> shared(new TRWorkingFolder());
    return shared;
}

// Encodes an id so that it stays one path component: "a/b%" becomes "a%2Fb%25", while "a.b" is
// unchanged.
std::string TRWorkingFolder::pathComponentForUserID(const std::string& userID)
{
    // "%" alone cannot come from encoding (a real "%" becomes "%25"), so "" cannot collide.
    if (userID.empty())
        return "%";
    // As whole components, "." and ".." would lead to Library itself and its parent. A literal id
    // "%2E" becomes "%252E", so the encoded names stay distinct.
    if (userID == ".")
        return "%2E";
    if (userID == "..")
        return "%2E%2E";
    std::string component;
    for (char c : userID) {
        if (c == '/')
            component += "%2F";
        else if (c == '%')
            component += "%25";
        else if (c == '\0')
            component += "%00";
        else
            component += c;
    }
    return component;
}

std::string TRWorkingFolder::loginUserIDLocked()
{
    // Empty means not read yet, so the id is asked for again until there is one.
    if (_loginUserID.empty())
        _loginUserID = TRUtility::loggedinUserID();
    return _loginUserID;
}

std::string TRWorkingFolder::loginUserID()
{
    std::lock_guard guard(_lock);
    return loginUserIDLocked();
}

// Failures are logged, not returned. `cache` must be one of the members guarded by `_lock`.
std::string TRWorkingFolder::directory(std::string& cache, const std::string& path, const char* failureFormat)
{
    if (!cache.empty())
        return cache;
    auto manager = NSFileManager::defaultManager();
    bool isDirectory = false;
    if (!manager->fileExistsAtPath(path, &isDirectory)) {
        auto created = manager->createDirectoryAtPath(path, true);
        if (!created)
            TRLogError(failureFormat, path, created.error().description());
    } else if (!isDirectory) {
        TRLogError("Working folder path is not a directory: %@", path);
    }
    cache = path;
    return cache;
}

std::string TRWorkingFolder::rootPathLocked()
{
    auto path = stringByAppendingPathComponent(
        stringByAppendingPathComponent(NSHomeDirectory(), "Library"), pathComponentForUserID(loginUserIDLocked()));
    return directory(_rootPath, path, "Failed to create root path: %@ with error: %@");
}

std::string TRWorkingFolder::rootPath()
{
    std::lock_guard guard(_lock);
    return rootPathLocked();
}

std::string TRWorkingFolder::dataModelPath()
{
    std::lock_guard guard(_lock);
    // Checked here as well as in `directory`, because the argument `rootPathLocked()` would
    // otherwise be evaluated first.
    if (!_dataModelPath.empty())
        return _dataModelPath;
    return directory(_dataModelPath, stringByAppendingPathComponent(rootPathLocked(), "DataModel"),
        "Failed to create data model path: %@ with error: %@");
}

std::string TRWorkingFolder::imagePath()
{
    std::lock_guard guard(_lock);
    if (!_imagePath.empty())
        return _imagePath;
    return directory(_imagePath, stringByAppendingPathComponent(rootPathLocked(), "Images"),
        "Failed to create iamge path: %@ with error: %@");
}

void TRWorkingFolder::resetWorkingFolder()
{
    {
        std::lock_guard guard(_lock);
        _loginUserID.clear();
        _rootPath.clear();
        _dataModelPath.clear();
        _imagePath.clear();
    }
    // Posted after the lock is released: observers run synchronously and may ask for a path, which
    // would deadlock on `_lock`.
    NSNotificationCenter::defaultCenter()->postNotificationName(TRWorkingFolderResetNotification);
}
