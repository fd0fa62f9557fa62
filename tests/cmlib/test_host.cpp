#include "test_host.h"

#include <cmath>
#include <stdexcept>

#include "forward.h"

extern "C" {
vostrane::host::descriptor** CMdevs();
int* CMdevNum();
vostrane::host::core_slot** CMgetCoreItfPtr();
}

namespace vostrane::test {

namespace {

test_host* bound = nullptr;

// The services, as the core-function table's slots.
void* s_analog_get(int tag, int timepoint) { return bound->analog_get(tag, timepoint); }
void* s_event_get(int tag, int timepoint) { return bound->event_get(tag, timepoint); }
#if defined(VOSTRANE_HOST_XSPICE32)
void* s_analog_alloc(int tag, int bytes)
{
    bound->analog_alloc(tag, bytes);
    return bound->analog_get(tag, 0);
}
void* s_event_alloc(int tag, int bytes)
{
    bound->event_alloc(tag, bytes);
    return bound->event_get(tag, 0);
}
#else
void s_analog_alloc(int tag, int bytes) { bound->analog_alloc(tag, bytes); }
void s_event_alloc(int tag, int bytes) { bound->event_alloc(tag, bytes); }
#endif
int s_perm(double t)
{
    bound->perm_breakpoints.push_back(t);
    return 0;
}
int s_temp(double t)
{
    bound->temp_breakpoints.push_back(t);
    return 0;
}
int s_queue(double t)
{
    bound->queued_events.push_back(t);
    return 0;
}
int s_message(const char* text)
{
    bound->messages.push_back({bound->current, text});
    return 0;
}

template <typename F>
host::core_slot as_slot(F f)
{
    return reinterpret_cast<host::core_slot>(f);
}

// Moves a byte vector to new storage, as the host moves its state vectors.
void move_storage(std::vector<unsigned char>& v)
{
    if (v.empty()) return;
    std::vector<unsigned char> moved(v.size() + 64);
    moved.resize(v.size());
    std::memcpy(moved.data(), v.data(), v.size());
    v.swap(moved);
}

}  // namespace

test_host::test_host() : table(host::slot::count, nullptr)
{
    namespace s = host::slot;
    table[s::cm_analog_alloc] = as_slot(s_analog_alloc);
    table[s::cm_analog_get_ptr] = as_slot(s_analog_get);
    table[s::cm_analog_set_temp_bkpt] = as_slot(s_temp);
    table[s::cm_analog_set_perm_bkpt] = as_slot(s_perm);
    table[s::cm_event_alloc] = as_slot(s_event_alloc);
    table[s::cm_event_get_ptr] = as_slot(s_event_get);
    table[s::cm_event_queue] = as_slot(s_queue);
    table[s::cm_message_send] = as_slot(s_message);
    bound = this;
    *CMgetCoreItfPtr() = table.data();
}

test_host::~test_host()
{
    *CMgetCoreItfPtr() = nullptr;
    bound = nullptr;
}

const host::descriptor& test_host::model(const std::string& name)
{
    host::descriptor** devs = CMdevs();
    for (int i = 0; i < *CMdevNum(); ++i)
        if (name == devs[i]->name) return *devs[i];
    throw std::invalid_argument("no model " + name);
}

std::unique_ptr<instance> test_host::add(const std::string& name, std::vector<param_setting> settings)
{
    auto inst = std::make_unique<instance>(*this, model(name));
    for (const param_setting& s : settings) {
        int i = 0;
        while (i < inst->desc.num_param && s.name != inst->desc.param[i].name) ++i;
        if (i == inst->desc.num_param) throw std::invalid_argument("no parameter " + s.name);
        host::value_cell& cell = inst->param_values[i];
        switch (inst->desc.param[i].data_type) {
        case host::type_integer: cell.ivalue = std::get<int>(s.v); break;
        case host::type_real:
            cell.rvalue = std::holds_alternative<int>(s.v) ? std::get<int>(s.v) : std::get<double>(s.v);
            break;
        case host::type_string:
            inst->texts[i] = std::get<std::string>(s.v);
            cell.pvalue = inst->texts[i].data();
            break;
        }
    }
    instances.push_back(inst.get());
    return inst;
}

instance::instance(test_host& h, const host::descriptor& d) : host_(h), desc(d)
{
    const int nc = d.num_conn, np = d.num_param, nv = d.num_inst_var;
    conns.resize(nc);
    ports.resize(nc);
    port_ptrs.resize(nc);
    conn_ptrs.resize(nc);
    digital_in.resize(nc);
    digital_out.resize(nc);
    accepted_inputs.resize(nc);
    for (int i = 0; i < nc; ++i) {
        const host::conn_entry& e = d.conn[i];
        host::port_data& p = ports[i];
        p.type = e.default_port_type;
        if (e.default_port_type == host::port_d) {
            p.input.pvalue = &digital_in[i];
            p.output.pvalue = &digital_out[i];
        }
        port_ptrs[i] = &p;
        conns[i] = {e.name, e.description, 0, e.direction == host::dir_in, e.direction == host::dir_out, 1,
                    &port_ptrs[i]};
        conn_ptrs[i] = &conns[i];
    }
    params.resize(np);
    param_ptrs.resize(np);
    param_values.resize(np);
    texts.resize(np);
    for (int i = 0; i < np; ++i) {
        const host::param_entry& e = d.param[i];
        host::value_cell& cell = param_values[i];
        switch (e.data_type) {
        case host::type_integer: cell.ivalue = e.default_value.ivalue; break;
        case host::type_real: cell.rvalue = e.default_value.rvalue; break;
        case host::type_string:
            texts[i] = e.default_value.svalue;
            cell.pvalue = texts[i].data();
            break;
        }
        params[i] = {0, 1, &param_values[i]};
        param_ptrs[i] = &params[i];
    }
    vars.resize(nv);
    var_ptrs.resize(nv);
    var_values.resize(nv);
    for (int i = 0; i < nv; ++i) {
        vars[i] = {1, &var_values[i]};
        var_ptrs[i] = &vars[i];
    }
    rec.num_conn = nc;
    rec.conn = conn_ptrs.data();
    rec.num_param = np;
    rec.param = param_ptrs.data();
    rec.num_inst_var = nv;
    rec.inst_var = nv ? var_ptrs.data() : nullptr;
}

// The models never free the cells they park in their pointer slots, as the
// host never tears an instance down; keeping the addresses here tells the leak
// checker that the cells are meant to outlive the instance.
// (never destroyed: the leak checker looks after static destructors have run)
std::vector<void*>* const parked_cells = new std::vector<void*>;

instance::~instance()
{
    std::erase(host_.instances, this);
    for (const host::value_cell& v : var_values)
        if (v.pvalue) parked_cells->push_back(v.pvalue);
}

int instance::port(const std::string& name) const
{
    for (int i = 0; i < desc.num_conn; ++i)
        if (name == desc.conn[i].name) return i;
    throw std::invalid_argument("no port " + name);
}

void instance::set_voltage(const std::string& name, double v) { ports[port(name)].input.rvalue = v; }
void instance::set_state(const std::string& name, int state) { digital_in[port(name)] = {state, 0}; }
host::digital_state& instance::output_state(const std::string& name) { return digital_out[port(name)]; }

void* instance::slot(const std::string& var)
{
    for (int i = 0; i < desc.num_inst_var; ++i)
        if (var == desc.inst_var[i].name) return var_values[i].pvalue;
    throw std::invalid_argument("no static variable " + var);
}

std::vector<std::string> instance::messages() const
{
    std::vector<std::string> out;
    for (const auto& m : host_.messages)
        if (m.from == this) out.push_back(m.text);
    return out;
}

bool instance::only_digital_ports() const
{
    for (int i = 0; i < desc.num_conn; ++i)
        if (desc.conn[i].default_port_type != host::port_d) return false;
    return true;
}

bool instance::has_digital_ports() const
{
    for (int i = 0; i < desc.num_conn; ++i)
        if (desc.conn[i].default_port_type == host::port_d) return true;
    return false;
}

void test_host::call(instance& inst, const call_options& o)
{
    inst.rec.init = inst.called ? 0 : 1;
    inst.rec.anal_type = o.analysis;
    inst.rec.anal_init = o.first_iteration ? 1 : 0;
    inst.rec.call_type = o.kind;
    inst.rec.time = o.time;
    inst.rec.t[0] = o.time;
    // In event calls the host leaves the past times undefined.
    inst.rec.t[1] = o.kind == host::call_event ? std::nan("") : o.t1;
    current = &inst;
    inst.desc.model(&inst.rec);
    current = nullptr;
    inst.called = true;
}

void test_host::accept()
{
    for (instance* i : instances) {
        i->analog_accepted = i->analog_now;
        i->event_accepted = i->event_now;
    }
}

namespace {
bool analog_port(const host::port_data& p) { return p.type != host::port_d; }
}  // namespace

void test_host::dc(instance& inst, int calls)
{
    for (int k = 0; k < calls; ++k) {
        bool event = inst.only_digital_ports() || (!inst.called && inst.has_digital_ports());
        call(inst, {.analysis = host::analysis_dc, .time = 0, .t1 = 0,
                    .kind = event ? host::call_event : host::call_analog, .first_iteration = k == 0});
    }
    accept();
    for (std::size_t i = 0; i < inst.ports.size(); ++i) inst.accepted_inputs[i] = inst.ports[i].input.rvalue;
    inst.accepted_time = 0;
}

void test_host::time_point(instance& inst, double t, int iterations)
{
    if (inst.only_digital_ports()) {  // event-driven only: one call at the event time
        call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
        accept();
        inst.accepted_time = t;
        return;
    }
    std::vector<double> now(inst.ports.size());
    for (std::size_t i = 0; i < inst.ports.size(); ++i) {
        now[i] = inst.ports[i].input.rvalue;
        if (analog_port(inst.ports[i])) inst.ports[i].input.rvalue = inst.accepted_inputs[i];
    }
    inst.analog_now = inst.analog_accepted;
    call(inst, {.analysis = host::analysis_tran, .time = t, .t1 = inst.accepted_time, .kind = host::call_analog,
                .first_iteration = true});
    for (std::size_t i = 0; i < inst.ports.size(); ++i)
        if (analog_port(inst.ports[i])) inst.ports[i].input.rvalue = now[i];
    for (int k = 0; k < iterations; ++k)
        call(inst, {.analysis = host::analysis_tran, .time = t, .t1 = inst.accepted_time,
                    .kind = host::call_analog, .first_iteration = false});
    if (inst.has_digital_ports())
        call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
    accept();
    for (std::size_t i = 0; i < inst.ports.size(); ++i)
        if (analog_port(inst.ports[i])) inst.accepted_inputs[i] = inst.ports[i].input.rvalue;
    inst.accepted_time = t;
}

void test_host::edge(instance& inst, double t)
{
    std::vector<double> now(inst.ports.size());
    for (std::size_t i = 0; i < inst.ports.size(); ++i) {
        now[i] = inst.ports[i].input.rvalue;
        if (analog_port(inst.ports[i])) inst.ports[i].input.rvalue = inst.accepted_inputs[i];
    }
    call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
    for (std::size_t i = 0; i < inst.ports.size(); ++i)
        if (analog_port(inst.ports[i])) inst.ports[i].input.rvalue = now[i];
    accept();
}

void test_host::rejected_point(instance& inst, double t, int iterations)
{
    inst.analog_now = inst.analog_accepted;
    for (int k = 0; k <= iterations; ++k)
        call(inst, {.analysis = host::analysis_tran, .time = t, .t1 = inst.accepted_time,
                    .kind = host::call_analog, .first_iteration = k == 0});
    inst.analog_now = inst.analog_accepted;
}

namespace {

constexpr unsigned char fresh_byte = 0xff;

void* block_at(std::vector<instance::block>& blocks, std::vector<unsigned char>& bytes, int tag)
{
    for (const instance::block& b : blocks)
        if (b.tag == tag) return bytes.data() + b.offset;
    return nullptr;
}

void add_block(std::vector<instance::block>& blocks, std::vector<unsigned char>& now,
               std::vector<unsigned char>& accepted, int tag, int bytes)
{
    // Blocks start 8-aligned. ngspice does not clear new state memory; here it
    // holds all ones (a NaN as a double, -1 as an int), so that a model reading
    // a cell before writing it shows.
    std::size_t offset = (now.size() + 7) / 8 * 8;
    blocks.push_back({tag, offset, bytes});
    now.resize(offset + bytes, fresh_byte);
    accepted.resize(offset + bytes, fresh_byte);
}

}  // namespace

void test_host::analog_alloc(int tag, int bytes)
{
    allocations.push_back({true, tag, bytes});
    add_block(current->analog_blocks, current->analog_now, current->analog_accepted, tag, bytes);
    for (instance* i : instances) {
        move_storage(i->analog_now);
        move_storage(i->analog_accepted);
    }
}

void test_host::event_alloc(int tag, int bytes)
{
    allocations.push_back({false, tag, bytes});
    add_block(current->event_blocks, current->event_now, current->event_accepted, tag, bytes);
    for (instance* i : instances) {
        move_storage(i->event_now);
        move_storage(i->event_accepted);
    }
}

void* test_host::analog_get(int tag, int timepoint)
{
    if (timepoint == 0) return block_at(current->analog_blocks, current->analog_now, tag);
    return current->rec.init ? nullptr : block_at(current->analog_blocks, current->analog_accepted, tag);
}

void* test_host::event_get(int tag, int timepoint)
{
    if (timepoint == 0) return block_at(current->event_blocks, current->event_now, tag);
    return current->rec.init ? nullptr : block_at(current->event_blocks, current->event_accepted, tag);
}

}  // namespace vostrane::test
