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
        {"garbage.raw", header("x") + "not a point\n\t1\t1e-9\t1\n", "%s has no first point"},
        {"bad-value.raw", header("x") + "\t0\t0\tx\n", "%s has no first point"},
        {"no-value.raw", header("x") + "\t0\t0.000000000000000e+00\n\t1\t1e-9\t1\n",
         "%s line 12 has 2 fields, not index, time and value"},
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

TEST_F(SourceFile, FieldsThatDontConvertKeepTheirCells)
{
    const std::string f = write("odd.raw", header("odd.raw") + voltage_line(0, 0.0, 0.25) + voltage_line(1, 1e-9, 0.5) +
                                               "\n"                  // nothing converts: passed over
                                               "\t2\t2e-9\tx\n"      // the value keeps the last one
                                               + voltage_line(3, 3e-9, 0.75));
    auto s = source(f);
    h.dc(*s);
    EXPECT_EQ(at(*s, 1e-9), 0.5);
    EXPECT_EQ(at(*s, 1.5e-9), 0.5);
    EXPECT_EQ(at(*s, 2e-9), 0.5);
    EXPECT_EQ(at(*s, 3e-9), 0.75);
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9, 3e-9}));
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
