// Values given as text (command-line flags, query parameters) and names
// chosen from a list, checked. Every error is a HostError whose message
// starts with `what`, the flag or field the value was given for.
#pragma once

#include "core/loader.h"

#include <string>
#include <vector>

namespace texhost {

// A finite number, the whole text (no junk after it, no NUL inside).
double parse_number(const std::string &what, const std::string &text);
// A whole number from lo to hi.
int parse_count(const std::string &what, const std::string &text, int lo, int hi);
// "N" or "WxH", each side from 1 to max_side.
void parse_size(const std::string &what, const std::string &text, int max_side, int &width,
                int &height);
// "X,Y,Z".
void parse_center(const std::string &what, const std::string &text, double center[3]);
// "S" (the same for x, y and z) or "X,Y,Z".
void parse_triple(const std::string &what, const std::string &text, double out[3]);
// 1, true, on or 0, false, off.
bool parse_switch(const std::string &what, const std::string &text);

// A choice among named values: the entry whose name is `text`, or a
// HostError "WHAT: unknown KIND "TEXT"; valid: a, b, c".
template <class E> struct NamedValue {
    E value;
    const char *name;
};
template <class E, size_t N>
E parse_named(const NamedValue<E> (&table)[N], const std::string &text, const std::string &kind,
              const std::string &what)
{
    std::string valid;
    for (const NamedValue<E> &entry : table) {
        if (text == entry.name)
            return entry.value;
        valid += (valid.empty() ? "" : ", ") + std::string(entry.name);
    }
    throw HostError((what.empty() ? "" : what + ": ") + "unknown " + kind + " \"" + text +
                    "\"; valid: " + valid);
}
template <class E, size_t N> const char *name_of(const NamedValue<E> (&table)[N], E value)
{
    for (const NamedValue<E> &entry : table)
        if (entry.value == value)
            return entry.name;
    return "?";
}

} // namespace texhost
