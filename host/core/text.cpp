/*
 * Text helpers: trimming, case folding, name normalisation, shortest number text that reads back
 * to the same value, path pieces, and reading a bounded text file. Failures throw HostError with
 * the path in the message.
 */
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/loader.h"

namespace texhost {

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    // Characters are cast to unsigned char first, because passing a negative char to isspace is
    // undefined. A string that is all space trims to empty.
    while (b < e && std::isspace((unsigned char)s[b]))
        b++;
    while (e > b && std::isspace((unsigned char)s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

std::string one_line(std::string s)
{
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string &s, const std::string &head)
{
    return s.compare(0, head.size(), head) == 0;
}

std::string normalized_name(const std::string &s)
{
    std::string out;
    bool gap = false;
    // Each run of non-alphanumerics becomes one underscore, and only between words. For example, "
    // Marble Veins-2 " becomes "marble_veins_2".
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            if (gap && !out.empty())
                out += '_';
            gap = false;
            out += (char)std::tolower(c);
        } else {
            gap = true;
        }
    }
    return out;
}

std::string float_text(float v)
{
    char buf[64];
    // Precision rises from 6 until the text reads back to v. Nine significant digits always
    // identify a float, and a NaN stops at the first try. For example, 0.1f prints as "0.1".
    for (int precision = 6; precision <= 9; precision++) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, (double)v);
        // A recipe reads its numbers as doubles: the text must round to the
        // same float that way too, not only through strtof.
        if (v != v || (std::strtof(buf, nullptr) == v && (float)std::strtod(buf, nullptr) == v))
            break;
    }
    return buf;
}

std::string double_text(double v)
{
    char buf[64];
    // Seventeen significant digits always identify a double, so the loop ends by then with the
    // shortest text that reads back to v.
    for (int precision = 15; precision <= 17; precision++) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (v != v || std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

// With no slash, npos + 1 wraps to 0 and the whole path is returned. "a/b.so" gives "b.so", and a
// trailing slash gives "".
std::string file_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "file" gives ".", "/x" gives "/", and "a/b/c" gives "a/b".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string library_stem(const std::string &path)
{
    std::string name = file_name(path);
    return ends_with(name, ".so") ? name.substr(0, name.size() - 3) : name;
}

std::string read_text_file(const std::string &path, const std::string &what, size_t max_bytes)
{
    auto fail = [&](const std::string &why) {
        return HostError("cannot read " + what + " \"" + path + "\": " + why);
    };
    // Not blocking on a FIFO that has no writer: the check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw fail(std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fail(S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file");
    }
    // The size is checked before allocating, so an oversized file is refused without being read.
    // The KiB figure in the message rounds down.
    if ((unsigned long long)st.st_size > max_bytes) {
        ::close(fd);
        throw fail("larger than " + std::to_string(max_bytes >> 10) + " KiB");
    }
    std::string text((size_t)st.st_size, '\0');
    size_t got = 0;
    // The loop retries reads interrupted by a signal. It stops when read returns nothing more, and
    // the text is cut to what arrived, so a file that shrank after fstat gives its shorter
    // content.
    while (got < text.size()) {
        ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    ::close(fd);
    text.resize(got);
    // A NUL byte anywhere marks the file as binary.
    if (text.find('\0') != std::string::npos)
        throw HostError("\"" + path + "\" is not a " + what + " (binary data)");
    return text;
}

} // namespace texhost
