// SPDX-License-Identifier: BSD-3-Clause
// A scope's file over the ways front ends drive ngspice: reloads that never
// let go of the old circuit, circuits run in turn, more scopes than the
// descriptor limit allows, `uic` transients, files another process writes,
// pipes and devices, a file source reading a file of this run, and file
// sources of older circuits.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "models/raw_file.h"
#include "raw_files.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::lines_of;
using test::open_files;
using test::state_line;
using test::test_host;
using test::voltage_line;
namespace fs = std::filesystem;

constexpr int low = 0, high = 1;

// Values lines of a file, and whether its header counts them.
std::size_t values_lines(const std::vector<std::string>& lines) { return lines.size() > 11 ? lines.size() - 11 : 0; }
bool counted(const std::string& f)
{
    const auto lines = lines_of(f);
    return lines.size() >= 11 && lines[6] == test::points_line(int(values_lines(lines)));
}

std::string message(const char* model, const std::string& text) { return "\n*** " + std::string(model) + " error: " + text + " !\n"; }

// The four scopes of one circuit, each on a file of its own, driven together
// as ngspice drives a circuit: all first calls in the operating point, then
// each time point for all of them. The strobe rises at 1.5 ns and 3.5 ns.
struct circuit {
    test_host& h;
    std::vector<std::unique_ptr<test::instance>> scopes;

    circuit(test_host& host, const std::string& prefix) : h(host)
    {
        scopes.push_back(h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 100}, {"fname", prefix + "vs.raw"}}));
        scopes.push_back(h.add("dscope_step", {{"tstep", 1e-9}, {"nsamp", 100}, {"fname", prefix + "ds.raw"}}));
        scopes.push_back(h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 100}, {"fname", prefix + "vt.raw"}}));
        scopes.push_back(h.add("dscope_trig", {{"pos_edge", 1}, {"nsamp", 100}, {"fname", prefix + "dt.raw"}}));
    }
    void start(int dc_calls = 2)
    {
        for (auto& s : scopes) {
            if (s->desc.num_conn == 2) s->set_state("strb", low);
            if (s->desc.conn[0].default_port_type != host::port_d) s->set_voltage("inp", 0.0);
            h.dc(*s, dc_calls);
        }
    }
    // Time points from point `from` to `to` (each 0.5 ns).
    void run(int from, int to)
    {
        for (int k = from; k <= to; ++k) {
            const double t = k * 0.5e-9;
            for (auto& s : scopes) {
                if (s->desc.num_conn == 2 && (k % 4 == 3 || k % 4 == 0)) {
                    s->set_state("strb", k % 4 == 3 ? high : low);
                    h.edge(*s, t);
                }
                if (s->desc.conn[0].default_port_type != host::port_d) s->set_voltage("inp", t * 1e9);
                h.time_point(*s, t);
            }
        }
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> all;
        for (auto& s : scopes)
            for (auto& m : s->messages()) all.push_back(m);
        return all;
    }
};

class ScopeLifecycle : public test::scratch_folder {
protected:
    test_host h;
    std::string prefix() const { return (dir / "").string(); }
    void TearDown() override
    {
        raw_file::set_stream_limit(0);
        raw_file::set_reader_wait(5000);
        raw_file::set_limit_raise(true);
        scratch_folder::TearDown();
    }
};

// Python front ends reload with `destroy all` and a new `source`: ngspice
// keeps every older circuit and never lets go of its instances.
TEST_F(ScopeLifecycle, ReloadsThatKeepTheOldCircuitsLeaveDescriptorsFlatAndSayNothing)
{
    std::vector<std::unique_ptr<circuit>> loads;
    const int before = open_files();
    std::vector<int> after;
    for (int load = 1; load <= 200; ++load) {
        loads.push_back(std::make_unique<circuit>(h, prefix()));
        loads.back()->start();
        loads.back()->run(1, 9);
        if (load == 1 || load == 100 || load == 200) after.push_back(open_files() - before);
        for (const char* f : {"vs.raw", "ds.raw", "vt.raw", "dt.raw"}) ASSERT_TRUE(counted(prefix() + f)) << f << " load " << load;
        ASSERT_EQ(loads.back()->messages(), std::vector<std::string>{}) << "load " << load;
        ASSERT_EQ(loads.front()->messages(), std::vector<std::string>{}) << "load " << load;
    }
    EXPECT_EQ(after, (std::vector<int>{4, 4, 4})) << "streams held after 1, 100 and 200 loads";
    EXPECT_EQ(lines_of(prefix() + "vs.raw").size(), 11u + 5);
    EXPECT_EQ(lines_of(prefix() + "vt.raw").size(), 11u + 2);

    // The first circuit run again without a first call (`setcirc` and
    // `resume`) must not write into the files the newest load made.
    const auto newest = lines_of(prefix() + "vs.raw");
    loads.front()->run(10, 13);
    EXPECT_EQ(lines_of(prefix() + "vs.raw"), newest);
    const auto m = loads.front()->scopes[0]->messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], message("vscope_step", "can't write " + prefix() + "vs.raw: a newer analysis writes the file now: "
                                                                       "no point from 5 on"));
}

// Two circuits of other files run in turn: the older one's streams close when
// the newer analysis starts, complete, and go on when it resumes.
TEST_F(ScopeLifecycle, AnOlderCircuitsStreamsCloseCompleteAndGoOnWhenItResumes)
{
    const int before = open_files();
    circuit a(h, prefix() + "a-");
    a.start();
    a.run(1, 4);
    EXPECT_EQ(open_files() - before, 4);
    circuit b(h, prefix() + "b-");
    b.start();
    EXPECT_EQ(open_files() - before, 0) << "the older circuit's streams close when the next analysis starts";
    for (const char* f : {"vs.raw", "ds.raw", "vt.raw", "dt.raw"}) EXPECT_TRUE(counted(prefix() + "a-" + f)) << f;
    b.run(1, 9);
    a.run(5, 9);
    b.run(10, 12);
    circuit alone(h, prefix() + "c-");
    alone.start();
    alone.run(1, 9);
    for (const char* f : {"vs.raw", "ds.raw", "vt.raw", "dt.raw"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(lines_of(prefix() + "a-" + f).size(), lines_of(prefix() + "c-" + f).size());
        EXPECT_TRUE(counted(prefix() + "a-" + f));
        EXPECT_TRUE(counted(prefix() + "b-" + f));
    }
    EXPECT_TRUE(a.messages().empty() && b.messages().empty());
}

#if !defined(_WIN32)
// The process's descriptor limit, lowered for a test's lifetime.
class descriptor_limit {
public:
    explicit descriptor_limit(rlim_t n)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit l = saved_;
        l.rlim_cur = n;
        setrlimit(RLIMIT_NOFILE, &l);
    }
    ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;

private:
    rlimit saved_{};
};

// Descriptors numbered `from` and up that the process has open.
int open_files_from(int from)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) n += std::stoi(e.path().filename().string()) >= from;
    return n;
}

#endif

// 1000 scopes under a soft limit of 64 descriptors: where the hard limit
// stands there too (`ulimit -n 64`), a bound of 16 open streams; where it
// lets the soft one rise, every stream open, those opened after the raise
// (all but the first 16) numbered from 1024 up.
TEST_F(ScopeLifecycle, ScopesBeyondTheDescriptorLimitWriteEveryLine)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no descriptor limit to lower on Windows (the C runtime's 2048 descriptors are fixed)";
#else
    rlimit hard{};
    getrlimit(RLIMIT_NOFILE, &hard);
    const struct {
        bool raise;
        int most, high;  // streams open at most; at the end, descriptors from 1024 up
    } cases[] = {{false, 16, 0}, {true, 1000, 1000 - 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        if (c.raise && hard.rlim_max < 8192) GTEST_SKIP() << "the hard descriptor limit is " << hard.rlim_max;
        raw_file::set_limit_raise(c.raise);
        constexpr int scopes = 1000;
        const std::string sub = c.raise ? "raised-" : "bound-";
        std::vector<std::unique_ptr<test::instance>> all;
        for (int i = 0; i < scopes; ++i)
            all.push_back(h.add(i % 2 ? "vscope_step" : "dscope_step",
                                {{"tstep", 1e-9}, {"nsamp", 10}, {"fname", file(sub + std::to_string(i) + ".raw")}}));
        int most = 0, high = 0;
        {
            const descriptor_limit limit(64);
            for (auto& s : all) {
                if (s->desc.conn[0].default_port_type != host::port_d) s->set_voltage("inp", 0.5);
                h.dc(*s);
            }
            for (int k = 1; k <= 9; ++k)
                for (int i = 0; i < scopes; ++i) {
                    auto& s = *all[std::size_t(i)];
                    if (i % 2)
                        s.set_voltage("inp", k + i * 1e-3);
                    else
                        s.set_state("inp", k % 2);
                    h.time_point(s, k * 0.5e-9);
                    most = std::max(most, raw_file::open_streams());
                }
            high = open_files_from(1024);
        }
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(high, c.high);
        int whole = 0;
        for (int i = 0; i < scopes; ++i) {
            const std::string f = file(sub + std::to_string(i) + ".raw");
            const auto lines = lines_of(f);
            const bool ok = i % 2 ? lines.size() == 11 + 5 && lines[15] == voltage_line(4, 4e-9, 8 + i * 1e-3)
                                  : lines.size() == 11 + 5 && lines[15] == state_line(4, 4e-9, 0);
            whole += ok && counted(f);
        }
        EXPECT_EQ(whole, scopes);
        for (auto& s : all) ASSERT_EQ(s->messages(), std::vector<std::string>{});
    }
#endif
}

// Under uic, interpolating, the samples before ngspice's first time point lie
// on point 0, which holds that time point's solution: none of them is late.
TEST_F(ScopeLifecycle, UnderUicTheSamplesBeforeTheFirstTimePointTakePointZero)
{
    const std::string f = file("uic-first-step.raw");
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 4}, {"fname", f}});
    s->set_voltage("inp", 0.0);
    h.dc(*s, 1);
    for (const double t : {2.5e-9, 3.5e-9}) {
        s->set_voltage("inp", t < 3e-9 ? 0.25 : 0.35);
        h.time_point(*s, t);
    }
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[11], voltage_line(0, 0.0, 0.25));
    EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 0.25));
    EXPECT_EQ(lines[13], voltage_line(2, 2e-9, 0.25));
    EXPECT_TRUE(s->messages().empty());
}

// ngspice's `uic` transient: the first call is the only DC call, and the
// voltages at time 0 are not the initial conditions; its first row is its
// first time point.
TEST_F(ScopeLifecycle, PointZeroUnderUicIsNgspicesFirstRowAndAfterAnOperatingPointItsValue)
{
    const struct {
        int dc_calls;
        double point0;
    } cases[] = {{1, 0.25}, {2, 0.25}, {3, 0.125}};  // uic in 46 and earlier, in 47; an operating point
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dc_calls);
        const std::string f = file("uic" + std::to_string(c.dc_calls) + ".raw");
        auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}});
        s->set_voltage("inp", c.dc_calls < 3 ? 0.0 : 0.125);
        h.dc(*s, c.dc_calls);
        // The capacitor's ic=0.25 shows from the first time point on.
        for (const double t : {1e-11, 2e-11, 0.5e-9, 1e-9, 1.5e-9, 2e-9, 2.5e-9}) {
            s->set_voltage("inp", t < 1e-10 && c.dc_calls < 3 ? 0.25 : 0.125 + t * 1e8);
            h.time_point(*s, t);
        }
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 14u);
        EXPECT_EQ(lines[11], voltage_line(0, 0.0, c.point0));
        EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 0.125 + 0.1));
        EXPECT_TRUE(s->messages().empty());
    }
    // The digital scopes take the states at time 0 either way; the triggered
    // ones arm at the first call.
    const std::string ds = file("uic-ds.raw"), dt = file("uic-dt.raw");
    auto d = h.add("dscope_step", {{"tstep", 1e-9}, {"nsamp", 2}, {"fname", ds}});
    d->set_state("inp", high);
    h.dc(*d, 1);
    h.time_point(*d, 1e-9);
    auto t = h.add("dscope_trig", {{"pos_edge", 1}, {"nsamp", 2}, {"fname", dt}});
    t->set_state("strb", low);
    t->set_state("inp", high);
    h.dc(*t, 1);
    t->set_state("strb", high);
    h.edge(*t, 1e-11);
    h.time_point(*t, 1e-9);
    ASSERT_EQ(lines_of(ds).size(), 13u);
    EXPECT_EQ(lines_of(ds)[11], state_line(0, 0.0, high));
    ASSERT_EQ(lines_of(dt).size(), 12u);
    EXPECT_EQ(lines_of(dt)[11], state_line(0, 1e-11, high));
}

// Another process writing the file holds it locked (flock, a lock of its open
// file; LockFileEx on Windows, of its handle: a descriptor opened here stands
// for it).
TEST_F(ScopeLifecycle, AFileAnotherProcessWritesIsLeftAloneAndSaid)
{
    const std::string f = file("taken.raw");
    std::ofstream(f) << "the other run's lines\n";
    const int other = os::open(f.c_str(), os::open_mode::existing);
    ASSERT_GE(other, 0);
    ASSERT_EQ(os::try_lock(other), os::lock::taken);
    std::vector<std::unique_ptr<test::instance>> kept;  // messages are told apart by instance
    for (const char* model : {"vscope_step", "vscope_trig"}) {
        SCOPED_TRACE(model);
        auto& s = kept.emplace_back();
        s = std::string(model) == "vscope_step"
                     ? h.add(model, {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}})
                     : h.add(model, {{"pos_edge", 1}, {"nsamp", 3}, {"fname", f}});
        h.dc(*s);
        for (int k = 1; k <= 5; ++k) h.time_point(*s, k * 1e-9);
        EXPECT_EQ(lines_of(f), std::vector<std::string>{"the other run's lines"});
        EXPECT_EQ(s->messages(), std::vector<std::string>{message(model, "can't open " + f +
                                                                             ": another process writes it (it holds the "
                                                                             "file locked): this scope leaves it alone")});
    }
    os::close(other);
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}});
    h.dc(*s);
    for (int k = 1; k <= 5; ++k) h.time_point(*s, k * 1e-9);
    EXPECT_EQ(lines_of(f).size(), 14u) << "once the other process is done, the file is the scope's";
    // And the lock is held while the scope writes.
    const int probe = os::open(f.c_str(), os::open_mode::existing);
    EXPECT_EQ(os::try_lock(probe), os::lock::held_elsewhere);
    os::close(probe);
}

TEST_F(ScopeLifecycle, ASourceReadingAFileAScopeOfThisRunWritesIsSaidOnce)
{
    const std::string f = file("loop.raw");
    {
        std::ofstream played(f);
        played << test::raw_header(f, "vscope_step", 5);
        for (int k = 0; k < 5; ++k) played << voltage_line(k, k * 1e-6, 0.5) << "\n";
    }
    auto src = h.add("vsource_file", {{"fname", f}});
    auto s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}});
    auto other = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", file("other.raw")}});
    h.dc(*src);
    h.dc(*s);
    h.dc(*other);
    for (int k = 1; k <= 5; ++k) {
        h.time_point(*src, k * 1e-9);
        h.time_point(*s, k * 1e-9);
        h.time_point(*other, k * 1e-9);
    }
    EXPECT_EQ(s->messages(), std::vector<std::string>{message("vscope_step",
                                                              f + " is read by a vsource_file of this run too, which "
                                                                  "plays it as this scope empties and rewrites it")});
    EXPECT_TRUE(other->messages().empty());
    // A source of an earlier run (its file since closed or not) says nothing.
    h.new_analysis(*s);
    h.dc(*s);
    for (int k = 1; k <= 5; ++k) h.time_point(*s, k * 1e-9);
    EXPECT_EQ(s->messages().size(), 1u);
}

// A file to play: point k at (k + 0.5) ns, `v0` + k/1000 V.
void write_played(const std::string& f, int points, double v0)
{
    std::ofstream played(f);
    played << test::raw_header(f, "vscope_step", points);
    for (int k = 0; k < points; ++k) played << voltage_line(k, (k + 0.5) * 1e-9, v0 + k * 1e-3) << "\n";
}

// What a source drives at time points j 0.25 ns, j from `from` to `to`.
std::vector<double> play(test_host& h, test::instance& s, int from, int to)
{
    std::vector<double> out;
    for (int j = from; j <= to; ++j) {
        h.time_point(s, j * 0.25e-9);
        out.push_back(s.output("out"));
    }
    return out;
}

// Reloads that keep the old circuits, each with a source short of its file's
// end, and two older circuits resumed between them: a source's stream closes
// when a newer analysis starts and reopens where it was when its circuit goes
// on, playing what an uninterrupted run plays.
TEST_F(ScopeLifecycle, AnOlderRunsFileSourceClosesItsStreamAndPlaysOnWhereItWasWhenResumed)
{
    constexpr int rounds = 300, step = 6;  // time points a resumed circuit plays a round
    const std::string fa = file("a.raw"), fb = file("b.raw");
    write_played(fa, 600, 0.25);
    write_played(fb, 600, -0.5);
    const int before = open_files();
    std::vector<double> uninterrupted[2];
    std::vector<std::unique_ptr<test::instance>> kept;  // ngspice never lets go of them
    for (int i : {0, 1}) {
        auto& r = kept.emplace_back(h.add("vsource_file", {{"fname", i ? fb : fa}}));
        h.dc(*r);
        uninterrupted[i] = play(h, *r, 1, rounds * step);
    }
    auto a = h.add("vsource_file", {{"fname", fa}}), b = h.add("vsource_file", {{"fname", fb}});
    h.dc(*a);
    h.dc(*b);
    std::vector<double> played[2];
    std::vector<int> held;
    for (int round = 0; round < rounds; ++round) {
        for (int i : {0, 1}) {
            const auto got = play(h, i ? *b : *a, round * step + 1, (round + 1) * step);
            played[i].insert(played[i].end(), got.begin(), got.end());
        }
        // The next load of the netlist of a.
        auto& load = kept.emplace_back(h.add("vsource_file", {{"fname", fa}}));
        h.dc(*load);
        play(h, *load, 1, 3);
        if (round == 0 || round == 99 || round == rounds - 1) held.push_back(open_files() - before);
    }
    EXPECT_EQ(held, (std::vector<int>{1, 1, 1})) << "streams held after 1, 100 and 300 loads";
    EXPECT_EQ(played[0], uninterrupted[0]);
    EXPECT_EQ(played[1], uninterrupted[1]);
    EXPECT_TRUE(a->messages().empty() && b->messages().empty());
    EXPECT_STREQ(static_cast<const char*>(a->shown("infile").pvalue), fa.c_str());
}

// A file replaced, changed or removed while another analysis ran: said once
// when the circuit goes on; the points the source holds play out and the
// last of them holds.
TEST_F(ScopeLifecycle, AFileSourceWhoseFileChangedWhileAnotherAnalysisRanSaysSoAndHoldsItsLastPoint)
{
    const struct {
        const char* what;
        void (*change)(const std::string& f);
        std::string why;
    } cases[] = {
        {"replaced",
         [](const std::string& f) {
             write_played(f + ".new", 600, 0.25);
             fs::rename(f + ".new", f);
         },
         "the file was replaced or changed while another analysis ran"},
        {"grown", [](const std::string& f) { std::ofstream(f, std::ios::app) << voltage_line(600, 600.5e-9, 1) << "\n"; },
         "the file was replaced or changed while another analysis ran"},
        {"removed", [](const std::string& f) { fs::remove(f); }, std::strerror(ENOENT)},
    };
    write_played(file("other.raw"), 600, 1);
    std::vector<std::unique_ptr<test::instance>> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = file(std::string(c.what) + ".raw");
        write_played(f, 600, 0.25);
        test::instance* s = kept.emplace_back(h.add("vsource_file", {{"fname", f}})).get();
        h.dc(*s);
        play(h, *s, 1, 10);  // to 2.5 ns: points 0 to 3 read, 3 (at 3.5 ns) ahead
        const double ahead = s->shown("vnext").rvalue;
        test::instance* other = kept.emplace_back(h.add("vsource_file", {{"fname", file("other.raw")}})).get();
        h.dc(*other);
        play(h, *other, 1, 2);
        c.change(f);
        const auto got = play(h, *s, 11, 40);
        EXPECT_DOUBLE_EQ(ahead, 0.25 + 3e-3);
        EXPECT_DOUBLE_EQ(got[0], 0.25 + 2e-3) << "at 2.75 ns, point 2";
        EXPECT_EQ(got[3], ahead) << "at 3.5 ns, point 3, read before";
        EXPECT_EQ(got.back(), ahead) << "at 10 ns, point 3 holds";
        const std::string line = std::to_string(11 + 4 + 1);  // the line after point 3
        EXPECT_EQ(s->messages(), std::vector<std::string>{message("vsource_file", "can't read " + f + " on from line " +
                                                                                      line + ": " + c.why +
                                                                                      ": the last point holds")});
    }
}

#if !defined(_WIN32)
// A reader of a pipe: everything it reads until the writer closes, or its
// first `bytes` bytes, after which it goes away.
struct pipe_reader {
    std::string got;
    std::thread t;
    pipe_reader(const std::string& path, std::size_t bytes = std::string::npos)
        : t([this, path, bytes] {
              const int fd = ::open(path.c_str(), O_RDONLY);
              char buf[4096];
              for (ssize_t n; got.size() < bytes && (n = ::read(fd, buf, std::min(sizeof buf, bytes - got.size()))) > 0;)
                  got.append(buf, std::size_t(n));
              ::close(fd);
          })
    {
    }
    void wait() { t.join(); }
};
#endif

TEST_F(ScopeLifecycle, APipeIsWrittenAsAStreamAndAReaderThatLeavesEndsTheWriting)
{
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs have no Windows meaning";
#else
    const std::string f = file("pipe");
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    std::vector<std::unique_ptr<test::instance>> kept;  // messages are told apart by instance
    {
        pipe_reader reader(f);
        auto& s = kept.emplace_back();
        s = h.add("vscope_step", {{"tstep", 1e-9}, {"nsamp", 3}, {"fname", f}});
        s->set_voltage("inp", 0.5);
        h.dc(*s);
        for (int k = 1; k <= 5; ++k) h.time_point(*s, k * 1e-9);
        EXPECT_EQ(s->messages(), std::vector<std::string>{message("vscope_step", raw_file::stream_note(f.c_str()))});
        // The next analysis: the host lets go (its destroy callback, or,
        // where it has none, the next first call), and the pipe closes.
        h.new_analysis(*s);
        h.dc(*s);
        reader.wait();
        std::ostringstream want;
        want << test::raw_header(f, "vscope_step", 0) << voltage_line(0, 0, 0.5) << "\n"
             << voltage_line(1, 1e-9, 0.5) << "\n" << voltage_line(2, 2e-9, 0.5) << "\n";
        EXPECT_EQ(reader.got, want.str());
    }
    {
        // The reader takes the header and goes: the lines, written at the
        // last point, fail with EPIPE, once said, and the process lives on
        // (no SIGPIPE).
        pipe_reader reader(f, test::raw_header(f, "dscope_step", 0).size());
        auto& s = kept.emplace_back();
        s = h.add("dscope_step", {{"tstep", 1e-9}, {"nsamp", 40}, {"fname", f}});
        h.dc(*s);
        h.time_point(*s, 1e-15);
        reader.wait();
        for (int k = 1; k <= 40; ++k) h.time_point(*s, k * 1e-9);
        const auto m = s->messages();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[1].rfind(message("dscope_step", "can't write " + f + ": Broken pipe: no point from ").substr(0, 60), 0), 0u)
            << m[1];
    }
    {
        // No reader at all: given up on after the wait.
        raw_file::set_reader_wait(50);
        auto& s = kept.emplace_back();
        s = h.add("dscope_trig", {{"pos_edge", 1}, {"nsamp", 5}, {"fname", f}});
        h.dc(*s);
        h.time_point(*s, 1e-9);
        EXPECT_EQ(s->messages(), std::vector<std::string>{message(
                                     "dscope_trig", "can't open " + f + ": a pipe that no process opened for reading within 0.05 s")});
    }
#endif
}

TEST_F(ScopeLifecycle, ADeviceIsWrittenAsAStreamWithOneNote)
{
#if defined(_WIN32)
    GTEST_SKIP() << "/dev/null has no Windows meaning";
#else
    // A triggered scope whose edges the host takes back: a stream keeps them,
    // and says so at its open only.
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 10}, {"fname", "/dev/null"}});
    s->set_state("strb", low);
    test::transient_plan plan{.stop = 6e-9, .max_step = 0.5e-9};
    plan.changes = {{"strb", 1e-9, high}, {"strb", 2e-9, low}, {"strb", 3e-9, high}};
    plan.rejections = {{1e-9, 0.8e-9}, {3e-9, 2.9e-9}};
    h.dc(*s);
    const auto r = test::run_transient(h, *s, plan);
    EXPECT_GT(r.rejected, 0);
    EXPECT_EQ(s->messages(), std::vector<std::string>{message("vscope_trig", raw_file::stream_note("/dev/null"))});
    EXPECT_EQ(s->shown("ncount").rvalue, 2.0);
#endif
}

}  // namespace
