// SPDX-License-Identifier: BSD-3-Clause
// Parameters held to their declared limits on every host: each model, as the
// host's own parameter entries declare them (the test host passes values on
// as given, as ngspice up to 44 does).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "library.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::param_setting;
using test::test_host;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string number(double v)
{
    char s[32];
    return std::string(s, std::to_chars(s, s + sizeof s, v).ptr);
}

std::vector<std::string> model_names()
{
    test_host h;
    std::vector<std::string> names;
    descriptor_record** devs = CMdevs();
    for (int i = 0; i < *CMdevNum(); ++i) names.push_back(reinterpret_cast<const host::descriptor_head*>(devs[i])->name);
    return names;
}

// One value beyond a limit, and the message its first call gives.
struct beyond {
    const char* param;
    double given;
    std::string message;
};

// For every number parameter with a limit: a value just beyond each limit,
// one far beyond it (infinite, for a real), NaN for a real, and the limit
// itself, which passes unsaid.
TEST(ParameterLimits, EveryDeclaredLimitHoldsWithOneMessageAtTheFirstCall)
{
    int held = 0;
    for (const std::string& model : model_names()) {
        test_host h;
        std::vector<std::unique_ptr<test::instance>> kept;  // messages are told apart by instance
        const host::descriptor_head& d = test_host::model(model);
        for (int i = 0; i < d.num_param; ++i) {
            const test::param_info p = h.param(d, i);
            if (p.data_type == host::type_string) continue;
            const bool real = p.data_type == host::type_real;
            const auto limit = [&](const host::value_cell& v) { return real ? v.rvalue : double(v.ivalue); };
            std::vector<beyond> cases;
            std::vector<double> unsaid;
            const std::string name = p.name;
            if (p.has_lower_limit) {
                const double lo = limit(p.lower_limit);
                const std::string said = " is below its limit " + number(lo) + ": " + number(lo) + " is used";
                const double just = real ? std::nextafter(lo, -inf) : lo - 1;
                cases.push_back({p.name, just, name + "=" + number(just) + said});
                if (real) cases.push_back({p.name, -inf, name + "=-inf" + said});
                if (real) cases.push_back({p.name, nan, name + "=nan is not a number: " + number(lo) + " is used"});
                unsaid.push_back(lo);
            }
            if (p.has_upper_limit) {
                const double hi = limit(p.upper_limit);
                const std::string said = " is above its limit " + number(hi) + ": " + number(hi) + " is used";
                const double just = real ? std::nextafter(hi, inf) : hi + 1;
                cases.push_back({p.name, just, name + "=" + number(just) + said});
                if (real) cases.push_back({p.name, inf, name + "=inf" + said});
                unsaid.push_back(hi);
            }
            for (const beyond& b : cases) {
                SCOPED_TRACE(model + " " + b.message);
                param_setting s{b.param, b.given};
                if (!real) s.v = int(b.given);
                auto& inst = kept.emplace_back(h.add(model, {s}));
                h.dc(*inst);
                // Only the hold speaks of the parameter's value; a model may
                // say more of its own (a noise source refuses a step of 0).
                std::vector<std::string> of_value;
                for (const std::string& m : inst->messages())
                    if (m.find(name + "=") != std::string::npos) of_value.push_back(m);
                EXPECT_EQ(of_value, std::vector<std::string>{"\n*** " + model + " error: " + b.message + " !\n"});
                ++held;
            }
            for (double v : unsaid) {
                param_setting s{p.name, v};
                if (!real) s.v = int(v);
                auto& inst = kept.emplace_back(h.add(model, {s}));
                h.dc(*inst);
                for (const std::string& m : inst->messages())
                    EXPECT_EQ(m.find(name + "="), std::string::npos) << model << " " << name << " at its limit: " << m;
            }
        }
    }
    EXPECT_GE(held, 40) << "every model's limits";
}

// What the law of each integrator makes of values beyond the double range
// or at its edge: the output of a held value, finite, never inf or NaN.
TEST(ParameterLimits, IntegratorsRunWithHeldValuesAndStayFinite)
{
    struct row {
        const char* model;
        std::vector<param_setting> given, held;  // the same run either way
    };
    const row rows[] = {
        {"zinteg2sc", {{"gbw", inf}}, {{"gbw", 1e30}}},
        {"zinteg2sc", {{"sr", inf}, {"gbw", inf}}, {{"sr", 1e30}, {"gbw", 1e30}}},
        {"zinteg2sc", {{"kgain", inf}}, {{"kgain", 1e30}}},
        {"zinteg2sc", {{"kgain", nan}, {"g", -1.0}}, {{"kgain", 0.0}, {"g", 0.0}}},
        {"zinteg2sc", {{"out_max", inf}, {"out_min", -inf}, {"sr", 1e9}}, {{"out_max", 1e30}, {"out_min", -1e30}, {"sr", 1e9}}},
        {"zinteg2lim", {{"out_ic", inf}, {"out_max", inf}}, {{"out_ic", 1e30}, {"out_max", 1e30}}},
        {"zinteg2lim", {{"out_min", nan}}, {{"out_min", -1e30}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.model) + " " + r.given[0].name);
        test_host h;
        auto given = h.add(r.model, r.given), held = h.add(r.model, r.held);
        for (auto* i : {given.get(), held.get()}) {
            i->set_state("clk", 1);
            i->set_voltage("inp", 0.5);
            h.dc(*i);
        }
        EXPECT_EQ(given->output("out"), held->output("out")) << "operating point";
        for (int k = 1; k <= 4; ++k)
            for (auto* i : {given.get(), held.get()}) {
                h.time_point(*i, k * 1e-6 - 0.5e-6);
                i->set_state("clk", k % 2 ? 0 : 1);
                h.edge(*i, k * 1e-6);
            }
        EXPECT_TRUE(std::isfinite(given->output("out"))) << given->output("out");
        EXPECT_EQ(given->output("out"), held->output("out"));
        EXPECT_FALSE(given->messages().empty());
    }
}

}  // namespace
