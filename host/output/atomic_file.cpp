/*
 * Makes files appear under their name only when complete. AtomicFile creates a uniquely named
 * temporary beside the target and exposes its stream, and commit flushes it, closes it and renames
 * it over the target. The destructor removes any temporary left uncommitted. An existing
 * non-regular target is written in place instead. check_writable probes a path before rendering,
 * and write_file_atomically does the whole cycle for one string.
 */
#include "output/atomic_file.h"

#include "core/loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace texhost {

namespace {

// The process's file creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t current_umask()
{
    // Reads the "Umask:" line of the process status file. If the file cannot be opened or has no
    // such line, 022 is assumed.
    FILE *f = std::fopen("/proc/self/status", "r");
    unsigned mask = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(f);
    }
    return (mode_t)mask;
}

} // namespace

AtomicFile::AtomicFile(const std::string &path) : path_(path)
{
    struct stat st;
    bool existed = stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        fail("it is a folder");
    if (existed && !S_ISREG(st.st_mode)) {
        // A device or pipe cannot be replaced by a rename, so it is opened directly. temp_ stays
        // empty, and commit then skips the rename.
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            fail(std::strerror(errno));
        return;
    }
    std::string pattern = path + ".tmp-XXXXXX";
    // mkstemp rewrites the trailing six X's in place, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        fail(std::strerror(errno));
    temp_ = name.data();
    // mkstemp makes the file private; give it the mode a new file (or the
    // file it replaces) would have.
    mode_t mode = existed ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (fchmod(fd, mode) != 0 || !(file_ = fdopen(fd, "wb"))) {
        // errno is saved first because close and unlink may change it.
        int e = errno;
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        fail(std::strerror(e));
    }
}

AtomicFile::~AtomicFile()
{
    if (file_)
        std::fclose(file_);
    // A committed temporary has already been renamed, so only an uncommitted one is unlinked.
    if (!committed_ && !temp_.empty())
        unlink(temp_.c_str());
}

void AtomicFile::fail(const std::string &reason) const
{
    throw HostError("cannot write \"" + path_ + "\": " + reason);
}

void AtomicFile::commit()
{
    if (committed_ || !file_)
        fail("internal: the file was already closed");
    int error = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_))
        error = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && !error)
        error = errno;
    file_ = nullptr;
    if (error)
        fail(std::strerror(error));
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (!temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(std::strerror(errno));
    committed_ = true;
}

void check_writable(const std::string &path)
{
    struct stat st;
    bool existed = stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        throw HostError("cannot write \"" + path + "\": it is a folder");
    // Append mode creates the file without truncating an existing one.
    FILE *f = std::fopen(path.c_str(), "ab");
    if (!f)
        throw HostError("cannot write \"" + path + "\": " + std::strerror(errno));
    std::fclose(f);
    // Removes only a file that this probe itself created.
    if (!existed)
        std::remove(path.c_str());
}

void write_file_atomically(const std::string &path, const std::string &text)
{
    AtomicFile f(path);
    if (std::fwrite(text.data(), 1, text.size(), f.stream()) != text.size())
        f.fail(std::strerror(errno ? errno : EIO));
    f.commit();
}

} // namespace texhost
