// OpenEXR's output through a stdio FILE, shared by the writers of
// output/exr.cpp and output/channel_exr.cpp.
#pragma once

#include <ImfIO.h>
#include <IexBaseExc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace texhost {

// OpenEXR's output through a stdio FILE, remembering the system's error so
// that the report names it rather than the library's wrapping of it.
class FileStream : public Imf::OStream {
public:
    explicit FileStream(FILE *f) : Imf::OStream("image"), f_(f) {}
    void write(const char c[], int n) override
    {
        if (std::fwrite(c, 1, (size_t)n, f_) != (size_t)n)
            fail();
    }
    uint64_t tellp() override { return (uint64_t)ftello(f_); }
    void seekp(uint64_t pos) override
    {
        if (fseeko(f_, (off_t)pos, SEEK_SET) != 0)
            fail();
    }
    int error = 0;

private:
    void fail()
    {
        error = errno ? errno : EIO;
        throw Iex::IoExc(std::strerror(error));
    }
    FILE *f_;
};

} // namespace texhost

// OpenEXR reports with exceptions; the caller gets the system's reason when
// there is one, else the library's message.
#define EXR_CALL(state, ...)                                                                       \
    do {                                                                                           \
        try {                                                                                      \
            __VA_ARGS__;                                                                           \
        } catch (const std::exception &e) {                                                        \
            throw HostError((state)->stream.error ? std::strerror((state)->stream.error)           \
                                                  : e.what());                                     \
        }                                                                                          \
    } while (0)

