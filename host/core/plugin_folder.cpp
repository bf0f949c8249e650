// The plug-in folder: where it is, what is in it, and which file a name means.
#include "core/loader.h"

#include "core/hints.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace texhost {

namespace {

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


} // namespace

std::string default_plugin_dir()
{
    // A non-empty TEXHOST_PLUGIN_DIR wins. Otherwise the search starts from the folder of the
    // running executable, and the relative "plugins" is used when /proc/self/exe cannot be read.
    const char *env = std::getenv("TEXHOST_PLUGIN_DIR");
    if (env && *env)
        return env;
    char buf[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length n rather
    // than from buf alone.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "plugins";
#ifdef TEXHOST_PLUGINS_FROM_BIN
    // This is a build-time path joined onto the executable's folder; without it only the "plugins"
    // search applies.
    const char *installed = TEXHOST_PLUGINS_FROM_BIN;
#else
    const char *installed = "";
#endif
    return plugin_dir_near(folder_of(std::string(buf, (size_t)n)), installed);
}

std::string plugin_dir_near(const std::string &dir, const std::string &installed)
{
    std::string at = dir;
    // dir and then up to two folders above it (each one folder_of the one before) are checked for
    // a "plugins" subfolder. At "/" the path becomes empty, which ends the loop.
    for (int up = 0; up < 3 && !at.empty(); up++) {
        if (is_dir(at + "/plugins"))
            return at + "/plugins";
        at = at == "/" ? "" : folder_of(at);
    }
    // The installed path is joined onto the original dir, not the last folder climbed to.
    // lexically_normal collapses ".." without touching the filesystem.
    if (!installed.empty() && is_dir(dir + "/" + installed))
        return std::filesystem::path(dir + "/" + installed).lexically_normal().string();
    // Even when nothing exists, a path is returned so that later errors can name it.
    return dir + "/plugins";
}

std::vector<std::string> scan_plugins(const std::string &dir)
{
    std::vector<std::string> found;
    // A missing or unreadable folder gives an empty list. Sorting makes the order independent of
    // readdir's.
    DIR *d = opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The size check skips a file named just ".so". stat follows links, so a link to a regular
        // .so file counts.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0 && is_file(dir + "/" + n))
            found.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string resolve_plugin(const std::string &arg, const std::string &dir)
{
    if (arg.empty())
        throw HostError("no plug-in given");
    bool looks_like_file = arg.find('/') != std::string::npos ||
                           (arg.size() > 3 && arg.compare(arg.size() - 3, 3, ".so") == 0);
    if (looks_like_file) {
        // A path with '/' is returned even if it is missing, so loading reports the real error. A
        // bare "x.so" is tried first relative to the working folder, then inside dir.
        if (is_file(arg) || arg.find('/') != std::string::npos)
            return arg; // opening it reports what is wrong with it
        if (is_file(dir + "/" + arg))
            return dir + "/" + arg;
        throw HostError("no plug-in file \"" + arg + "\"");
    }
    // A bare name is tried as a file stem as written, lowercased, and as library_of_kind gives it;
    // an empty stem is skipped.
    for (const std::string &stem : {arg, lower(arg), library_of_kind(arg)})
        if (!stem.empty() && is_file(dir + "/" + stem + ".so"))
            return dir + "/" + stem + ".so";
    // As a last resort, every .so in the folder is opened and compared by the name it reports.
    std::vector<std::string> found = scan_plugins(dir);
    for (const std::string &f : found) {
        try {
            if (normalized_name(Plugin::open(f)->name()) == normalized_name(arg))
                return f;
        } catch (const HostError &) {
            // not a plug-in, so not the one asked for
        }
    }
    // A missing folder gets its own message pointing at the two ways to set it; otherwise the
    // error lists the stems found.
    if (!is_dir(dir))
        throw HostError("unknown plug-in \"" + arg + "\": the plug-in folder \"" + dir +
                        "\" does not exist (use --plugin-dir or TEXHOST_PLUGIN_DIR)");
    std::string list;
    for (const std::string &f : found) {
        list += (list.empty() ? "" : ", ") + library_stem(f);
    }
    throw HostError("unknown plug-in \"" + arg + "\"; in \"" + dir + "\": " +
                    (list.empty() ? "no plug-ins" : list) + " (kinds: " + kinds_text() + ")");
}


} // namespace texhost
