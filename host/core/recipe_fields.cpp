// The checked readers of a recipe's fields: every error names the field.
#include "core/recipe_fields.h"

#include <cmath>

namespace texhost {

namespace recipe_fields {

// Every reader reports its errors through here. An empty field gives the reason on its own;
// otherwise the message is "field: reason".
[[noreturn]] void bad(const std::string &field, const std::string &why)
{
    throw HostError(field.empty() ? why : field + ": " + why);
}

std::string type_text(const Json &v)
{
    // Integers and floats both read as "a number". Anything that matches none of the tests is
    // described as "null".
    return v.is_number() ? "a number" : v.is_string() ? "a text" : v.is_boolean() ? "true or false"
         : v.is_array() ? "a list" : v.is_object() ? "an object" : "null";
}

// An object with only the fields `known`; anything else is a mistake worth naming.
void check_fields(const Json &obj, const std::string &field, std::initializer_list<const char *> known)
{
    if (!obj.is_object())
        bad(field, "needs an object, not " + type_text(obj));
    // Keys are checked in document order and bad throws, so only the first unknown key is named.
    // Nested names are joined with a dot, as in "view.zoom: unknown field".
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const char *k : known)
            ok = ok || it.key() == k;
        if (!ok)
            bad(field + (field.empty() ? "" : ".") + it.key(), "unknown field");
    }
}

std::string sub(const std::string &field, const char *name)
{
    return field.empty() ? name : field + "." + name;
}

double number_of(const Json &v, const std::string &field)
{
    if (!v.is_number())
        bad(field, "needs a number, not " + type_text(v));
    double d = v.get<double>();
    if (!std::isfinite(d))
        bad(field, "needs a finite number");
    return d;
}

int whole_of(const Json &v, const std::string &field, int lo, int hi)
{
    double d = number_of(v, field);
    // The range check comes before the cast, so the cast stays within int. For example, 2.0 passes
    // as 2, and 2.5 fails. Both bounds are inclusive, and the message shows the value as written,
    // e.g. "needs a whole number from 1 to 1073741824, not 0".
    if (d != std::floor(d) || d < lo || d > hi)
        bad(field, "needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                       ", not " + v.dump());
    return (int)d;
}

bool bool_of(const Json &v, const std::string &field)
{
    if (!v.is_boolean())
        bad(field, "is true or false, not " + type_text(v));
    return v.get<bool>();
}

std::string text_of(const Json &v, const std::string &field)
{
    if (!v.is_string())
        bad(field, "needs a text, not " + type_text(v));
    return v.get<std::string>();
}

} // namespace recipe_fields

} // namespace texhost
