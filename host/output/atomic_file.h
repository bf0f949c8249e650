// Files that appear under their name only once they are complete.
#pragma once

#include <cstdio>
#include <string>

namespace texhost {

// Fails early, before any rendering, when `path` cannot be created.
void check_writable(const std::string &path);

// A file written under a temporary name beside `path` ("PATH.tmp-XXXXXX")
// and renamed to `path` by commit(), so that `path` never holds a partial
// file; the temporary is removed when the file is dropped uncommitted. An
// existing `path` that is not a regular file (a device, a pipe) is written
// in place. Errors are HostError "cannot write \"PATH\": reason".
class AtomicFile {
public:
    explicit AtomicFile(const std::string &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    FILE *stream() const { return file_; }
    const std::string &path() const { return path_; }
    const std::string &temp_path() const { return temp_; }
    // Throws the HostError for this file with `reason`.
    [[noreturn]] void fail(const std::string &reason) const;
    // Flushes and closes the file, then gives it its name.
    void commit();

private:
    std::string path_, temp_;  // temp_ empty when writing in place
    FILE *file_ = nullptr;
    bool committed_ = false;
};

// Writes `text` to `path` atomically, as AtomicFile does.
void write_file_atomically(const std::string &path, const std::string &text);

} // namespace texhost
