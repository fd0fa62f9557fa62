// SPDX-License-Identifier: BSD-3-Clause
// A model's interface, declared once as a constexpr table: name, description,
// ports, parameters (type, default, limits) and static variables. The tables
// the host reads and the start of the descriptor record (describe()) are built
// from it at compile time, for each kind of parameter entry; the frame puts
// the host's descriptor around them (dlmain.cpp). The model function reaches
// its ports and parameters by name through `call` (model.h), so a misspelt or
// mistyped name is a build error.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "hosts/records.h"

namespace vostrane {

struct port_decl {
    const char* name;
    const char* description;
    host::direction direction;
    host::port_type type;
};

struct limit {
    bool set = false;
    double value = 0;
};

struct param_decl {
    const char* name;
    const char* description;
    host::data_type type;
    double default_number;  // an integer's default is stored here too
    const char* default_text;
    limit lower;
    limit upper;
};

// A static variable: a value the host shows (`show`, `print @a1[name]`)
// as what it is, a real, an integer or a text.
struct static_decl {
    const char* name;
    const char* description;
    host::data_type type;
};

struct model_interface {
    const char* name;
    const char* description;
    std::span<const port_decl> ports;
    std::span<const param_decl> params;
    std::span<const static_decl> statics;
    // A model with noise sources of its own in small-signal noise analysis
    // (ngspice 47 calls it for them): the parameters that host looks for,
    // after the others. Only that host's records carry them, and the noise
    // entry point; every other host's records are as without them.
    std::span<const param_decl> noise_params = {};
};

// ---- declaration helpers ----

struct limits {
    limit lower, upper;
};
constexpr limits no_limits{};
constexpr limits at_least(double low) { return {{true, low}, {}}; }
constexpr limits between(double low, double high) { return {{true, low}, {true, high}}; }
// The largest magnitude of a real parameter that a model's law needs finite
// (a time, a gain, a voltage that reaches the output): beyond any physical
// value, and far enough inside the double range that the laws' products and
// quotients of such values stay finite.
inline constexpr double largest_value = 1e30;
constexpr limits finite() { return between(-largest_value, largest_value); }
constexpr limits finite_at_least(double low) { return between(low, largest_value); }

constexpr port_decl input(const char* name, const char* description, host::port_type type)
{
    return {name, description, host::dir_in, type};
}
constexpr port_decl output(const char* name, const char* description, host::port_type type)
{
    return {name, description, host::dir_out, type};
}
constexpr param_decl real(const char* name, const char* description, double def, limits l = no_limits)
{
    return {name, description, host::type_real, def, nullptr, l.lower, l.upper};
}
constexpr param_decl integer(const char* name, const char* description, int def, limits l = no_limits)
{
    return {name, description, host::type_integer, double(def), nullptr, l.lower, l.upper};
}
constexpr param_decl text(const char* name, const char* description, const char* def)
{
    return {name, description, host::type_string, 0, def, {}, {}};
}
constexpr param_decl boolean(const char* name, const char* description, bool def)
{
    return {name, description, host::type_boolean, def ? 1.0 : 0.0, nullptr, {}, {}};
}

// What ngspice 47 looks for in a model that names its own noise sources: a
// boolean parameter of this name, on unless the netlist turns it off.
inline constexpr param_decl noise_source_switch[] = {
    boolean("noise_programmatic", "noise sources in .noise (ngspice 47)", true),
};

// ---- compile-time lookup by name ----

template <std::size_t N>
struct fixed_name {
    char s[N];
    consteval fixed_name(const char (&a)[N]) { std::copy_n(a, N, s); }
    constexpr std::string_view view() const { return {s, N - 1}; }
};

template <typename T>
consteval std::size_t index_of(std::span<const T> table, std::string_view name)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::string_view(table[i].name) == name) return i;
    throw "no such name in the model's interface";
}

// ---- the host's records, generated ----

namespace detail {

constexpr const char* port_type_text(host::port_type t)
{
    switch (t) {
    case host::port_v: return "v";
    case host::port_vd: return "vd";
    case host::port_i: return "i";
    case host::port_d: return "d";
    }
    throw "unknown port type";
}

// A default or limit in the value type V of the host's parameter entries
// (a record with a slot per type, or a union): the slot of its type set,
// every other byte 0.
template <typename V>
constexpr V value_of(host::data_type type, double number, const char* text)
{
    V v{};
    switch (type) {
    case host::type_boolean: v.bvalue = int(number); break;
    case host::type_integer: v.ivalue = int(number); break;
    case host::type_real: v.rvalue = number; break;
    case host::type_string: v.svalue = text; break;
    }
    return v;
}

constexpr int keyword_type(host::data_type type)
{
    switch (type) {
    case host::type_boolean: return host::kw_flag;
    case host::type_integer: return host::kw_integer;
    case host::type_real: return host::kw_real;
    case host::type_string: return host::kw_string;
    }
    throw "unknown data type";
}

// Model M's tables for a host with (Noise) or without small-signal noise of
// code models: with it, the noise parameters follow the others.
template <const model_interface& M, bool Noise>
struct tables {
    static constexpr std::size_t nc = M.ports.size(), ns = M.statics.size();
    static constexpr std::size_t np = M.params.size() + (Noise ? M.noise_params.size() : 0);
    static constexpr const param_decl& param(std::size_t i)
    {
        return i < M.params.size() ? M.params[i] : M.noise_params[i - M.params.size()];
    }

    // One allowed port type per connection: its default.
    static constexpr auto port_codes = [] {
        std::array<int, nc> a{};
        for (std::size_t i = 0; i < nc; ++i) a[i] = M.ports[i].type;
        return a;
    }();
    static constexpr auto port_texts = [] {
        std::array<const char*, nc> a{};
        for (std::size_t i = 0; i < nc; ++i) a[i] = port_type_text(M.ports[i].type);
        return a;
    }();

    static constexpr auto conn = [] {
        std::array<host::conn_entry, nc> a{};
        for (std::size_t i = 0; i < nc; ++i) {
            const port_decl& p = M.ports[i];
            a[i] = {.name = p.name,
                    .description = p.description,
                    .direction = p.direction,
                    .default_port_type = p.type,
                    .default_type_text = port_texts[i],
                    .num_allowed_types = 1,
                    .allowed_types = &port_codes[i],
                    .allowed_type_texts = &port_texts[i],
                    .is_array = 0,
                    .has_lower_bound = 0,
                    .lower_bound = 0,
                    .has_upper_bound = 0,
                    .upper_bound = 0,
                    .null_allowed = 0};
        }
        return a;
    }();

    // The classic entries: every value in a 40-byte record with a slot per type.
    static constexpr auto classic_param = [] {
        std::array<host::param_entry_classic, np> a{};
        for (std::size_t i = 0; i < np; ++i) {
            const param_decl& p = param(i);
            a[i] = {.name = p.name,
                    .description = p.description,
                    .data_type = p.type,
                    .has_default = 1,
                    .default_value = value_of<host::value_record>(p.type, p.default_number, p.default_text),
                    .has_lower_limit = p.lower.set,
                    .lower_limit = value_of<host::value_record>(p.type, p.lower.set ? p.lower.value : 0, nullptr),
                    .has_upper_limit = p.upper.set,
                    .upper_limit = value_of<host::value_record>(p.type, p.upper.set ? p.upper.value : 0, nullptr),
                    .is_array = 0,
                    .has_conn_ref = 0,
                    .conn_ref = 0,
                    .has_lower_bound = 0,
                    .lower_bound = 0,
                    .has_upper_bound = 0,
                    .upper_bound = 0,
                    .null_allowed = 0};
        }
        return a;
    }();

#if !defined(VOSTRANE_HOST_XSPICE32)
    // The compact entries: one default each, in an array of its own, and
    // null allowed, so that a netlist may leave the parameter at it.
    static constexpr auto defaults = [] {
        std::array<host::parse_value, np> a{};
        for (std::size_t i = 0; i < np; ++i)
            a[i] = value_of<host::parse_value>(param(i).type, param(i).default_number, param(i).default_text);
        return a;
    }();
    static constexpr auto compact_param = [] {
        std::array<host::param_entry_compact, np> a{};
        for (std::size_t i = 0; i < np; ++i) {
            const param_decl& p = param(i);
            a[i] = {.name = p.name,
                    .description = p.description,
                    .data_type = p.type,
                    .num_defaults = 1,
                    .defaults = &defaults[i],
                    .has_lower_limit = p.lower.set,
                    .lower_limit = value_of<host::parse_value>(p.type, p.lower.set ? p.lower.value : 0, nullptr),
                    .has_upper_limit = p.upper.set,
                    .upper_limit = value_of<host::parse_value>(p.type, p.upper.set ? p.upper.value : 0, nullptr),
                    .is_array = 0,
                    .has_conn_ref = 0,
                    .conn_ref = 0,
                    .has_lower_bound = 0,
                    .lower_bound = 0,
                    .has_upper_bound = 0,
                    .upper_bound = 0,
                    .null_allowed = 1};
        }
        return a;
    }();
#endif

    template <typename P>
    static constexpr const P* params()
    {
        if constexpr (std::is_same_v<P, host::param_entry_classic>)
            return classic_param.data();
#if !defined(VOSTRANE_HOST_XSPICE32)
        else
            return compact_param.data();
#endif
    }

    static constexpr auto inst_var = [] {
        std::array<host::inst_var_entry, ns> a{};
        for (std::size_t i = 0; i < ns; ++i)
            a[i] = {M.statics[i].name, M.statics[i].description, M.statics[i].type, 0};
        return a;
    }();

    // Parameters are model keywords with ids 0 .. np-1; static variables are
    // report-only instance keywords whose ids run on after them.
    static constexpr auto model_keywords = [] {
        std::array<host::keyword_entry, np> a{};
        for (std::size_t i = 0; i < np; ++i)
            a[i] = {param(i).name, int(i), host::kw_set | host::kw_ask | keyword_type(param(i).type), param(i).description};
        return a;
    }();
    static constexpr auto instance_keywords = [] {
        std::array<host::keyword_entry, ns> a{};
        for (std::size_t i = 0; i < ns; ++i)
            a[i] = {M.statics[i].name, int(np + i), host::kw_ask | keyword_type(M.statics[i].type),
                    M.statics[i].description};
        return a;
    }();

    static constexpr int zero = 0;
    static constexpr int num_instance_parms = int(ns);
    static constexpr int num_model_parms = int(np);
};

}  // namespace detail

// The start of model M's descriptor record, with parameter entries of type P
// (the host's), for a host with or without small-signal noise of code models:
// everything up to the flags. fn is the model function.
template <const model_interface& M, typename P, bool Noise = false>
constexpr host::descriptor_head describe(host::model_function fn)
{
    using T = detail::tables<M, Noise && !M.noise_params.empty()>;
    return {
        .name = M.name,
        .description = M.description,
        .terms = &T::zero,
        .num_names = &T::zero,
        .term_names = nullptr,
        .num_instance_parms = &T::num_instance_parms,
        .instance_parms = T::ns ? T::instance_keywords.data() : nullptr,
        .num_model_parms = &T::num_model_parms,
        .model_parms = T::model_keywords.data(),
        .model = fn,
        .num_conn = int(T::nc),
        .conn = T::conn.data(),
        .num_param = int(T::np),
        .param = T::template params<P>(),
        .num_inst_var = int(T::ns),
        .inst_var = T::ns ? T::inst_var.data() : nullptr,
        .flags = 0,
    };
}

}  // namespace vostrane
