// SPDX-License-Identifier: BSD-3-Clause
// vsource_file on the test host, called as ngspice calls it: the first call
// in the operating point, then analog calls at each time point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_files.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::test_host;
namespace fs = std::filesystem;

constexpr double untouched = -7.25;  // an output value no call of these tests drives

// The header a scope of 8 points writes for the file `title`.
std::string header(const std::string& title) { return test::raw_header(title, "vscope_step", 8); }

std::string voltage_line(int index, double time, double v) { return test::voltage_line(index, time, v) + "\n"; }

struct point {
    double t, v;
};

class SourceFile : public test::scratch_folder {
protected:

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string f = (dir / name).string();
        std::ofstream(f, std::ios::binary) << text;
        return f;
    }
    // A file as a voltage scope writes it.
    std::string scope_file(const std::string& name, const std::vector<point>& points)
    {
        const std::string f = (dir / name).string();
        std::string text = header(f);
        for (std::size_t k = 0; k < points.size(); ++k) text += voltage_line(int(k), points[k].t, points[k].v);
        return write(name, text);
    }

    std::unique_ptr<test::instance> source(const std::string& f)
    {
        auto s = h.add("vsource_file", {{"fname", f}});
        s->port_data("out").output.rvalue = untouched;
        return s;
    }
    // One analog call at time t, and what it drove.
    double at(test::instance& s, double t, bool first_iteration = true)
    {
        s.port_data("out").output.rvalue = untouched;
        h.call(s, {.analysis = host::analysis_tran, .time = t, .first_iteration = first_iteration});
        return s.output("out");
    }

    test_host h;
};

TEST_F(SourceFile, StepsThroughAScopeFileAtItsBreakpoints)
{
    const std::string f = scope_file("steps.raw", {{0.0, 0.1}, {1e-9, 0.2}, {1e-9 + 1e-9, -0.3}});
    auto s = source(f);
    h.call(*s, {.analysis = host::analysis_dc});
    EXPECT_EQ(s->output("out"), 0.1);
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{1e-9});
    // ngspice keeps no output from one call to the next: the operating
    // point's calls drive point 0 again.
    s->port_data("out").output.rvalue = untouched;
    h.dc(*s, 2);
    EXPECT_EQ(s->output("out"), 0.1);
    const struct {
        double t;
        double v;
    } calls[] = {{0.5e-9, 0.1}, {1e-9, 0.2}, {1e-9, 0.2}, {1.5e-9, 0.2}, {2e-9, -0.3}, {2e-9, -0.3}, {9e-9, -0.3}};
    for (const auto& k : calls) EXPECT_EQ(at(*s, k.t), k.v) << "at " << k.t;
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9}));
    EXPECT_STREQ(static_cast<const char*>(s->shown("infile").pvalue), "");  // the end of the file closed it
    EXPECT_TRUE(s->messages().empty());
}

TEST_F(SourceFile, FirstPointAfterTimeZero)
{
    const std::string f = scope_file("late.raw", {{2e-9, 0.5}, {3e-9, 0.75}});
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(s->output("out"), untouched);  // neither the first call nor the operating point drives
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{2e-9});
    EXPECT_EQ(at(*s, 1e-9), 0.5);
    EXPECT_EQ(at(*s, 1.9e-9), 0.5);
    EXPECT_EQ(at(*s, 2e-9), 0.5);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{2e-9, 3e-9}));
    EXPECT_EQ(at(*s, 2.5e-9), 0.5);
    EXPECT_EQ(at(*s, 3e-9), 0.75);
    EXPECT_EQ(at(*s, 4e-9), 0.75);
}

TEST_F(SourceFile, SinglePointAtTimeZero)
{
    const std::string f = scope_file("one.raw", {{0.0, -1.5}});
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(s->output("out"), -1.5);
    EXPECT_STREQ(static_cast<const char*>(s->shown("infile").pvalue), "");
    for (double t : {1e-9, 2e-9, 1.0}) EXPECT_EQ(at(*s, t), -1.5);
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{0.0});
}

TEST_F(SourceFile, DigitalScopeFileDrivesTheStateCodes)
{
    const std::string f = write("d.raw", header("d.raw") + "\t0\t0.000000000000000e+00\t1\n"
                                                           "\t1\t1.000000000000000e-06\t0\n"
                                                           "\t2\t2.000000000000000e-06\t2\n"
                                                           "\t3\t3.000000000000000e-06\t1\n");
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(s->output("out"), 1.0);
    const double want[][2] = {{0.5e-6, 1}, {1e-6, 0}, {1.5e-6, 0}, {2e-6, 2}, {3e-6, 1}, {4e-6, 1}};
    for (const auto& k : want) EXPECT_EQ(at(*s, k[0]), k[1]) << "at " << k[0];
}

TEST_F(SourceFile, OtherAnalysesLeaveTheOutputAlone)
{
    const std::string f = scope_file("ac.raw", {{0.0, 0.25}, {1e-9, 0.5}});
    auto s = source(f);
    h.dc(*s);
    s->port_data("out").output.rvalue = untouched;
    h.call(*s, {.analysis = host::analysis_ac, .time = 1e-9});
    EXPECT_EQ(s->output("out"), untouched);
    EXPECT_EQ(at(*s, 1e-9), 0.5);  // the AC call at 1e-9 read nothing
}

TEST_F(SourceFile, LongLinesAreReadWhole)
{
    // A scope file name of 200 characters puts a title line of 207 in the
    // header; a values line of 300 characters carries padding after its
    // fields. Both are one line each.
    const std::string name = std::string(196, 'n') + ".raw";
    const std::string f = (dir / name).string();
    ASSERT_GT(f.size() + 7, 200u);
    std::string text = header(f) + voltage_line(0, 0.0, 0.125);
    std::string longline = voltage_line(1, 1e-9, 0.375);
    longline.insert(longline.size() - 1, std::string(300 - longline.size(), ' '));
    text += longline + voltage_line(2, 2e-9, 0.625);
    write(name, text);
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(s->output("out"), 0.125);
    EXPECT_EQ(at(*s, 1e-9), 0.375);
    EXPECT_EQ(at(*s, 2e-9), 0.625);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9}));
    EXPECT_TRUE(s->messages().empty());
}

TEST_F(SourceFile, AFileThatCantBePlayedWarnsOnceAndDrivesZero)
{
    std::string nine_lines = header("x");
    nine_lines.resize(nine_lines.find("\t1\tvout"));
    const struct {
        const char* name;
        std::string text;  // empty: no such file
        const char* warning;
    } cases[] = {
        {"missing.raw", "", "can't open %s: No such file or directory"},
        {"empty.raw", " ", "%s ends inside its header"},
        {"short.raw", nine_lines, "%s ends inside its header"},
        {"no-points.raw", header("x"), "%s has no first point"},
        {"blank.raw", header("x") + "\n\t1\t1e-9\t1\n", "%s has no first point"},
        {"garbage.raw", header("x") + "not a point\n\t1\t1e-9\t1\n", "%s line 12: index 'not' is not an integer"},
        {"bad-value.raw", header("x") + "\t0\t0\tx\n", "%s line 12: value 'x' is not a finite number"},
        {"nan-time.raw", header("x") + "\t0\tnan\t1\n", "%s line 12: time 'nan' is not a finite number"},
        {"inf-value.raw", header("x") + "\t0\t0\t-Infinity\n", "%s line 12: value '-Infinity' is not a finite number"},
        {"huge-time.raw", header("x") + "\t0\t1e400\t1\n", "%s line 12: time '1e400' is not a finite number"},
        {"no-value.raw", header("x") + "\t0\t0.000000000000000e+00\n\t1\t1e-9\t1\n",
         "%s line 12 has 2 fields, not index, time and value"},
        // Lines longer than any a scope writes are not read on: /dev/zero
        // is one endless line.
        {"zeros.raw", std::string(20000, '\0'), "%s line 1 is longer than 8192 characters"},
        {"long-title.raw", "Title: " + std::string(8186, 't') + "\n", "%s line 1 is longer than 8192 characters"},
        {"long-point.raw", header("x") + "\t0\t0\t1" + std::string(8190, ' ') + "\n",
         "%s line 12 is longer than 8192 characters"},
    };
    std::vector<std::unique_ptr<test::instance>> sources;  // kept: messages are told apart by instance
    for (const auto& k : cases) {
        const std::string f = k.text.empty() ? (dir / k.name).string() : write(k.name, k.text);
        auto& s = sources.emplace_back(source(f));
        const std::size_t breakpoints = h.perm_breakpoints.size();
        h.call(*s, {.analysis = host::analysis_dc});
        EXPECT_EQ(s->output("out"), 0.0) << k.name;
        h.dc(*s);
        EXPECT_EQ(s->output("out"), 0.0) << k.name;
        for (double t : {0.0, 1e-9, 2e-9, 1.0}) EXPECT_EQ(at(*s, t), 0.0) << k.name << " at " << t;
        EXPECT_EQ(h.perm_breakpoints.size(), breakpoints) << k.name;
        EXPECT_STREQ(static_cast<const char*>(s->shown("infile").pvalue), "") << k.name;
        char want[512];
        std::snprintf(want, sizeof want, k.warning, f.c_str());
        EXPECT_EQ(s->messages(),
                  std::vector<std::string>{"\n*** vsource_file error: " + std::string(want) + ": the source drives 0 V !\n"})
            << k.name;
    }
}

TEST_F(SourceFile, ADirectoryIsSaidToBeOne)
{
    fs::create_directories(dir / "sub.raw");
    auto s = source((dir / "sub.raw").string());
    h.dc(*s);
    EXPECT_EQ(at(*s, 1e-9), 0.0);
    EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vsource_file error: can't read " + (dir / "sub.raw").string() +
                                                      ": Is a directory: the source drives 0 V !\n"});
}

// Lines of other fields than index, time and value are passed over, and so
// are points whose time goes back; each kind is said once.
TEST_F(SourceFile, LinesThatDontFitArePassedOverAndSaidOnce)
{
    const std::string f = write("bad.raw", header("bad.raw") + voltage_line(0, 0.0, 0.1) + voltage_line(1, 1e-6, 0.2) +
                                               voltage_line(2, 3e-6, 0.3) + voltage_line(3, 2e-6, 9.0) +  // back
                                               "\t4\t3.5e-6\n" +                                        // two fields
                                               voltage_line(5, 4e-6, 0.4) + voltage_line(6, 3.9e-6, 9.0) +
                                               "\t7\t4.5e-6\t0.5\t1\n" + voltage_line(8, 5e-6, 0.6));
    auto s = source(f);
    h.dc(*s);
    const struct {
        double t, v;
    } calls[] = {{0.5e-6, 0.1}, {1e-6, 0.2}, {2e-6, 0.2}, {2.5e-6, 0.2}, {3e-6, 0.3},
                 {3.5e-6, 0.3}, {4e-6, 0.4}, {4.5e-6, 0.4}, {5e-6, 0.6}, {6e-6, 0.6}};
    for (const auto& c : calls) EXPECT_EQ(at(*s, c.t), c.v) << "at " << c.t;
    EXPECT_EQ(s->messages(),
              (std::vector<std::string>{
                  "\n*** vsource_file error: " + f + " line 15: time 2e-06 s goes back from 3e-06 s; such lines are skipped !\n",
                  "\n*** vsource_file error: " + f +
                      " line 16 has 2 fields, not index, time and value: such lines are passed over !\n"}));
}

TEST_F(SourceFile, APointIsReachedWithinTheFilesTimePrecision)
{
    // A scope sampling at the running sum 1e-6 * 5 = 4.9999999999999996e-06
    // prints 5.000000000000000e-06, which reads back an ulp later; the host
    // calls at the scope's time only.
    double sampled = 0;
    for (int k = 0; k < 5; ++k) sampled += 1e-6;
    const double printed = std::stod("5.000000000000000e-06");
    ASSERT_LT(sampled, printed);
    const std::string f = scope_file("ulp.raw", {{0.0, 0.0}, {printed, 0.5}, {6e-6, 0.75}});
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 4.9e-6), 0.0);
    EXPECT_EQ(at(*s, printed - 1e-19), 0.0);  // some hundred ulps early is another time
    EXPECT_EQ(at(*s, sampled), 0.5);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{printed, 6e-6}));
}

TEST_F(SourceFile, PointsTheHostPassedAreCaughtUp)
{
    // The host never calls at 1e-9 or 2e-9: the first call after them drives
    // the last point passed and asks for the next one.
    const std::string f = scope_file("skip.raw", {{0.0, 0.0}, {1e-9, 0.25}, {2e-9, 0.5}, {4e-9, 1.0}});
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 0.5e-9), 0.0);
    EXPECT_EQ(at(*s, 2.5e-9), 0.5);
    EXPECT_EQ(at(*s, 3e-9), 0.5);
    EXPECT_EQ(at(*s, 4e-9), 1.0);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 4e-9}));
}

TEST_F(SourceFile, EveryCallDrivesThePointOfItsOwnTime)
{
    // A 0/1 staircase with steps at odd times. ngspice rejects the time
    // point at a step and retries before it, or the one after a step and
    // retries between; every call drives the value of the last point at or
    // before its own time.
    std::vector<point> points{{0.0, 0.0}};
    for (int k = 1; k <= 30; ++k) {
        char printed[32];  // the time as the file holds it
        std::snprintf(printed, sizeof printed, "%.15e", k * 0.137e-6);
        points.push_back({std::stod(printed), double(k % 2)});
    }
    const std::string f = scope_file("stairs.raw", points);
    auto s = source(f);
    h.dc(*s);
    test::transient_plan plan{.stop = 31 * 0.137e-6, .max_step = 0.1e-6};
    for (int k = 2; k <= 30; k += 2) {
        const double t = k * 0.137e-6;
        plan.rejections.push_back(k % 4 ? test::rejection{t + 0.05e-6, t + 0.02e-6} : test::rejection{t, t - 1e-9});
    }
    const auto run = test::run_transient(h, *s, plan);
    EXPECT_EQ(run.rejected, 15);
    for (const test::call_seen& c : run.calls) {
        double want = 0;
        for (const point& p : points)
            if (p.t <= c.time) want = p.v;
        EXPECT_EQ(c.outputs[0], want) << "at " << c.time << (c.rejected ? " (rejected)" : "");
    }
    for (std::size_t k = 1; k < points.size(); ++k)
        EXPECT_TRUE(std::any_of(run.points.begin(), run.points.end(),
                                [&](const test::call_seen& p) { return p.time == points[k].t; }))
            << "no time point at " << points[k].t;
}

// A values line whose index isn't an integer or whose time or value isn't a
// finite number is skipped: no point at its time, and the one before holds.
// Said once, for the first such line.
TEST_F(SourceFile, LinesWithoutFiniteNumbersAreSkippedAndSaidOnce)
{
    const struct {
        const char* line;
        const char* said;  // after "FILE line 14: "
    } cases[] = {
        {"\t2\t2e-9\tx", "value 'x' is not a finite number"},
        {"\t2\t2e-9\t1,5", "value '1,5' is not a finite number"},
        {"\t2\t2e-9\tnan", "value 'nan' is not a finite number"},
        {"\t2\t2e-9\tinf", "value 'inf' is not a finite number"},
        {"\t2\t2e-9\t-1e400", "value '-1e400' is not a finite number"},
        {"\t2\tNaN\t1", "time 'NaN' is not a finite number"},
        {"\t2\t1e309\t1", "time '1e309' is not a finite number"},
        {"\t2\t2e-9s\t1", "time '2e-9s' is not a finite number"},
        {"\t2.5\t2e-9\t1", "index '2.5' is not an integer"},
        {"\tx\t2e-9\t1", "index 'x' is not an integer"},
        {"\t2\t2e-9\t", nullptr},  // two fields: passed over, said as such
    };
    int n = 0;
    std::vector<std::unique_ptr<test::instance>> sources;  // kept: messages are told apart by instance
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        const std::string name = "odd" + std::to_string(n++) + ".raw";
        const std::string f = write(name, header(name) + voltage_line(0, 0.0, 0.25) + voltage_line(1, 1e-9, 0.5) +
                                              k.line + "\n" + std::string(k.line) + "\n" + voltage_line(3, 3e-9, 0.75));
        auto& s = sources.emplace_back(source(f));
        h.perm_breakpoints.clear();
        h.dc(*s);
        EXPECT_EQ(at(*s, 1e-9), 0.5);
        EXPECT_EQ(at(*s, 2e-9), 0.5);
        EXPECT_EQ(at(*s, 3e-9), 0.75);
        EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 3e-9}));
        const std::string said = k.said ? f + " line 14: " + k.said + ": such lines are skipped"
                                        : f + " line 14 has 2 fields, not index, time and value: such lines are passed over";
        EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vsource_file error: " + said + " !\n"});
    }
}

// Numbers too small for a double read as C's strtod reads them (0 or the
// nearest subnormal); hexadecimal ones too.
TEST_F(SourceFile, NumbersReadAsTheCLibraryReadsThem)
{
    const std::string f = write("num.raw", header("num.raw") + "\t0\t0\t1e-400\n\t1\t0x1p-30\t0X1.8p1\n"
                                                               "\t+2\t2E-9\t-.5\n");
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(s->output("out"), 0.0);
    EXPECT_EQ(at(*s, 0x1p-30), 3.0);
    EXPECT_EQ(at(*s, 2e-9), -0.5);
    EXPECT_TRUE(s->messages().empty());
}

// A line longer than any a scope writes ends the playback there: the last
// point holds, the file is let go, and nothing of the line is kept.
TEST_F(SourceFile, ALineTooLongEndsThePlaybackAndTheLastPointHolds)
{
    const std::string f = write("long.raw", header("long.raw") + voltage_line(0, 0.0, 0.25) + voltage_line(1, 1e-9, 0.5) +
                                                std::string(100000, '7') + "\n" + voltage_line(3, 3e-9, 0.75));
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 1e-9), 0.5);
    EXPECT_STREQ(static_cast<const char*>(s->shown("infile").pvalue), "");
    EXPECT_EQ(at(*s, 3e-9), 0.5);
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{1e-9});
    EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vsource_file error: " + f +
                                                      " line 14 is longer than 8192 characters: the playback ends "
                                                      "there and the last point holds !\n"});
}

// Points at one time are one point: the last of them drives from that time
// on (the file's first point still drives before its own time). A retry
// before the time drives the point before.
TEST_F(SourceFile, PointsAtOneTimeAreOneThatTheLastOfThemDrives)
{
    std::string text = header("same.raw") + voltage_line(0, 1e-9, 0.25);
    for (int k = 1; k <= 20000; ++k) text += voltage_line(k, 1e-9, k * 1e-3);
    for (int k = 0; k < 3; ++k) text += voltage_line(20001 + k, 2e-9, -1.0 - k);
    text += voltage_line(20004, 3e-9, 0.125);
    const std::string f = write("same.raw", text);
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 0.5e-9), 0.25);
    EXPECT_EQ(at(*s, 1e-9), 20.0);
    EXPECT_EQ(at(*s, 0.9e-9), 0.25) << "a retry before the time";
    EXPECT_EQ(at(*s, 1e-9), 20.0);
    h.accept();
    EXPECT_EQ(at(*s, 1.5e-9), 20.0);
    EXPECT_EQ(at(*s, 2e-9), -3.0);
    EXPECT_EQ(at(*s, 3e-9), 0.125);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9, 3e-9}));
    EXPECT_TRUE(s->messages().empty());
}

// Memory that runs out at any allocation of the source's: the source says
// so once, lets go of its file and drives 0 V; nothing reaches the host.
TEST_F(SourceFile, OutOfMemoryAtAnyAllocationIsSaidAndDrivesZero)
{
    std::vector<point> points;
    for (int k = 0; k < 50; ++k) points.push_back({k * 1e-9, 1.0 + k});
    const std::string f = scope_file("oom.raw", points);
    int ran_out = 0;
    for (long allowed = 0; allowed < 400; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        test_host host;
        auto s = host.add("vsource_file", {{"fname", f}});
        test::memory_runs_out_after(allowed);
        host.dc(*s);
        std::vector<double> driven;
        for (int k = 1; k < 50; ++k) {
            host.call(*s, {.analysis = host::analysis_tran, .time = k * 1e-9, .t1 = (k - 1) * 1e-9});
            host.accept();
            driven.push_back(s->output("out"));
        }
        test::memory_returns();
        const std::vector<std::string> said = s->messages();
        const std::string oom = "\n*** vsource_file error: out of memory: the source drives 0 V !\n";
        if (said.empty()) {
            for (int k = 1; k < 50; ++k) EXPECT_EQ(driven[k - 1], 1.0 + k);
            continue;
        }
        ++ran_out;
        EXPECT_EQ(said, std::vector<std::string>{oom});
        // Up to where it ran out, the file's points; from there on 0 V.
        const auto zero = std::find(driven.begin(), driven.end(), 0.0);
        for (auto v = driven.begin(); v != zero; ++v) EXPECT_EQ(*v, 2.0 + double(v - driven.begin()));
        for (auto v = zero; v != driven.end(); ++v) EXPECT_EQ(*v, 0.0);
        EXPECT_STREQ(static_cast<const char*>(s->shown("infile").pvalue), "");
    }
    EXPECT_GT(ran_out, 3) << "memory ran out at the first call and later";
}

TEST_F(SourceFile, EveryCallAtAPointDrivesItsValue)
{
    const std::string f = scope_file("iter.raw", {{0.0, 0.0}, {1e-9, 0.5}, {2e-9, 1.0}});
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 1e-9, true), 0.5);
    EXPECT_EQ(at(*s, 1e-9, false), 0.5);
    EXPECT_EQ(at(*s, 1e-9, false), 0.5);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9}));  // one line read
    EXPECT_EQ(s->shown("tnext").rvalue, 2e-9);
    EXPECT_EQ(s->shown("vnext").rvalue, 1.0);
    EXPECT_EQ(s->shown("vprev").rvalue, 0.5);
}

}  // namespace
