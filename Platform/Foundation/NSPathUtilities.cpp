/*
 * Derives the app's home from the environment, creates its directories on demand and edits path
 * strings. The directory functions extend homeRoot and pass the result to ensureDirectory, while
 * tilde expansion uses homeRoot but creates nothing. The other string helpers rely on
 * standardized, so they need not handle doubled or trailing slashes themselves. No result is
 * cached between calls.
 */
#include "Platform/Foundation/NSPathUtilities.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Repeated slashes collapse and a trailing slash goes, except for the root itself.
std::string standardized(std::string_view path)
{
    // "//a///b/" becomes "/a/b", and "///" becomes "/". Components such as "." and ".." are kept
    // as they are.
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Unset and empty variables look the same to callers, which then move on to their next fallback.
std::string envOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string userHome()
{
    if (auto home = envOrEmpty("HOME"); !home.empty())
        return home;
    if (auto entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// mkdir -p, private to the user. Failures are left for the caller's own file operations to
// report, with their path.
void ensureDirectory(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0)
        return;
    // For "/a/b/c" the loop tries "/a" and "/a/b", and the call after it makes the last level.
    // Starting at 1 skips the leading slash, which would give an empty prefix. For a parent that
    // already exists mkdir merely fails.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

std::string homeRoot()
{
    if (auto root = envOrEmpty("TARVO_HOME"); !root.empty())
        return standardized(root);
    auto device = envOrEmpty("TARVO_DEVICE");
    if (device.empty())
        device = "Default";
    auto data = envOrEmpty("XDG_DATA_HOME");
    if (data.empty())
        data = userHome() + "/.local/share";
    // With XDG_DATA_HOME set to "/x" and no device named, this gives "/x/Tarvo/Default".
    return standardized(data + "/Tarvo/" + device);
}

// Index just past the last "." of the last component that can start an extension: not the
// component's first character (".profile" has none) and not after a trailing slash.
size_t extensionDot(const std::string& path)
{
    auto slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    // The second test also rejects a dot in an earlier component: in "a.b/c" the dot is at 1 and
    // the last component starts at 4. The third rejects a name that ends in a dot, such as
    // "file.".
    if (dot == std::string::npos || dot <= start || dot + 1 == path.size())
        return std::string::npos;
    // This is the position of the dot itself: pathExtension adds one to skip it, and
    // stringByDeletingPathExtension cuts just before it.
    return dot;
}

} // namespace

std::string NSHomeDirectory()
{
    auto root = homeRoot();
    ensureDirectory(root);
    return root;
}

std::string NSTemporaryDirectory()
{
    auto tmp = homeRoot() + "/tmp";
    ensureDirectory(tmp);
    return tmp + "/";
}

std::vector<std::string> NSSearchPathForDirectoriesInDomains(
    NSSearchPathDirectory directory, unsigned domainMask, bool expandTilde)
{
    // Tests a single bit, so a mask that combines the user domain with others still gives the user
    // path.
    if (!(domainMask & NSUserDomainMask))
        return {};
    std::string relative;
    switch (directory) {
    case NSLibraryDirectory:
        relative = "Library";
        break;
    case NSDocumentDirectory:
        relative = "Documents";
        break;
    case NSCachesDirectory:
        relative = "Library/Caches";
        break;
    default:
        return {};
    }
    auto full = homeRoot() + "/" + relative;
    ensureDirectory(full);
    // The directory has been created in either case. The "~" form leads back to the same path
    // through stringByExpandingTildeInPath.
    return { expandTilde ? full : "~/" + relative };
}

std::string stringByExpandingTildeInPath(std::string_view path)
{
    if (path == "~")
        return homeRoot();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/')
        return standardized(homeRoot() + std::string(path.substr(1)));
    // This includes forms such as "~name/x", which are not looked up, and paths that are not
    // standardized.
    return std::string(path);
}

std::string lastPathComponent(std::string_view path)
{
    auto clean = standardized(path);
    if (clean == "/")
        return clean;
    auto slash = clean.rfind('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component)
{
    if (path.empty())
        return standardized(component);
    if (component.empty())
        return standardized(path);
    // A leading slash in the component does not make it replace the path: "/a" and "/b" join as
    // "/a//b", which collapses to "/a/b".
    return standardized(std::string(path) + "/" + std::string(component));
}

std::string stringByDeletingLastPathComponent(std::string_view path)
{
    auto clean = standardized(path);
    if (clean == "/")
        return clean;
    auto slash = clean.rfind('/');
    if (slash == std::string::npos)
        return "";
    // The parent of "/a" is the root; the substr below would give an empty string for it.
    if (slash == 0)
        return "/";
    return clean.substr(0, slash);
}

std::string pathExtension(std::string_view path)
{
    auto clean = standardized(path);
    auto dot = extensionDot(clean);
    return dot == std::string::npos ? "" : clean.substr(dot + 1);
}

std::string stringByDeletingPathExtension(std::string_view path)
{
    auto clean = standardized(path);
    auto dot = extensionDot(clean);
    // Only the last extension goes: "a.tar.gz" becomes "a.tar".
    return dot == std::string::npos ? clean : clean.substr(0, dot);
}

std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension)
{
    auto clean = standardized(path);
    // Neither an empty path nor the root has a name to extend.
    if (clean.empty() || clean == "/")
        return clean;
    return clean + "." + std::string(extension);
}
