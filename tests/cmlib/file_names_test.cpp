// SPDX-License-Identifier: BSD-3-Clause
// The names a netlist gives the scopes' and the file source's files, as the
// system opens them (folders with blanks and letters beyond ASCII, absolute
// and relative names, on Windows both slashes and a name in the ANSI code
// page), and the bytes of the file: LF line ends on every system, CRLF read
// back too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os.h"
#include "raw_files.h"
#include "test_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace vostrane;
using test::test_host;
namespace fs = std::filesystem;

// A path's UTF-8 bytes, as a netlist saved in UTF-8 holds it.
std::string utf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string bytes_of(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FileNames : public test::scratch_folder {
protected:
    test_host h;
};

struct name_case {
    std::string what;
    std::string fname;  // as the netlist gives it
    fs::path file;      // the file it names
    fs::path cwd;       // the working folder meanwhile; empty: unchanged
};

TEST_F(FileNames, EveryNameIsWrittenAndPlayedBackByteForByte)
{
    const fs::path folder = dir / fs::path(u8"Zoë Müller");
    fs::create_directories(folder);
    std::vector<name_case> cases = {
        {"absolute, UTF-8", utf8(folder / "out.raw"), folder / "out.raw", {}},
        {"relative to the working folder", "rel.raw", folder / "rel.raw", folder},
    };
#if defined(_WIN32)
    std::string forward = utf8(folder / "fwd.raw");
    for (char& ch : forward)
        if (ch == '\\') ch = '/';
    cases.push_back({"forward slashes", forward, folder / "fwd.raw", {}});
    // The same folder in the ANSI code page, where it can say "ë" and "ü".
    const std::wstring wide = (folder / "ansi.raw").wstring();
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n > 0 && !lossy && GetACP() != CP_UTF8) {
        std::string ansi(std::size_t(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), n, nullptr, nullptr);
        ansi.resize(std::size_t(n - 1));
        cases.push_back({"the ANSI code page", ansi, folder / "ansi.raw", {}});
    } else {
        std::printf("the ANSI code page (%u) can't name %s: not tried\n", GetACP(), utf8(folder).c_str());
    }
#endif
    const fs::path was = fs::current_path();
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.cwd.empty()) fs::current_path(c.cwd);
        auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", c.fname}});
        s->set_voltage("inp", 0.5);
        h.dc(*s);
        for (double t : {1e-9, 2e-9, 3e-9}) {
            s->set_voltage("inp", t * 1e9);
            h.time_point(*s, t);
        }
        EXPECT_TRUE(s->messages().empty()) << s->messages().front();
        const std::string want = test::raw_header(c.fname, "vscope_step", 3) + test::voltage_line(0, 0.0, 0.5) + "\n" +
                                 test::voltage_line(1, 1e-9, 1.0) + "\n" + test::voltage_line(2, 2e-9, 2.0) + "\n";
        EXPECT_EQ(bytes_of(c.file), want) << "LF line ends, the title as the netlist gave the name";

        // And a file source plays it back under the same name.
        auto v = h.add("vsource_file", {{"fname", c.fname}});
        h.dc(*v);
        h.time_point(*v, 1.5e-9);
        EXPECT_EQ(v->output("out"), 1.0);
        EXPECT_TRUE(v->messages().empty()) << v->messages().front();
        if (!c.cwd.empty()) fs::current_path(was);
    }
}

// A file with CRLF line ends (an editor's on Windows, ngspice's own output
// there) plays as the same file with LF.
TEST_F(FileNames, CrlfLineEndsPlayLikeLf)
{
    const std::string lf = test::raw_header("x", "vscope_step", 3) + test::voltage_line(0, 0.0, 0.25) + "\n" +
                           test::voltage_line(1, 1e-9, 0.5) + "\n\n" + test::voltage_line(2, 2e-9, -1.0) + "\n";
    std::string crlf;
    for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::vector<std::vector<double>> played;
    for (const auto& [name, text] : {std::pair{"lf.raw", lf}, std::pair{"crlf.raw", crlf}}) {
        const std::string f = file(name);
        std::ofstream(f, std::ios::binary) << text;
        auto v = h.add("vsource_file", {{"fname", f}});
        h.dc(*v);
        std::vector<double> out;
        for (double t : {0.5e-9, 1e-9, 1.5e-9, 2e-9, 3e-9}) {
            h.time_point(*v, t);
            out.push_back(v->output("out"));
        }
        EXPECT_TRUE(v->messages().empty()) << name << ": " << v->messages().front();
        played.push_back(out);
    }
    EXPECT_EQ(played[0], (std::vector<double>{0.25, 0.5, 0.5, -1.0, -1.0}));
    EXPECT_EQ(played[1], played[0]);
}

// Two opens of one file are one file, under every name it has.
TEST_F(FileNames, OneFileHasOneIdentity)
{
    const fs::path folder = dir / fs::path(u8"Zoë");
    fs::create_directories(folder);
    const std::string a = utf8(folder / "id.raw");
    std::ofstream(folder / "id.raw", std::ios::binary) << "x\n";
    std::ofstream(folder / "other.raw") << "x\n";
    os::file_info by_name, by_fd, other;
    ASSERT_TRUE(os::info(a.c_str(), by_name));
    const int fd = os::open(a.c_str(), os::open_mode::existing);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(os::info(fd, by_fd));
    os::close(fd);
    ASSERT_TRUE(os::info(utf8(folder / "other.raw").c_str(), other));
    EXPECT_EQ(by_name.id, by_fd.id);
    EXPECT_NE(by_name.id, other.id);
    EXPECT_EQ(by_name.what, os::kind::regular);
    EXPECT_EQ(by_name.size, 2);
    os::file_info missing;
    EXPECT_FALSE(os::info(utf8(folder / "none.raw").c_str(), missing));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(os::is_absolute(a.c_str()));
    EXPECT_FALSE(os::is_absolute("rel.raw"));
}

}  // namespace
