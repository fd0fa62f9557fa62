// SPDX-License-Identifier: BSD-3-Clause
// What the tests of the models that write and read raw waveform files share:
// a fresh folder per test, and the lines those files hold.
#pragma once

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "models/raw_file.h"

namespace vostrane::test {

// Files this process has open.
inline int open_files()
{
    int n = 0;
#if defined(_WIN32)
    // The C runtime's descriptors, which the library's files are.
    for (int fd = 0; fd < 2048; ++fd) n += _get_osfhandle(fd) != -1;
#else
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
#endif
    return n;
}

// The lines of a file as a reader sees it now, the scopes' gathered lines
// not yet in it.
inline std::vector<std::string> on_disk(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// The lines of a file once the run has ended: what the scopes gathered is
// written first, as at the end of an analysis.
inline std::vector<std::string> lines_of(const std::filesystem::path& p)
{
    raw_file::flush_all();
    std::ifstream f(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// The "No. Points" line of a file that holds `points` values lines: the
// count in a field of ten, padded with blanks.
inline std::string points_line(int points)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "No. Points: %-10d", points);
    return buf;
}

// The eleven header lines of a scope of `model`, each with its newline.
inline std::string raw_header(const std::string& title, const std::string& model, int points)
{
    return "Title: " + title + "\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\nCommand: ngspice vostrane.cm " +
           model + "\nNo. Variables: 2\n" + points_line(points) + "\nVariables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
}

// A values line without its newline.
inline std::string voltage_line(int index, double time, double v)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "\t%d\t%.15e\t%.15e", index, time, v);
    return buf;
}
inline std::string state_line(int index, double time, int state)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "\t%d\t%.15e\t%d", index, time, state);
    return buf;
}

#if !defined(_WIN32)
// The process's file-size limit, lowered for a test's lifetime.
class file_size_limit {
public:
    explicit file_size_limit(std::size_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit l = saved_;
        l.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
};

#endif

// A folder of the test's own, emptied before and removed after it: one per
// process, as the same test runs under every host at once.
class scratch_folder : public ::testing::Test {
protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("vostrane-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(getpid()));
    void SetUp() override
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace vostrane::test
