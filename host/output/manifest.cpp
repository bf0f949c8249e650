/*
 * Keeps a JSON tile manifest shared by processes that write tiles of one build, recording each
 * tile's status, files and a SHA-256 per file. locked_update takes an exclusive flock on a ".lock"
 * file beside the manifest. It then reads the manifest if present, checking its format, version
 * and recipe, lets the caller change it, and writes it back atomically when needed.
 * tile_record_json and tile_record_from_json convert one entry of the "tiles" array in each
 * direction.
 */
#include "output/manifest.h"

#include "core/text.h"
#include "output/atomic_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace texhost {

// Returns the lowercase hex digest, or an empty string for a missing path, a non-regular file, or
// any read or OpenSSL failure.
std::string sha256_of_file(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    // The deleters run only on non-null pointers, so a failed open or allocation is just reported
    // as empty.
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!f || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return "";
    // Reads in 1 MiB chunks so that large images are hashed without loading them whole.
    std::vector<unsigned char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0)
        if (EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1)
            return "";
    if (std::ferror(f.get()))
        return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; i++) {
        // Each byte becomes two hex digits, high nibble first: 0x3a gives "3a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Json tile_record_json(const TileRecord &r)
{
    Json j;
    j["index"] = r.index;
    j["status"] = r.status;
    Json files = Json::array();
    for (size_t i = 0; i < r.files.size(); i++) {
        Json f;
        f["path"] = r.files[i];
        // An empty or missing hash is omitted from the entry rather than written as an empty
        // string.
        if (i < r.sha256.size() && !r.sha256[i].empty())
            f["sha256"] = r.sha256[i];
        files.push_back(f);
    }
    j["files"] = files;
    if (!r.error.empty())
        j["error"] = r.error;
    return j;
}

TileRecord tile_record_from_json(const Json &j)
{
    TileRecord r;
    try {
        r.index = j.at("index").get<int>();
        r.status = j.at("status").get<std::string>();
        for (const Json &f : j.at("files")) {
            r.files.push_back(f.at("path").get<std::string>());
            // A missing sha256 reads as empty, so sha256 stays as long as files and keeps their
            // indices aligned.
            r.sha256.push_back(f.value("sha256", std::string()));
        }
        r.error = j.value("error", std::string());
    } catch (const Json::exception &e) {
        throw HostError(std::string("a tile's entry is not one texhost writes: ") + e.what());
    }
    return r;
}

namespace {

// An exclusive flock on a file beside the manifest, held while it lives.
class ManifestLock {
public:
    explicit ManifestLock(const std::string &manifest)
    {
        const std::string path = manifest + ".lock";
        // The lock file is created if missing and is never removed. O_CLOEXEC keeps child
        // processes from inheriting the descriptor.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw HostError("cannot lock \"" + manifest + "\": " + std::strerror(errno));
        // Blocks until other holders release the lock; an interrupted wait is retried.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int e = errno;
                close(fd_);
                throw HostError("cannot lock \"" + manifest + "\": " + std::strerror(e));
            }
        }
    }
    ~ManifestLock() { close(fd_); } // closing releases the lock
    ManifestLock(const ManifestLock &) = delete;
    ManifestLock &operator=(const ManifestLock &) = delete;

private:
    int fd_ = -1;
};

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

Json Manifest::read() const
{
    const std::string text = read_text_file(path_, "tile manifest");
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception &) {
        throw HostError("\"" + path_ + "\" is not a tile manifest (not JSON)");
    }
    if (!j.is_object() || !j.contains("texhost_tiles") || !j.contains("tiles") || !j["tiles"].is_array())
        throw HostError("\"" + path_ + "\" is not a tile manifest");
    // Older and equal versions are accepted; only a newer one is refused.
    if (!j["texhost_tiles"].is_number_integer() || j["texhost_tiles"].get<int>() > manifest_version)
        throw HostError("\"" + path_ + "\" is a tile manifest of a newer texhost");
    return j;
}

void Manifest::locked_update(const Json &fresh, const std::function<bool(Json &)> &change)
{
    // The lock covers the whole read, change and write, so concurrent writers do not lose each
    // other's entries.
    ManifestLock lock(path_);
    Json doc = fresh;
    bool write = true;
    if (file_exists(path_)) {
        doc = read();
        // A manifest without a recipe reads as null and so differs from any given recipe.
        if (doc.value("recipe", Json()) != fresh["recipe"])
            throw HostError("\"" + path_ + "\" is the manifest of another build (its recipe "
                            "differs): remove it, or write these tiles elsewhere");
        // An existing manifest is rewritten only when change() reports a change; a new one is
        // always written.
        write = false;
    }
    // change() is called before the ||, so it always runs.
    write = change(doc) || write;
    if (write)
        write_file_atomically(path_, doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

} // namespace texhost
