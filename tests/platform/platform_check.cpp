// The checks every platform runs on its own build of the plug-ins, loaded as
// a host loads them (dlopen, or LoadLibrary on Windows):
//
//   platform_check samples DIR EXPECTED_FILE
//       every pinned sample through plugin_tex_doit and plugin_tex_doit_r;
//       also plugin_getinfo on a record pre-filled with markers.
//   platform_check random DIR PLUGIN COUNT SEED OUT_FILE
//       COUNT random cases (random_cases.h) with their answers, written to
//       OUT_FILE; the cross checks compare the file of every platform with
//       the native one byte for byte.
//   platform_check exports DIR            (Windows only)
//       each DLL's export table holds exactly the host interface and the
//       extensions, functions in code and data in data, and its import table
//       names only the C runtime and kernel32.
//
// Exit status 0 when everything matched.
#include "gen_expected_samples.h"
#include "random_cases.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
const char *const library_suffix = ".dll";
#else
const char *const library_suffix = ".so";
#endif

struct Library {
    void *handle = nullptr;
    std::string error;

    explicit Library(const std::string &path)
    {
#ifdef _WIN32
        handle = (void *)LoadLibraryA(path.c_str());
        if (!handle)
            error = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
        // RTLD_NOW resolves every undefined symbol at load time, so a missing dependency fails
        // here with dlerror's text rather than at the first call. RTLD_LOCAL keeps the plug-in's
        // exports out of the global namespace, so plug-ins loaded one after another in the same
        // process never resolve against each other's symbols.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            error = dlerror();
#endif
    }
    // Both GetProcAddress and dlsym return null for a name the library does not export, and Plugin
    // relies on that to detect missing entries.
    void *symbol(const char *name) const
    {
#ifdef _WIN32
        return (void *)GetProcAddress((HMODULE)handle, name);
#else
        return dlsym(handle, name);
#endif
    }
};

// Joins without checking for a trailing slash: dir "out" and plugin "p" give "out/p.so", or
// "out/p.dll" on Windows.
std::string library_path(const std::string &dir, const std::string &plugin)
{
    return dir + "/" + plugin + library_suffix;
}

// The entries of a loaded plug-in, after checking what plugin_getinfo fills.
struct Plugin {
    Library lib;
    PluginInfo info{};
    TexDoitR doit_r = nullptr;
    std::string error;

    // After construction an empty error means the library loaded, the three entries exist, the
    // version matches and getinfo filled info with the exported addresses; every caller checks
    // error before using info or doit_r.
    explicit Plugin(const std::string &path) : lib(path)
    {
        if (!lib.handle) {
            error = lib.error;
            return;
        }
        auto version = (int (*)(void))lib.symbol("plugin_tex_getversion");
        auto getinfo = (void (*)(PluginInfo *))lib.symbol("plugin_getinfo");
        doit_r = (TexDoitR)lib.symbol("plugin_tex_doit_r");
        // The version function is only called once all three pointers are known to be non-null,
        // because || stops at the first missing one.
        if (!version || !getinfo || !doit_r || version() != PLUGIN_TEX_VERSION) {
            error = "missing entry points or wrong interface version";
            return;
        }
        // Filling info with 0x5a bytes first makes any field getinfo leaves alone recognisable:
        // seq_doit must still hold the marker afterwards, while every address it does fill must
        // equal the symbol the library exports under that name.
        std::memset(&info, 0x5a, sizeof info);
        const SeqDoit marker = info.seq_doit;
        getinfo(&info);
        if (info.seq_doit != marker)
            error = "plugin_getinfo wrote seq_doit";
        else if (info.result != (float *)lib.symbol("result") ||
                 info.varstr != (VarStruct *)lib.symbol("varstr") ||
                 info.name != (char *)lib.symbol("name") ||
                 info.cfra != (float *)lib.symbol("cfra") ||
                 info.snames != (char *)lib.symbol("stnames") ||
                 (void *)info.tex_doit != lib.symbol("plugin_tex_doit") ||
                 (void *)info.init != lib.symbol("plugin_init") ||
                 (void *)info.callback != lib.symbol("plugin_but_changed"))
            error = "plugin_getinfo's addresses are not the exported ones";
    }
};

// Returns 1 when the file is unreadable or has a malformed line; otherwise it returns 0 only if
// every deliverable has pinned samples, loads cleanly and gives the expected answer through both
// the host entry and the reentrant one.
int check_samples(const std::string &dir, const std::string &expected_file)
{
    std::ifstream in(expected_file);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", expected_file.c_str());
        return 1;
    }
    std::map<std::string, std::vector<std::pair<samples::Sample, samples::Answer>>> by_plugin;
    std::string line;
    // n counts blank and comment lines too, so the line number in the error message matches the
    // file.
    for (int n = 1; std::getline(in, line); n++) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string plugin;
        samples::Sample s;
        samples::Answer a;
        if (!samples::parse_line(line, plugin, s, a)) {
            std::fprintf(stderr, "%s: malformed line %d\n", expected_file.c_str(), n);
            return 1;
        }
        by_plugin[plugin].push_back({s, a});
    }
    int passed = 0, failed = 0;
    for (const std::string &name : samples::deliverables()) {
        Plugin p(library_path(dir, name));
        // operator[] yields an empty list for a deliverable the file never mentions, which is then
        // reported as having no pinned samples and counted as failed.
        const auto &lines = by_plugin[name];
        if (!p.error.empty() || lines.empty()) {
            std::printf("%s: %s\n", name.c_str(),
                        lines.empty() ? "no pinned samples" : p.error.c_str());
            failed++;
            continue;
        }
        int differing = 0;
        for (const auto &[s, expected] : lines) {
            // A sample whose parameter count differs from the plug-in's nvars cannot be rendered,
            // so it counts as differing without being printed.
            if ((int)s.cast.size() != p.info.nvars) {
                differing++;
                continue;
            }
            const samples::Answer host = samples::render(p.info, s);
            const samples::Answer own = samples::render_r(p.doit_r, s);
            if (!(host == expected) || !(own == expected)) {
                // Only the first three differing samples per plug-in are printed; the total still
                // appears in the summary line.
                if (++differing <= 3)
                    std::printf("%s: %s, stype %d differs: r0 %08x / %08x, expected %08x\n",
                                name.c_str(), s.label.c_str(), s.stype, (unsigned)host.r0,
                                (unsigned)own.r0, (unsigned)expected.r0);
            }
        }
        std::printf("%s: %zu pinned samples, %d differ\n", name.c_str(), lines.size(), differing);
        (differing == 0 ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// Writes exactly count answers of 36 bytes each, so the file can be compared byte for byte with
// one made on another platform from the same seed.
int write_random(const std::string &dir, const std::string &name, long count, uint32_t seed,
                 const std::string &out_file)
{
    Plugin p(library_path(dir, name));
    if (!p.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), p.error.c_str());
        return 1;
    }
    std::FILE *out = std::fopen(out_file.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", out_file.c_str());
        return 1;
    }
    random_cases::Generator gen(seed);
    random_cases::Case c;
    for (long i = 0; i < count; i++) {
        gen.next(p.info, c);
        // Zeroed so that result slots the reentrant call leaves untouched come out as zeros.
        float out8[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int32_t ret;
        // Even cases through the reentrant entry, odd ones through the host's.
        if (i % 2 == 0) {
            ret = p.doit_r(c.stype, c.cast, c.texvec, c.has_footprint ? c.dxt : nullptr,
                           c.has_footprint ? c.dyt : nullptr, out8);
        } else {
            ret = p.info.tex_doit(c.stype, c.cast, c.texvec, c.has_footprint ? c.dxt : nullptr,
                                  c.has_footprint ? c.dyt : nullptr);
            // The host entry leaves its answer in the plug-in's exported result array, so eight
            // floats are copied from there, including whatever slots 5 to 7 hold after the call.
            std::memcpy(out8, p.info.result, sizeof out8);
        }
        random_cases::write_answer(out, ret, out8);
    }
    // Buffered write errors may only surface when the file is closed, so fclose's result decides
    // the exit status.
    const bool ok = std::fclose(out) == 0;
    if (!ok)
        std::fprintf(stderr, "cannot write %s\n", out_file.c_str());
    return ok ? 0 : 1;
}

#ifdef _WIN32
// The export and import tables of a loaded DLL, read from its image.
struct ImageTables {
    std::set<std::string> code_exports, data_exports, imports;
    DWORD unnamed_exports = 0;
};

// Reads the headers of the image as the loader mapped it, so every relative virtual address
// becomes a pointer by adding the module base. The headers are read as 64-bit ones.
ImageTables read_tables(HMODULE module)
{
    const auto *base = (const unsigned char *)module;
    const auto *dos = (const IMAGE_DOS_HEADER *)base;
    const auto *nt = (const IMAGE_NT_HEADERS64 *)(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    // An address outside every section counts as not executable, so such an export lands in the
    // data set.
    auto executable = [&](DWORD rva) {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER &s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize)
                return (s.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
        }
        return false;
    };
    ImageTables t;
    const IMAGE_DATA_DIRECTORY &exp = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exp.Size) {
        const auto *dir = (const IMAGE_EXPORT_DIRECTORY *)(base + exp.VirtualAddress);
        const auto *names = (const DWORD *)(base + dir->AddressOfNames);
        const auto *ordinals = (const WORD *)(base + dir->AddressOfNameOrdinals);
        const auto *functions = (const DWORD *)(base + dir->AddressOfFunctions);
        // names and ordinals are parallel arrays; ordinals[i] indexes functions directly to give
        // the exported address for names[i].
        for (DWORD i = 0; i < dir->NumberOfNames; i++) {
            const std::string name = (const char *)(base + names[i]);
            (executable(functions[ordinals[i]]) ? t.code_exports : t.data_exports).insert(name);
        }
        // Entries reachable only by ordinal have no name; any such entry makes the DLL fail the
        // check.
        t.unnamed_exports = dir->NumberOfFunctions - dir->NumberOfNames;
    }
    const IMAGE_DATA_DIRECTORY &imp = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array ends with an entry whose Name is zero. Names are lowercased so that
    // "KERNEL32.dll" matches the allowed "kernel32.dll".
    if (imp.Size)
        for (const auto *d = (const IMAGE_IMPORT_DESCRIPTOR *)(base + imp.VirtualAddress); d->Name;
             d++) {
            std::string dll = (const char *)(base + d->Name);
            for (char &ch : dll)
                ch = (char)std::tolower((unsigned char)ch);
            t.imports.insert(dll);
        }
    const IMAGE_DATA_DIRECTORY &delay =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    // Delay-loaded DLLs are not listed one by one; the placeholder is never in the allowed set, so
    // any delay import fails the check.
    if (delay.Size)
        t.imports.insert("(delay-loaded imports)");
    return t;
}

// The set iterates in sorted order, so the output is stable; an empty set prints as "(none)".
std::string joined(const std::set<std::string> &names)
{
    std::string s;
    for (const std::string &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s.empty() ? "(none)" : s;
}

int check_exports(const std::string &dir)
{
// Each list macro applies NAME_STRING_ to every name, so each name becomes a string literal
// followed by a comma, which initialises the sets.
#define NAME_STRING_(n) #n,
    const std::set<std::string> functions = {
        PLUGIN_HOST_FUNCTION_NAMES(NAME_STRING_) PLUGIN_EXTENSION_NAMES(NAME_STRING_)};
    const std::set<std::string> all_data = {PLUGIN_HOST_DATA_NAMES(NAME_STRING_)};
#undef NAME_STRING_
    // The C runtime that every Windows has, and the system's own kernel32.
    const std::set<std::string> allowed_imports = {"msvcrt.dll", "kernel32.dll"};
    int passed = 0, failed = 0;
    for (const std::string &name : samples::deliverables()) {
        Plugin p(library_path(dir, name));
        if (!p.error.empty()) {
            std::printf("%s: %s\n", name.c_str(), p.error.c_str());
            failed++;
            continue;
        }
        std::set<std::string> data = all_data;
        // A plug-in without sub-types is not required to export stnames.
        if (p.info.stypes == 0)
            data.erase("stnames");
        const ImageTables t = read_tables((HMODULE)p.lib.handle);
        std::set<std::string> bad_imports;
        for (const std::string &dll : t.imports)
            if (!allowed_imports.count(dll))
                bad_imports.insert(dll);
        // Set equality demands the exact lists: one extra or one missing export fails as much as a
        // function exported from a data section.
        const bool ok = t.code_exports == functions && t.data_exports == data &&
                        t.unnamed_exports == 0 && bad_imports.empty();
        std::printf("%s.dll: exports code %s; data %s; imports %s\n", name.c_str(),
                    joined(t.code_exports).c_str(), joined(t.data_exports).c_str(),
                    joined(t.imports).c_str());
        if (!ok)
            std::printf("  expected code %s; data %s; imports only from %s\n",
                        joined(functions).c_str(), joined(data).c_str(),
                        joined(allowed_imports).c_str());
        (ok ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
#endif

int usage()
{
    std::fprintf(stderr, "usage: platform_check samples DIR EXPECTED_FILE\n"
                         "       platform_check random DIR PLUGIN COUNT SEED OUT_FILE\n"
#ifdef _WIN32
                         "       platform_check exports DIR\n"
#endif
    );
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // args leaves out the program name; the verb and the argument count together pick the mode,
    // and any other combination prints usage and exits with 2.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "samples")
        return check_samples(args[1], args[2]);
    if (args.size() == 6 && args[0] == "random")
        return write_random(args[1], args[2], std::stol(args[3]),
                            (uint32_t)std::stoul(args[4]), args[5]);
#ifdef _WIN32
    if (args.size() == 2 && args[0] == "exports")
        return check_exports(args[1]);
#endif
    return usage();
}
