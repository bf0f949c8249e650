// Parameter files: a whole setting saved as "label = value" lines and read
// back to the same block, and the errors for files that cannot be used.
#include "host_test_util.h"
#include "output/atomic_file.h"
#include "core/loader.h"

using namespace texhost;
using namespace hosttest;

// Sets eight values on harvoske's defaults, writes the block with to_text and applies that text to
// a fresh default block; the two blocks must then hold the same slots.
TEST(ParamFile, TextRoundTripKeepsEveryBit)
{
    REQUIRE_PLUGIN("harvoske");
    auto p = Plugin::open(plugin_file("harvoske"));
    ParamBlock b = p->defaults();
    b.set("Noise Size", "0.3000000417232513"); // the float after 0.3f
    b.set("Detail Size", "0.123456789");
    b.set("Seed", "201");
    b.set("BumpMap", "0");
    b.set("Two-way filter", "1");
    b.set("OSA", "9");
    b.set("Map Max", "0.7");
    b.set("Map Min", "0.0001");
    std::string text = b.to_text();
    ParamBlock back = p->defaults();
    back.apply_text(text, "saved");
    // The saved text is printed on failure, so a mismatch shows which line was written wrong.
    EXPECT_EQ(back.slots(), b.slots()) << text;
    // If both blocks were still at their defaults, the check above would pass even if nothing had
    // been saved, so this shows the values really moved.
    EXPECT_NE(back.slots(), p->defaults().slots());
    EXPECT_NE(text.find("Noise Size = 0.30000004\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\" \""), std::string::npos) << "captions have no value to save";
}

TEST(ParamFile, DefaultsOfEveryPluginRoundTrip)
{
    // The fake gradient plug-in is always checked. A deliverable is checked only when its built
    // file exists, so the test also runs where the plug-ins have not been built.
    std::vector<std::string> files = {fake_file("gradient")};
    for (const std::string &d : deliverables())
        if (exists(plugin_file(d)))
            files.push_back(plugin_file(d));
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        auto p = Plugin::open(f);
        ParamBlock b = p->defaults();
        // Move every value off its default where the range allows.
        for (const Widget &w : p->widgets())
            if (w.has_value() && w.max > w.def)
                b.set_index(w.index, w.is_float() ? float_text(w.def + (w.max - w.def) / 3)
                                                  : std::to_string((int)w.def + 1));
        // A float widget with default 1 and maximum 4 is set to 2 (1 + 3/3), and an integer widget
        // with default 5 is set to 6. Applying to fresh defaults means a value the text left out
        // stays at its default and shows up as a difference.
        ParamBlock back = p->defaults();
        back.apply_text(b.to_text(), "saved");
        EXPECT_EQ(back.slots(), b.slots()) << b.to_text();
    }
}

TEST(ParamFile, FileRoundTripAndLayout)
{
    auto g = Plugin::open(fake_file("gradient"));
    ParamBlock b = g->defaults();
    b.set("Scale", "2.5");
    b.set("Levels 2", "0.1");
    TempDir tmp;
    // The text must match byte for byte: a header comment naming the plug-in, then one line per
    // valued widget in widget order. Values still at their defaults (Steps, Levels 1, BumpMap) are
    // written too.
    write_file_atomically(tmp.file("look.txt"), b.to_text());
    EXPECT_EQ(read_text(tmp.file("look.txt")), "# Gradient parameters: label = value\n"
                                               "Scale = 2.5\n"
                                               "Steps = 0\n"
                                               "Levels 1 = 0.25\n"
                                               "Levels 2 = 0.1\n"
                                               "BumpMap = 1\n");
    ParamBlock back = g->defaults();
    // Reads the file back from disk, not from the string, so load_file is covered as well as
    // apply_text.
    back.load_file(tmp.file("look.txt"));
    EXPECT_EQ(back.slots(), b.slots());
}

TEST(ParamFile, AcceptsCommentsBlankLinesAndSpacing)
{
    auto g = Plugin::open(fake_file("gradient"));
    ParamBlock b = g->defaults();
    // The text has CRLF line ends, blank and whitespace-only lines, no spaces around '=' or extra
    // ones, and lower-case labels. The commented "Steps = 5" must be ignored, so Steps stays 4,
    // and "off" must read as 0.
    b.apply_text("# a look\r\n\n   \nscale=3\r\n  steps   =   4  \n# Steps = 5\nbumpmap = off\n",
                 "look");
    // Indices are widget slots, not file lines: Scale is slot 0, Steps slot 1 and BumpMap slot 5.
    EXPECT_EQ(b.get_float(0), 3.0f);
    EXPECT_EQ(b.get_int(1), 4);
    EXPECT_EQ(b.get_int(5), 0);
}

TEST(ParamFile, MalformedFilesNameTheLine)
{
    auto g = Plugin::open(fake_file("gradient"));
    ParamBlock b = g->defaults();
    std::string e = error_of([&] { b.apply_text("Scale = 2\n\nScale 3\n", "look.txt"); });
    EXPECT_NE(e.find("look.txt:3: expected \"label = value\""), std::string::npos) << e;
    e = error_of([&] { b.apply_text("Scale = 2\nSclae = 3\n", "look.txt"); });
    // Besides rejecting the unknown label, the message must also contain the existing label
    // "Scale".
    EXPECT_NE(e.find("look.txt:2: unknown parameter \"Sclae\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"Scale\""), std::string::npos) << e;
    e = error_of([&] { b.apply_text("Scale = 11\n", "look.txt"); });
    // Scale's range is 0 to 10; 11 is refused, and the message gives both bounds.
    EXPECT_NE(e.find("look.txt:1: \"Scale\" = 11 is out of range: 0 to 10"), std::string::npos) << e;
    e = error_of([&] { b.apply_text(" = 2\n", "look.txt"); });
    EXPECT_NE(e.find("look.txt:1:"), std::string::npos) << e;
    EXPECT_NE(e.find("label is missing"), std::string::npos) << e;
    e = error_of([&] { b.apply_text("Steps = 2.5\n", "look.txt"); });
    // Steps is a whole-number widget, so 2.5 is rejected rather than cut down to 2.
    EXPECT_NE(e.find("whole number"), std::string::npos) << e;
    e = error_of([&] { b.apply_text("Scale =\n", "look.txt"); });
    EXPECT_NE(e.find("no value"), std::string::npos) << e;
    // A file that failed on line 2 has applied line 1 only.
    ParamBlock c = g->defaults();
    error_of([&] { c.apply_text("Scale = 2\nbogus\n", "x"); });
    EXPECT_EQ(c.get_float(0), 2.0f);
}

TEST(ParamFile, UnreadableAndUnwritableFiles)
{
    auto g = Plugin::open(fake_file("gradient"));
    ParamBlock b = g->defaults();
    TempDir tmp;
    std::string e = error_of([&] { b.load_file(tmp.file("missing.txt")); });
    EXPECT_NE(e.find("cannot read parameter file"), std::string::npos) << e;
    // The length 12 keeps the NUL, \1 and \2 bytes after the 9 characters of "Scale = 1". Built
    // from a plain C string, the text would stop at the NUL and look valid.
    write_text(tmp.file("binary.txt"), std::string("Scale = 1\0\1\2", 12));
    e = error_of([&] { b.load_file(tmp.file("binary.txt")); });
    EXPECT_NE(e.find("not a parameter file"), std::string::npos) << e;
    // Folders, devices and pipes are no parameter files, and never block or
    // run out of memory reading.
    e = error_of([&] { b.load_file(tmp.path()); });
    // tmp.path() is the temporary folder itself.
    EXPECT_NE(e.find("it is a folder"), std::string::npos) << e;
    e = error_of([&] { b.load_file("/dev/zero"); });
    // /dev/zero gives bytes without end, so it must be refused by its file type before anything is
    // read.
    EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
    // Opening a FIFO for reading blocks until a writer appears, so load_file has to refuse it
    // without opening it for a read, or this test would hang.
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    e = error_of([&] { b.load_file(tmp.file("fifo")); });
    EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
    // 2 << 20 is 2,097,152 bytes, forming one comment line. The content alone would be harmless,
    // so the error can only come from the size limit.
    write_text(tmp.file("huge.txt"), std::string(2 << 20, '#'));
    e = error_of([&] { b.load_file(tmp.file("huge.txt")); });
    EXPECT_NE(e.find("larger than"), std::string::npos) << e;
    write_text(tmp.file("plain"), "x");
    // "plain" is a regular file, so no path beneath it can be created, and the atomic write must
    // report that.
    e = error_of([&] { write_file_atomically(tmp.file("plain") + "/look.txt", b.to_text()); });
    EXPECT_NE(e.find("cannot write"), std::string::npos) << e;
}
