// SPDX-License-Identifier: BSD-3-Clause
// vostrane-interface: prints every model's interface (ports, parameters with
// their defaults and limits, static variables) as one JSON document, from the
// same constexpr tables that the host's records are built from. The man page
// of the models, the editors' symbols and the tests that keep them in step
// are made from its output, so none of them can drift from the library.
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "float_chars.h"
#include "interface.h"
#include "models/dscope_step_ifstmp.h"
#include "models/dscope_trig_ifstmp.h"
#include "models/inoise_flk_ifstmp.h"
#include "models/inoise_thn_ifstmp.h"
#include "models/inoise_thu_ifstmp.h"
#include "models/quant2lsh_ifstmp.h"
#include "models/vscope_step_ifstmp.h"
#include "models/vscope_trig_ifstmp.h"
#include "models/vsource_file_ifstmp.h"
#include "models/zinteg2lim_ifstmp.h"
#include "models/zinteg2sc_ifstmp.h"

namespace {

using namespace vostrane;

// In the order of the library's device table.
constexpr const model_interface* models[] = {
    &dscope_step, &dscope_trig, &inoise_flk, &inoise_thn, &inoise_thu, &quant2lsh,
    &vsource_file, &vscope_step, &vscope_trig, &zinteg2lim, &zinteg2sc,
};

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The shortest text that reads back as the same double.
std::string number(double v)
{
    char buf[32];
    return std::string(buf, vostrane::put_shortest(buf, buf + sizeof buf, v));
}

const char* type_name(host::data_type t)
{
    switch (t) {
    case host::type_boolean: return "boolean";
    case host::type_integer: return "int";
    case host::type_real: return "real";
    case host::type_string: return "string";
    }
    return "?";
}

std::string value(const param_decl& p, double v)
{
    if (p.type == host::type_boolean) return v != 0 ? "true" : "false";
    return p.type == host::type_integer ? std::to_string(int(v)) : number(v);
}

std::string limit_text(const param_decl& p, const limit& l) { return l.set ? value(p, l.value) : "null"; }

void print_params(const char* key, std::span<const param_decl> params)
{
    std::printf("],\n   \"%s\": [", key);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const param_decl& p = params[i];
        std::string def = p.type == host::type_string ? quoted(p.default_text) : value(p, p.default_number);
        std::printf("%s\n    {\"name\": %s, \"description\": %s, \"type\": \"%s\", \"default\": %s,"
                    " \"min\": %s, \"max\": %s}",
                    i ? "," : "", quoted(p.name).c_str(), quoted(p.description).c_str(), type_name(p.type),
                    def.c_str(), limit_text(p, p.lower).c_str(), limit_text(p, p.upper).c_str());
    }
}

void print_model(const model_interface& m, bool last)
{
    std::printf("  {\"name\": %s, \"description\": %s,\n", quoted(m.name).c_str(), quoted(m.description).c_str());
    std::printf("   \"ports\": [");
    for (std::size_t i = 0; i < m.ports.size(); ++i) {
        const port_decl& p = m.ports[i];
        std::printf("%s\n    {\"name\": %s, \"description\": %s, \"direction\": \"%s\", \"type\": \"%s\"}",
                    i ? "," : "", quoted(p.name).c_str(), quoted(p.description).c_str(),
                    p.direction == host::dir_in ? "in" : "out", detail::port_type_text(p.type));
    }
    print_params("params", m.params);
    // Read by ngspice 47 only, whose noise analysis calls the model for its
    // noise sources; no other host's records hold them.
    print_params("noise_params", m.noise_params);
    std::printf("],\n   \"statics\": [");
    for (std::size_t i = 0; i < m.statics.size(); ++i) {
        const static_decl& s = m.statics[i];
        std::printf("%s\n    {\"name\": %s, \"description\": %s, \"type\": \"%s\"}", i ? "," : "",
                    quoted(s.name).c_str(), quoted(s.description).c_str(), type_name(s.type));
    }
    std::printf("]}%s\n", last ? "" : ",");
}

}  // namespace

int main()
{
    std::printf("{\"models\": [\n");
    for (std::size_t i = 0; i < std::size(models); ++i) print_model(*models[i], i + 1 == std::size(models));
    std::printf("]}\n");
    return std::ferror(stdout) || std::fflush(stdout) ? 2 : 0;
}
