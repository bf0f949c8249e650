// The manifest of a tile build: one JSON file beside the tiles that says
// what they are (the recipe, the grid, where each pixel samples texture
// space) and, per tile, its files with their SHA-256 and its status. It is
// what a build resumes from, and what several processes building parts of
// one grid share: every change is made under a lock and written atomically.
#pragma once

#include "core/recipe.h"

#include <functional>
#include <string>
#include <vector>

namespace texhost {

constexpr int manifest_version = 1;

// The SHA-256 of a file's bytes, in lower-case hexadecimal; "" when the
// file cannot be read (it is missing, or a folder).
std::string sha256_of_file(const std::string &path);

struct TileRecord {
    int index = 0;
    std::string status = "pending";    // "pending", "done" or "failed"
    std::vector<std::string> files;    // relative to the manifest's folder
    std::vector<std::string> sha256;   // one per file, when done
    std::string error;                 // when failed
};

// A tile's entry as the manifest holds it, and back.
Json tile_record_json(const TileRecord &r);
TileRecord tile_record_from_json(const Json &j);

// The manifest file at `path`, changed only while a lock on PATH.lock is held.
class Manifest {
public:
    explicit Manifest(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }

    // Under the lock: reads the manifest, or starts it from `fresh` when there
    // is none; throws HostError when the one there is not a manifest, or was
    // written for a build whose "recipe" differs from fresh's. Then lets
    // `change` alter it, and writes it back when `change` returns true.
    template <class F> void update(const Json &fresh, F change) { locked_update(fresh, change); }

    // Reads it without the lock (a manifest is only ever replaced whole).
    Json read() const;

private:
    void locked_update(const Json &fresh, const std::function<bool(Json &)> &change);
    std::string path_;
};

} // namespace texhost
