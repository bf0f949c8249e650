// The checked readers of recipe fields, shared by the files that read the
// recipe's sections; every error names the field.
#pragma once

#include "core/recipe.h"

#include <initializer_list>
#include <string>

namespace texhost {

namespace recipe_fields {
[[noreturn]] void bad(const std::string &field, const std::string &why);
std::string type_text(const Json &v);
void check_fields(const Json &obj, const std::string &field, std::initializer_list<const char *> known);
std::string sub(const std::string &field, const char *name);
double number_of(const Json &v, const std::string &field);
int whole_of(const Json &v, const std::string &field, int lo, int hi);
bool bool_of(const Json &v, const std::string &field);
std::string text_of(const Json &v, const std::string &field);
} // namespace recipe_fields

// The "seamless" and "animation" sections (core/recipe_motion.cpp); f is the
// section's name as written ("tile" in recipes from before it was "seamless").
void read_seamless(const Json &seamless, const std::string &f, Recipe &r);
void write_seamless(const Recipe &r, Json &doc);
void read_animation(const Json &animation, Recipe &r);
void write_animation(const Recipe &r, Json &doc);

} // namespace texhost
