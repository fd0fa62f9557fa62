// SPDX-License-Identifier: BSD-3-Clause
// The time-step scopes on the test host, called as ngspice calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw_files.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::lines_of;
using test::state_line;
using test::test_host;
using test::voltage_line;
namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t count)
{
    std::string out;
    for (std::size_t i = from; i < from + count && i < lines.size(); ++i) out += (i > from ? "\n" : "") + lines[i];
    return out;
}

class StepScope : public test::scratch_folder {
protected:
    test_host h;
};

TEST_F(StepScope, RecordsTheConvergedValueAtEachSampleTime)
{
    // Time points at the sample times: both modes write the solution there;
    // only interp=0 asks for them.
    for (int interp : {0, 1}) {
        SCOPED_TRACE(interp);
        h.perm_breakpoints.clear();
        const std::string f = file("v" + std::to_string(interp) + ".raw");
        auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}, {"interp", interp}});
        s->set_voltage("inp", 0.25);
        h.dc(*s);
        EXPECT_EQ(h.perm_breakpoints, interp ? std::vector<double>{} : std::vector<double>{1e-9});
        // The value at each point reaches the scope only from the second
        // iteration of that point on; the first sees the previous point's.
        const double times[] = {0.5e-9, 1e-9, 1.5e-9, 2e-9, 2.5e-9, 3e-9, 3.5e-9};
        for (double t : times) {
            s->set_voltage("inp", t * 1e9);
            h.time_point(*s, t);
        }
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(joined(lines, 0, 11) + "\n", test::raw_header(f, "vscope_step", 3));
        EXPECT_EQ(lines[11], voltage_line(0, 0.0, 0.25));
        EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 1.0));
        EXPECT_EQ(lines[13], voltage_line(2, 2 * 1e-9, 2.0));
        // One more call is asked for after the last point; nothing after it.
        EXPECT_EQ(h.perm_breakpoints, interp ? std::vector<double>{} : (std::vector<double>{1e-9, 2 * 1e-9, 3 * 1e-9}));
        EXPECT_TRUE(s->messages().empty());
    }
}

TEST_F(StepScope, OnePointScope)
{
    for (int interp : {0, 1}) {
        SCOPED_TRACE(interp);
        h.perm_breakpoints.clear();
        const std::string f = file("one" + std::to_string(interp) + ".raw");
        auto s = h.add("vscope_step", {{"tstep", 1e-6}, {"fname", f}, {"interp", interp}});
        s->set_voltage("inp", -0.5);
        h.dc(*s);
        for (double t : {0.5e-6, 1e-6, 1.5e-6}) h.time_point(*s, t);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines[6], test::points_line(1));
        EXPECT_EQ(lines[11], voltage_line(0, 0.0, -0.5));
        EXPECT_EQ(h.perm_breakpoints, interp ? std::vector<double>{} : std::vector<double>{1e-6});
    }
}

TEST_F(StepScope, APointTheHostPassedIsWrittenLateWithANoteOrInterpolated)
{
    // No time point at 1e-9: at breakpoints the point is written late with
    // the first value after it, and said; interpolating, it lies on the line
    // from 0.7e-9 to 1.2e-9.
    for (int interp : {0, 1}) {
        SCOPED_TRACE(interp);
        h.perm_breakpoints.clear();
        h.messages.clear();  // the next instance may stand where this one stood
        const std::string f = file("miss" + std::to_string(interp) + ".raw");
        auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"fname", f}, {"interp", interp}});
        h.dc(*s);
        h.call(*s, {.analysis = host::analysis_ac, .time = 1e-9});  // other analyses take nothing, ask for nothing
        s->set_voltage("inp", 0.7);
        h.time_point(*s, 0.7e-9);
        s->set_voltage("inp", 1.2);
        h.time_point(*s, 1.2e-9);
        for (double t : {2e-9, 2.5e-9}) {
            s->set_voltage("inp", t * 1e9);
            h.time_point(*s, t);
        }
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[13], voltage_line(2, 2e-9, 2.0));
        if (interp) {
            EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 0.7 + (1e-9 - 0.7e-9) / (1.2e-9 - 0.7e-9) * (1.2 - 0.7)));
            EXPECT_TRUE(s->messages().empty());
            EXPECT_TRUE(h.perm_breakpoints.empty());
            continue;
        }
        EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 1.2)) << "the first value after its time";
        EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vscope_step error: point 1 (1e-09 s) written late, "
                                                          "with the value at 1.2e-09 s: the host took no time point "
                                                          "at its time !\n"});
        EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2 * 1e-9, 3 * 1e-9}));
    }
}

TEST_F(StepScope, ATimePointAnUlpOffTheSampleTimeTakesIt)
{
    // ngspice merges breakpoints a few ulps apart: the scope's own may be
    // replaced by another source's, just before or after it. Interpolating,
    // a time point that close to a sample time gives its solution as it is.
    for (int interp : {0, 1}) {
        SCOPED_TRACE(interp);
        const std::string f = file("ulp" + std::to_string(interp) + ".raw");
        auto s = h.add("vscope_step", {{"tstep", 1e-6}, {"nsamp", 4}, {"fname", f}, {"interp", interp}});
        h.dc(*s);
        const double early = std::nextafter(1e-6, 0.0), late = std::nextafter(2e-6, 1.0);
        s->set_voltage("inp", 1.0);
        h.time_point(*s, early);
        s->set_voltage("inp", 2.0);
        h.time_point(*s, late, 3);  // iterations at the point do not write it early
        s->set_voltage("inp", 3.0);
        h.time_point(*s, 2.5e-6);
        h.time_point(*s, 3e-6 - 1e-12);  // a real time point before the sample time: none
        h.time_point(*s, 3.5e-6);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[12], voltage_line(1, 1e-6, 1.0));
        EXPECT_EQ(lines[13], voltage_line(2, 2 * 1e-6, 2.0));
    }
}

TEST_F(StepScope, SampleTimesMeetABreakpointGridOfAnotherSource)
{
    // A 1 MHz pulse asks for breakpoints at n us, the scope for its sample
    // times; ngspice merges breakpoints closer than its minimum spacing into
    // the earlier one, so at every tenth sample the time point is the
    // pulse's. A sample time that drifted from n us (a running sum of tstep)
    // never meets it again.
    constexpr int points = 20000;
    constexpr double tstep = 0.1e-6;
    const std::string f = file("grid.raw");
    auto s = h.add("vscope_step", {{"tstep", tstep}, {"nsamp", points}, {"fname", f}, {"interp", 0}});
    h.dc(*s);
    test::transient_plan plan{.stop = points * tstep + 0.5 * tstep, .max_step = 1e-6, .min_break = 1e-12};
    plan.solution = [](test::instance& i, double t) { i.set_voltage("inp", t); };
    for (int n = 1; n * 1e-6 < plan.stop; ++n) plan.circuit_breakpoints.push_back(n * 1e-6);
    test::run_transient(h, *s, plan);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 11u + points);
    EXPECT_TRUE(s->messages().empty());
    for (int k = 1; k < points; k += 997) {
        double index, time, value;
        ASSERT_EQ(std::sscanf(lines[11 + k].c_str(), "%lf %lf %lf", &index, &time, &value), 3);
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.15e", k * tstep);
        EXPECT_EQ(time, std::stod(printed)) << "point " << k << " at k * tstep";
        EXPECT_NEAR(value, k * tstep, 1e-12 * k * tstep) << "point " << k << ": the solution at its time";
    }
}

// The values line of point k: its index, time and value.
struct point {
    double index, time, value;
};
point parsed(const std::string& line)
{
    point p{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &p.index, &p.time, &p.value), 3) << line;
    return p;
}

TEST_F(StepScope, OnlyAcceptedTimesReachTheFile)
{
    // Time points rejected and retried just before or after sample times
    // (and after several of them, when interpolating, whose steps span
    // more than one), t[1] exact, 1e-17 s short of the accepted time as
    // ngspice 46 computes it, or a hair beyond it. Every point is written
    // once, in order, at k * tstep: at breakpoints with the solution there;
    // interpolating on the line between the two accepted time points
    // around it, whatever the rejected ones held.
    constexpr int points = 40;
    constexpr double tstep = 0.1e-6;
    const auto solution = [](double t) { return std::sin(2 * std::numbers::pi * t / 2.3e-6); };
    const struct {
        int interp;
        double t1_error;
    } cases[] = {{0, 0}, {0, -1e-17}, {1, 0}, {1, -1e-17}, {1, 2e-22}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("interp=" + std::to_string(c.interp) + ", t[1] off by " + std::to_string(c.t1_error));
        const std::string f = file("acc" + std::to_string(n++) + ".raw");
        h.perm_breakpoints.clear();  // the host's requests are those of this instance only
        h.messages.clear();
        auto s = h.add("vscope_step", {{"tstep", tstep}, {"nsamp", points}, {"fname", f}, {"interp", c.interp}});
        s->set_voltage("inp", 0.0);
        h.dc(*s);
        test::transient_plan plan{.stop = (points + 0.5) * tstep, .max_step = 0.25e-6, .t1_error = c.t1_error};
        plan.solution = [&](test::instance& i, double t) { i.set_voltage("inp", solution(t)); };
        for (int k = 2; k < points; k += 3) plan.rejections.push_back({k * tstep, k * tstep + (k % 2 ? 1e-9 : -1e-9)});
        for (int k = 5; k < points; k += 9) plan.rejections.push_back({k * tstep + 0.03e-6, k * tstep - 0.12e-6});
        const auto run = test::run_transient(h, *s, plan);
        ASSERT_GE(run.rejected, 7);
        std::vector<double> accepted{0.0};
        for (const test::call_seen& p : run.points) accepted.push_back(p.time);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 11u + points);
        EXPECT_EQ(lines[11], voltage_line(0, 0.0, 0.0));
        for (int k = 1; k < points; ++k) {
            const double tk = k * tstep;
            if (!c.interp) {
                EXPECT_EQ(lines[11 + k], voltage_line(k, tk, solution(tk))) << "point " << k;
                continue;
            }
            const point p = parsed(lines[11 + k]);
            EXPECT_EQ(lines[11 + k].substr(0, voltage_line(k, tk, 0).rfind('\t')),
                      voltage_line(k, tk, 0).substr(0, voltage_line(k, tk, 0).rfind('\t')));
            // The accepted points around tk: a < tk <= b.
            const auto b = std::lower_bound(accepted.begin(), accepted.end(), tk - 1e-18);
            ASSERT_TRUE(b != accepted.begin() && b != accepted.end()) << "point " << k;
            const double ta = *(b - 1), tb = *b;
            const double want = solution(ta) + (tk - ta) / (tb - ta) * (solution(tb) - solution(ta));
            EXPECT_NEAR(p.value, want, 1e-9) << "point " << k << " between accepted " << ta << " and " << tb;
        }
        EXPECT_TRUE(s->messages().empty());
    }
}

TEST_F(StepScope, InterpolatingASampleBeforeAnySolutionKnownIsWrittenLateWithANote)
{
    // A first transient call whose accepted time lies past sample times
    // (ngspice's first one knows the operating point at 0): they take the
    // first solution the scope learns, and it says so once.
    const std::string f = file("first.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"fname", f}});
    h.dc(*s);
    s->set_voltage("inp", 0.8);
    h.call(*s, {.analysis = host::analysis_tran, .time = 3e-9, .t1 = 2.5e-9});
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 0.8));
    EXPECT_EQ(lines[13], voltage_line(2, 2e-9, 0.8));
    EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vscope_step error: point 1 (1e-09 s) written late, with "
                                                      "the value at 2.5e-09 s: the scope knew no solution before it "
                                                      "!\n"});
}

TEST_F(StepScope, AFileThatCantBeOpenedSaysWhyOnce)
{
    const std::string f = (dir / "missing-dir" / "x.raw").string();
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 4}, {"fname", f}});
    h.dc(*s);
    for (double t : {1e-9, 1.5e-9, 2e-9, 2.5e-9}) h.time_point(*s, t);
    EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vscope_step error: can't open " + f +
                                                      ": No such file or directory !\n"});
    EXPECT_FALSE(fs::exists(f));
}

// Lines written up to a file-size limit of header + two lines: the third
// can't be, and none of it reaches the file (past the limit the host would
// get SIGXFSZ: the scope keeps within it).
TEST_F(StepScope, ALineThatCantBeWrittenStopsTheScopeAndSaysWhyOnce)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no file-size limit on Windows (a full disk is the e2e suite's case)";
#else
    for (int interp : {0, 1}) {
        SCOPED_TRACE(interp);
        h.messages.clear();  // the next instance may stand where this one stood
        h.perm_breakpoints.clear();
        const std::string f = file("x" + std::to_string(interp) + ".raw");
        const std::string first_two = voltage_line(0, 0.0, 0.0) + "\n" + voltage_line(1, 1e-9, 0.0) + "\n";
        test::file_size_limit limit(test::raw_header(f, "vscope_step", 0).size() + first_two.size());
        auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"fname", f}, {"interp", interp}});
        h.dc(*s);
        for (double t : {1e-9, 1.5e-9, 2e-9, 2.5e-9, 3e-9, 3.5e-9, 4e-9, 4.5e-9}) h.time_point(*s, t);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 13u);
        EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 0.0));
        EXPECT_EQ(lines[6], test::points_line(2));
        EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vscope_step error: can't write " + f +
                                                          ": File too large: no point from 2 on !\n"});
        // The lines go to the file at the last point, where the failure is
        // found; at breakpoints, none is asked for after that call.
        EXPECT_EQ(h.perm_breakpoints,
                  interp ? std::vector<double>{} : (std::vector<double>{1e-9, 2 * 1e-9, 3 * 1e-9, 4 * 1e-9, 5 * 1e-9}));
    }
#endif
}

TEST_F(StepScope, DigitalScopeTakesTheSettledOperatingPoint)
{
    const std::string f = file("d.raw");
    auto s = h.add("dscope_step", {{"tstep", 1e-6}, {"nsamp", 4}, {"fname", f}});
    s->set_state("inp", 0);  // the first DC call sees the state before it settles
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    s->set_state("inp", 1);
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    // Its next sample time, and a wake-up just after the start, where the
    // transient's first call creates the file and writes point 0.
    EXPECT_EQ(h.queued_events, (std::vector<double>{1e-6, 1e-15}));
    EXPECT_FALSE(fs::exists(f)) << "the file is the transient's";
    h.time_point(*s, 1e-15);
    EXPECT_EQ(lines_of(f).size(), 12u);
    h.time_point(*s, 1e-6);
    s->set_state("inp", 2);  // a state other than low or high is written as its code
    h.time_point(*s, 1.3e-6);
    h.time_point(*s, 2e-6);
    s->set_state("inp", 0);
    h.time_point(*s, 3 * 1e-6);
    h.time_point(*s, 4e-6);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[11], state_line(0, 0.0, 1));
    EXPECT_EQ(lines[12], state_line(1, 1e-6, 1));
    EXPECT_EQ(lines[13], state_line(2, 2e-6, 2));
    EXPECT_EQ(lines[14], state_line(3, 3 * 1e-6, 0));
    EXPECT_EQ(h.queued_events, (std::vector<double>{1e-6, 1e-15, 2 * 1e-6, 3 * 1e-6, 4 * 1e-6}));
}

TEST_F(StepScope, DigitalScopeGoesOnWhenTheHostTakesASampleBack)
{
    // ngspice calls dscope_step at the events it queues. Rejecting the time
    // point after a sample time and retrying before it takes the sample back
    // and drops the event the sample queued; the host calls at the sample
    // time again, where the scope must queue its next event again.
    constexpr int points = 40;
    constexpr double tstep = 0.1e-6;
    for (bool replay : {false, true}) {
        const std::string f = file(replay ? "d-replay.raw" : "d.raw");
        auto s = h.add("dscope_step", {{"tstep", tstep}, {"nsamp", points}, {"fname", f}});
        s->set_state("inp", 0);
        h.dc(*s);
        test::transient_plan plan{.stop = points * tstep, .max_step = 0.25e-6};
        plan.replay_kept_events = replay;
        // inp toggles every 0.371 us
        for (int k = 1; k * 0.371e-6 < plan.stop; ++k) plan.changes.push_back({"inp", k * 0.371e-6, k % 2});
        for (int k = 3; k < points; k += 4) plan.rejections.push_back({k * tstep, k * tstep + (k % 8 == 3 ? -1e-9 : 1e-9)});
        const auto run = test::run_transient(h, *s, plan);
        ASSERT_GT(run.rejected, 5);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 11u + points) << (replay ? "events kept and replayed" : "");
        for (int k = 0; k < points; ++k) {
            const double t = k * tstep;
            EXPECT_EQ(lines[11 + k], state_line(k, t, int(std::floor(t / 0.371e-6)) % 2)) << "point " << k;
        }
    }
}

TEST_F(StepScope, StaticVariablesShowTheNextPointAndItsTime)
{
    // What ngspice's show and print @a1[ncount] read: reals, kept current.
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", file("c.raw")}});
    h.dc(*s);
    EXPECT_EQ(s->shown("ncount").rvalue, 1.0);
    EXPECT_EQ(s->shown("tnext").rvalue, 1e-9);
    h.time_point(*s, 1e-9);
    h.time_point(*s, 1.5e-9);  // point 1 is written once 1e-9 is accepted
    EXPECT_EQ(s->shown("ncount").rvalue, 2.0);
    EXPECT_EQ(s->shown("tnext").rvalue, 2e-9);
}

}  // namespace
