// TRWorkingFolder: the signed-in user's folder tree under the app's Library folder: the
// store's "DataModel" directory and the "Images" directory for photos taken for upload.
// Paths are computed (and the directories created) on first use after each reset.
// Thread-safe: the cached paths are guarded by a lock, since background code reads
// `imagePath` while the main thread may reset the folder.
#pragma once

#include "Platform/Foundation/Object.h"

#include <memory>
#include <mutex>
#include <string>

inline constexpr const char* TRWorkingFolderResetNotification = "TRWorkingFolderResetNotification";

class TRWorkingFolder final : public Object {
public:
    static std::shared_ptr<TRWorkingFolder> sharedWorkingFolder();

    // The id the paths are made for: the signed-in user's, read again after a reset.
    std::string loginUserID();
    std::string rootPath();
    std::string dataModelPath();
    std::string imagePath();
    // Forgets the user and the paths, then posts "TRWorkingFolderResetNotification"
    // synchronously on the calling thread.
    void resetWorkingFolder();

    // A user id as one safe path component: ids that are already safe stay as they are;
    // "/", "%" and NUL are percent-encoded, and "", "." and ".." get encoded names.
    static std::string pathComponentForUserID(const std::string& userID);

private:
    TRWorkingFolder() = default;
    std::string loginUserIDLocked();
    std::string rootPathLocked();
    std::string directory(std::string& cache, const std::string& path, const char* failureFormat);

    std::mutex _lock;
    std::string _loginUserID;
    std::string _rootPath;
    std::string _dataModelPath;
    std::string _imagePath;
};
