// Small text helpers every room uses: trimming, one-line messages, names
// compared loosely, floats written exactly, and the parts of a path.
#pragma once

#include <string>

namespace texhost {

// The text without leading and trailing white space.
std::string trim(const std::string &s);
// Lower case (ASCII).
std::string lower(std::string s);
// Every line break a space: a message stays one line whatever it quotes.
std::string one_line(std::string s);
bool ends_with(const std::string &s, const std::string &tail);
bool starts_with(const std::string &s, const std::string &head);
// Lower case, every run of other characters than letters and digits one '_'.
std::string normalized_name(const std::string &s);
// A float as the shortest text that reads back to the same float, both
// through strtof and as a double rounded to float.
std::string float_text(float v);
// A double as the shortest text that reads back to the same double.
std::string double_text(double v);
// The last component of a path ("a/b/c.so" -> "c.so").
std::string file_name(const std::string &path);
// The folder of a path ("a/b/c.so" -> "a/b", "c.so" -> ".").
std::string folder_of(const std::string &path);
// A library's file name without folder and ".so" ("vamorela").
std::string library_stem(const std::string &path);

// The whole of a small text file (a parameter file, a preset, a recipe).
// Throws HostError "cannot read WHAT "PATH": reason" when it is missing, not
// a regular file (a folder, a device, a pipe that might never end), larger
// than `max_bytes`, or holds a NUL byte (binary data).
std::string read_text_file(const std::string &path, const std::string &what,
                           size_t max_bytes = 1 << 20);

} // namespace texhost
