// The time-step scopes on the test host, called as ngspice calls them.
#include <gtest/gtest.h>

#include <cmath>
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
    const std::string f = file("v.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}});
    s->set_voltage("inp", 0.25);
    h.dc(*s);
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{1e-9});
    // The value at each point reaches the scope only from the second iteration
    // of that point on; the first sees the previous point's.
    const double times[] = {0.5e-9, 1e-9, 1.5e-9, 2e-9, 2.5e-9, 3e-9, 3.5e-9};
    for (double t : times) {
        s->set_voltage("inp", t * 1e9);
        h.time_point(*s, t);
    }
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(joined(lines, 0, 11) + "\n", test::raw_header(f, 3));
    EXPECT_EQ(lines[11], voltage_line(0, 0.0, 0.25));
    EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 1.0));
    EXPECT_EQ(lines[13], voltage_line(2, 1e-9 + 1e-9, 2.0));
    // One more call is asked for after the last point; nothing after it.
    EXPECT_EQ(h.perm_breakpoints, (std::vector<double>{1e-9, 2e-9, 2e-9 + 1e-9}));
    EXPECT_TRUE(s->messages().empty());
}

TEST_F(StepScope, OnePointScope)
{
    const std::string f = file("one.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-6}, {"fname", f}});
    s->set_voltage("inp", -0.5);
    h.dc(*s);
    for (double t : {0.5e-6, 1e-6, 1.5e-6}) h.time_point(*s, t);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[6], "No. Points: 1");
    EXPECT_EQ(lines[11], voltage_line(0, 0.0, -0.5));
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{1e-6});
}

TEST_F(StepScope, OtherAnalysesAndMissedTimesTakeNoPoint)
{
    const std::string f = file("miss.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"fname", f}});
    h.dc(*s);
    h.call(*s, {.analysis = host::analysis_ac, .time = 1e-9});
    h.time_point(*s, 0.7e-9);
    h.time_point(*s, 1.2e-9);  // 1e-9 never met exactly: no later point either
    h.time_point(*s, 2e-9);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 12u);  // header and point 0 only
    EXPECT_EQ(h.perm_breakpoints, std::vector<double>{1e-9});
}

TEST_F(StepScope, ATimePointAnUlpOffTheSampleTimeTakesIt)
{
    // ngspice merges breakpoints a few ulps apart: the scope's own may be
    // replaced by another source's, just before or after it.
    const std::string f = file("ulp.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-6}, {"nsamp", 4}, {"fname", f}});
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
    EXPECT_EQ(lines[13], voltage_line(2, 1e-6 + 1e-6, 2.0));
}

TEST_F(StepScope, AFileThatCantBeOpenedWarnsOncePerKind)
{
    const std::string f = (dir / "missing-dir" / "x.raw").string();
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 4}, {"fname", f}});
    h.dc(*s);
    for (double t : {1e-9, 1.5e-9, 2e-9, 2.5e-9}) h.time_point(*s, t);
    const std::string msg = "\n*** vscope_step error: can't open " + f + " !\n";
    // One for the header, one for the first point that could not be appended.
    EXPECT_EQ(s->messages(), (std::vector<std::string>{msg, msg}));
    EXPECT_FALSE(fs::exists(f));
}

TEST_F(StepScope, ALostPointStopsTheScope)
{
    fs::create_directories(dir / "sub");
    const std::string f = (dir / "sub" / "x.raw").string();
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"fname", f}});
    h.dc(*s);
    h.time_point(*s, 1e-9);
    h.time_point(*s, 1.5e-9);  // point 0 and point 1 are in the file now
    const auto kept = lines_of(f);
    ASSERT_EQ(kept.size(), 13u);
    fs::remove_all(dir / "sub");
    h.time_point(*s, 2e-9);
    h.time_point(*s, 2.5e-9);  // point 2 is lost here
    fs::create_directories(dir / "sub");
    for (double t : {3e-9, 3.5e-9, 4e-9, 4.5e-9}) h.time_point(*s, t);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(s->messages().size(), 1u);
}

TEST_F(StepScope, DigitalScopeTakesTheSettledOperatingPoint)
{
    const std::string f = file("d.raw");
    auto s = h.add("dscope_step", {{"tstep", 1e-6}, {"nsamp", 4}, {"fname", f}});
    s->set_state("inp", 0);  // the first DC call sees the state before it settles
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    s->set_state("inp", 1);
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    EXPECT_EQ(h.queued_events, std::vector<double>{1e-6});
    h.time_point(*s, 1e-6);
    s->set_state("inp", 2);  // a state other than low or high is written as its code
    h.time_point(*s, 1.3e-6);
    h.time_point(*s, 2e-6);
    s->set_state("inp", 0);
    h.time_point(*s, 1e-6 + 1e-6 + 1e-6);
    h.time_point(*s, 4e-6);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[11], state_line(0, 0.0, 1));
    EXPECT_EQ(lines[12], state_line(1, 1e-6, 1));
    EXPECT_EQ(lines[13], state_line(2, 2e-6, 2));
    EXPECT_EQ(lines[14], state_line(3, 1e-6 + 1e-6 + 1e-6, 0));
    EXPECT_EQ(h.queued_events, (std::vector<double>{1e-6, 2e-6, 1e-6 + 1e-6 + 1e-6, 1e-6 + 1e-6 + 1e-6 + 1e-6}));
}

TEST_F(StepScope, CellsStayWhereTheFirstCallParkedThem)
{
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", file("c.raw")}});
    h.dc(*s);
    void* ncount = s->slot("ncount");
    void* tnext = s->slot("tnext");
    h.time_point(*s, 1e-9);
    EXPECT_EQ(s->slot("ncount"), ncount);
    EXPECT_EQ(s->slot("tnext"), tnext);
    EXPECT_EQ(*static_cast<double*>(ncount), 2.0);
    EXPECT_EQ(*static_cast<double*>(tnext), 2e-9);
}

}  // namespace
