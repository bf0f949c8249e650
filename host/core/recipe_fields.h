// Reading recipe fields from JSON with one-line errors that name the field:
// shared by the parts of the recipe that live in files of their own.
#pragma once

#include "core/recipe.h"

#include <initializer_list>
#include <string>

namespace texhost::recipe_fields {

[[noreturn]] void bad(const std::string &field, const std::string &why);
std::string type_text(const Json &v);
// An object with only the fields `known`; anything else is named as unknown.
void check_fields(const Json &obj, const std::string &field, std::initializer_list<const char *> known);
// "field.name", or "name" at the top.
std::string sub(const std::string &field, const char *name);
double number_of(const Json &v, const std::string &field);
int whole_of(const Json &v, const std::string &field, int lo, int hi);
bool bool_of(const Json &v, const std::string &field);
std::string text_of(const Json &v, const std::string &field);

} // namespace texhost::recipe_fields
