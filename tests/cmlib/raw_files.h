// What the tests of the models that write and read raw waveform files share:
// a fresh folder per test, and the lines those files hold.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vostrane::test {

inline std::vector<std::string> lines_of(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// The eleven header lines, each with its newline.
inline std::string raw_header(const std::string& title, int points)
{
    return "Title: " + title +
           "\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\nSckt. naming: from bottom to top\n"
           "No. Variables: 2\nNo. Points: " + std::to_string(points) +
           "\nVariables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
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
