// SPDX-License-Identifier: BSD-3-Clause
#include "test_host.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "forward.h"
#include "hosts/records.h"
#include "library.h"
#if defined(VOSTRANE_HOST_XSPICE32)
#include "hosts/xspice32.h"
#else
#include "binding.h"
#endif

namespace vostrane::test {

namespace {

// Allocations left before memory runs out; negative: no end. Only the
// library's own allocations count: those made while a model function runs,
// outside the host's services.
long allocations_left = -1;
// True just while call() or noise_call() is inside desc.model; the replaced operator new at the
// end reads it to decide whether an allocation is charged.
bool in_library = false;

// The host's work inside a model call: its allocations always succeed.
struct host_work {
    // The earlier value is put back rather than true, so a service reached outside a model call
    // leaves the flag false.
    bool was = in_library;
    host_work() { in_library = false; }
    ~host_work() { in_library = was; }
};

}  // namespace

// With allowed = 2 two library allocations succeed and the third throws std::bad_alloc, as do
// later ones until memory_returns(). With 0 the very first one throws.
void memory_runs_out_after(long allowed) { allocations_left = allowed; }
void memory_returns() { allocations_left = -1; }

namespace {

// The services below are plain functions in a table and get no host argument, so they find their
// host here. One host can therefore be bound at a time: a second constructor would redirect the
// services of the first.
test_host* bound = nullptr;

#if defined(VOSTRANE_HOST_XSPICE32)
using H32 = host::xspice32_host;
constexpr host::host_profile xspice32_profile = {
    .name = H32::name,
    .same_as = "",
    .signs = {.size_offset = int(offsetof(H32::descriptor, sizeof_instance)),
              .instance_size = H32::instance_size,
              .model_size = H32::model_size,
              .null_text = false,
              .newtrunc_text = false,
              .param_stride = int(sizeof(H32::param_entry))},
    .records = host::offsets_of<H32::call_record, H32::port_record>(),
    .slots = H32::slots,
    .descriptors = nullptr,
    .descriptor_size = sizeof(H32::descriptor)};
#else
// Kept outside the constructor because the probe installed there is a lambda without captures and
// can read only what has static storage.
binding::process_signs shown_signs;
#endif

// Index into known_hosts(), starting at the last entry. The list must not be empty, since 0 - 1
// would wrap around.
std::size_t chosen = known_hosts().size() - 1;

#if !defined(VOSTRANE_HOST_XSPICE32)
// The constructor makes the table at least table_room slots long, so with this check a profile
// with few slots still gets a table that covers table_reach.
static_assert(test_host::table_room >= binding::table_reach);
#endif

// The services, as the core-function table's slots.
void* s_analog_get(int tag, int timepoint)
{
    host_work w;
    return bound->analog_get(tag, timepoint);
}
void* s_event_get(int tag, int timepoint)
{
    host_work w;
    return bound->event_get(tag, timepoint);
}
#if defined(VOSTRANE_HOST_XSPICE32)
void* s_analog_alloc(int tag, int bytes)
{
    host_work w;
    bound->analog_alloc(tag, bytes);
    // Fetched only after the allocation, which moves the state storage; a pointer taken earlier
    // would be stale. Time point 0 selects the current values, not the accepted ones.
    return bound->analog_get(tag, 0);
}
void* s_event_alloc(int tag, int bytes)
{
    host_work w;
    bound->event_alloc(tag, bytes);
    return bound->event_get(tag, 0);
}
#else
// This form returns nothing, so a model has to ask s_analog_get for the address afterwards.
void s_analog_alloc(int tag, int bytes)
{
    host_work w;
    bound->analog_alloc(tag, bytes);
}
void s_event_alloc(int tag, int bytes)
{
    host_work w;
    bound->event_alloc(tag, bytes);
}
#endif
int s_perm(double t)
{
    // Without this guard the push_back below would be charged to the library's allowance and could
    // throw in the middle of a service.
    host_work w;
    bound->perm_breakpoints.push_back(t);
    return 0;
}
int s_temp(double t)
{
    host_work w;
    bound->temp_breakpoints.push_back(t);
    return 0;
}
int s_queue(double t)
{
    host_work w;
    bound->queued_events.push_back(t);
    // Keeps who posted the event and at what simulation time next to the event's own time. Outside
    // a model call there is no current instance, and the time is noted as 0.
    bound->queue_posts.push_back({bound->current, bound->current ? bound->current->rec.time : 0.0, t});
    return 0;
}
int s_message(const char* text)
{
    host_work w;
    // The sender is kept with the text, so that instance::messages() can pick out its own.
    bound->messages.push_back({bound->current, text});
    return 0;
}
// The later slots hold what the host keeps there, so that the library can
// tell the release by its table: one stream function three times, the
// allocators in their pattern, the complex functions, the KLU bindings.
void* s_stream() { return nullptr; }
// These allocators stay on the C heap throughout, so blocks can pass between them and s_txfree,
// and they never go through the counting operator new.
void* s_tmalloc(std::size_t n) { return std::calloc(1, n); }
void* s_tcalloc(std::size_t n, std::size_t m) { return std::calloc(n, m); }
void* s_trealloc(void* p, std::size_t n) { return std::realloc(p, n); }
void s_txfree(void* p) { std::free(p); }
host::complex_value s_complex_set(double re, double im) { return {re, im}; }
host::complex_value s_complex_add(host::complex_value x, host::complex_value y) { return {x.real + y.real, x.imag + y.imag}; }
host::complex_value s_complex_subtract(host::complex_value x, host::complex_value y)
{
    return {x.real - y.real, x.imag - y.imag};
}
// For example (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
host::complex_value s_complex_multiply(host::complex_value x, host::complex_value y)
{
    return {x.real * y.real - x.imag * y.imag, x.real * y.imag + x.imag * y.real};
}
// Multiplies by the conjugate of y and divides by its squared magnitude: (-5 + 10i) / (3 + 4i) has
// d = 25, so it gives 25/25 = 1 and 50/25 = 2.
host::complex_value s_complex_divide(host::complex_value x, host::complex_value y)
{
    const double d = y.real * y.real + y.imag * y.imag;
    return {(x.real * y.real + x.imag * y.imag) / d, (x.imag * y.real - x.real * y.imag) / d};
}
// Each K makes a function of its own with its own result, 40, 41 or 42 for the three slots filled
// below, so a test can tell which slot was called.
template <int K>
int s_bind(void*, void*)
{
    return 40 + K;
}
// ngspice 47's noise analysis of code models, which the host calls through
// the descriptor's noise entry point: a mark the tests can tell.
int s_mif_noise(int mode, int operation, void*, void*, void*, double* density)
{
    // Mode and operation can both be read back from the one number while operation stays below
    // 1000: mode 2 and operation 3 give 2003.
    if (density) *density = 1000.0 * mode + operation;
    return 47;
}
// Its registration of a noise source, as ngspice 47 does it: the index counts
// the calls of one noise call; a registering call keeps the source.
int s_noise_add_source(const char* name, int conn, int port, int type)
{
    host_work w;
    // Null outside noise_call(), and also inside it when the profile has no place for noise data;
    // the source is then refused with -1.
    host::noise_data* n = bound->noise_now;
    if (!n || !name || type < host::noise_current || type > host::noise_current_neg) return -1;
    // Taken after the checks, so a refused source uses up no index. Each noise_call() starts again
    // from zeroed data: a model that adds its sources in the same order gets the same indices, 0,
    // 1 and so on, as when it registered them.
    const int k = n->next_index++;
    if (n->registering) {
        bound->noise_sources.push_back({bound->current, std::string("_") + name, conn, port, type});
        ++n->num_sources;
    }
    return k;
}

// Brings functions of different signatures to the table's one slot type. A slot must be cast back
// to the function's real type before it is called.
template <typename F>
host::core_slot as_slot(F f)
{
    return reinterpret_cast<host::core_slot>(f);
}

// Moves a byte vector to new storage, as the host moves its state vectors.
void move_storage(std::vector<unsigned char>& v)
{
    if (v.empty()) return;
    // Allocated while the old block is still held, so the address is certain to change.
    std::vector<unsigned char> moved(v.size() + 64);
    // Shrinking keeps the allocation, so the bytes stay in the block just obtained.
    moved.resize(v.size());
    std::memcpy(moved.data(), v.data(), v.size());
    // The old block leaves with the local vector and is freed on return; pointers into it are
    // dangling from then on.
    v.swap(moved);
}

// Rounds up to whole max_align_t units, so a record stored in them is aligned for its members.
// With 32-byte units, 33 bytes need (33 + 31) / 32 = 2 and 0 bytes need none.
std::size_t words(std::size_t bytes) { return (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t); }

// A value of either kind of parameter entry as a value cell.
template <typename V>
host::value_cell cell_of(int type, const V& v)
{
    // Cleared first, so a type outside the four below yields a zero cell.
    host::value_cell c{};
    switch (type) {
    case host::type_boolean: c.ivalue = v.bvalue; break;
    case host::type_integer: c.ivalue = v.ivalue; break;
    case host::type_real: c.rvalue = v.rvalue; break;
    // Only the pointer is taken; the text still belongs to the entry, which is why an instance
    // makes its own copy.
    case host::type_string: c.pvalue = const_cast<char*>(v.svalue); break;
    }
    return c;
}

}  // namespace

std::span<const host::host_profile> known_hosts()
{
#if defined(VOSTRANE_HOST_XSPICE32)
    return {&xspice32_profile, 1};
#else
    return binding::known_hosts();
#endif
}

const host::host_profile& chosen_host() { return known_hosts()[chosen]; }

std::string release_of(const host::host_profile& p)
{
    // "ngspice 44.2" -> "44.2", "XSPICE 32-bit" -> "32-bit", "ngspice 41
    // without OSDI" -> "41-noosdi", as its cache folder is named
    std::string name = p.name;
    // A name without a space stays whole: npos + 1 wraps to 0, and nothing is erased.
    name.erase(0, name.find(' ') + 1);
    const auto without = name.find(" without OSDI");
    if (without != std::string::npos) name.replace(without, std::string::npos, "-noosdi");
    // "ngspice 45.2 for Windows" -> "45.2": a Windows build knows no other
    const auto windows = name.find(" for Windows");
    if (windows != std::string::npos) name.erase(windows);
    return name;
}

void choose_host(const std::string& release)
{
    for (std::size_t i = 0; i < known_hosts().size(); ++i)
        if (release_of(known_hosts()[i]) == release) {
            // The first match wins where several profiles shorten to the same release. When none
            // matches, the earlier choice stands and the call throws.
            chosen = i;
            return;
        }
    throw std::invalid_argument("no known host " + release);
}

test_host::test_host(const host::host_profile& p, load_options shown)
    : profile(p), table(std::max(p.slots.count, table_room), nullptr), instance_size(p.signs.instance_size), model_size(p.signs.model_size)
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
    const host::core_slots& later = p.slots;
    // The five complex functions stand in consecutive slots from later.complex on: set, add,
    // subtract, multiply, divide.
    table[later.complex] = as_slot(s_complex_set);
    table[later.complex + 1] = as_slot(s_complex_add);
    table[later.complex + 2] = as_slot(s_complex_subtract);
    table[later.complex + 3] = as_slot(s_complex_multiply);
    table[later.complex + 4] = as_slot(s_complex_divide);
    if (later.streams >= 0)
        for (int k = 0; k < 3; ++k) table[later.streams + k] = as_slot(s_stream);
    const int m = later.tmalloc;
    // A negative index marks a group the profile does not have. With streams the allocators fill
    // seven slots around m: for m = 30, slots 26 to 29 hold malloc, calloc, realloc and free, and
    // slots 30 to 32 hold malloc, realloc and free again.
    if (later.streams >= 0) {
        table[m - 4] = table[m] = as_slot(s_tmalloc);
        table[m - 3] = as_slot(s_tcalloc);
        table[m - 2] = table[m + 1] = as_slot(s_trealloc);
        table[m - 1] = table[m + 2] = as_slot(s_txfree);
    } else {
        // Without the stream slots there is only the run of three from m on.
        table[m] = as_slot(s_tmalloc);
        table[m + 1] = as_slot(s_trealloc);
        table[m + 2] = as_slot(s_txfree);
    }
    if (later.bind_csc >= 0) {
        table[later.bind_csc] = as_slot(s_bind<0>);
        table[later.bind_csc + 1] = as_slot(s_bind<1>);
        table[later.bind_csc + 2] = as_slot(s_bind<2>);
    }
    if (later.noise >= 0) {
        table[later.noise] = as_slot(s_mif_noise);
        table[later.noise + 1] = as_slot(s_noise_add_source);
    }
    // From here on a service called through the table reaches this host, so this comes before the
    // library is bound.
    bound = this;

#if !defined(VOSTRANE_HOST_XSPICE32)
    // Loads the library as ngspice does.
    binding::unbind();
    const int n = *CMdevNum();
    descriptor_record** devs = CMdevs();
    const std::span<descriptor_record* const> records(devs, std::size_t(n));
    // When the test names the profile itself, the records are prepared for it before the size
    // pointers are written into them.
    if (!shown.library_knows.empty()) binding::prepare(records, shown.library_knows);
    for (int i = 0; i < n; ++i) {
        // The descriptors receive addresses of this host's own members, not copies of the sizes.
        // The second pointer stands 8 bytes after the first.
        host::field<const int*>(devs[i]->bytes, p.signs.size_offset) = &instance_size;
        host::field<const int*>(devs[i]->bytes, p.signs.size_offset + 8) = &model_size;
    }
    // Starts from blank, so that signs shown by an earlier host do not linger; the options then
    // decide which ones the library gets to see.
    shown_signs = {};
    if (shown.texts) {
        shown_signs.null_text = p.signs.null_text;
        shown_signs.newtrunc_text = p.signs.newtrunc_text;
    }
    if (shown.host_models) {
        shown_signs.param_stride = p.signs.param_stride;
        shown_signs.core = table.data();
    }
    // While binding runs, the probe reports the chosen signs instead of those of the running
    // process. The process probe is put back as soon as binding is done.
    binding::probe = [](const void*) { return shown_signs; };
    if (shown.library_knows.empty())
        CMudnNum();
    else
        binding::bind(records, shown.library_knows, nullptr);
    binding::probe = binding::probe_process;
    CMudns();
#else
    (void)shown;
#endif
    *CMgetCoreItfPtr() = table.data();
}

test_host::~test_host()
{
    // Instances that outlive their host are deleted now, while the records
    // their callbacks read are still this host's.
    for (instance* i : instances) i->destroy();
    *CMgetCoreItfPtr() = nullptr;
    // Cleared only after the destroy callbacks have run, since they may still call services that
    // go through it.
    bound = nullptr;
#if !defined(VOSTRANE_HOST_XSPICE32)
    binding::unbind();
#endif
}

// Finds the model by exact name. The result refers to the library's own record, not to a copy.
const host::descriptor_head& test_host::model(const std::string& name)
{
    descriptor_record** devs = CMdevs();
    for (int i = 0; i < *CMdevNum(); ++i) {
        const auto& head = *reinterpret_cast<const host::descriptor_head*>(devs[i]);
        if (name == head.name) return head;
    }
    throw std::invalid_argument("no model " + name);
}

// The profile's entry size decides which layout the untyped array is read with; indexing with the
// wrong struct would land between entries. The caller keeps i within 0 and num_param - 1.
param_info test_host::param(const host::descriptor_head& d, int i) const
{
    if (profile.signs.param_stride == int(sizeof(host::param_entry_classic))) {
        const auto& e = static_cast<const host::param_entry_classic*>(d.param)[i];
        return {e.name,
                e.description,
                e.data_type,
                cell_of(e.data_type, e.default_value),
                e.has_lower_limit != 0,
                e.has_upper_limit != 0,
                cell_of(e.data_type, e.lower_limit),
                cell_of(e.data_type, e.upper_limit),
                e.null_allowed != 0};
    }
#if !defined(VOSTRANE_HOST_XSPICE32)
    // This layout has a list of defaults, of which the first is reported; with an empty list the
    // default is a zero cell.
    const auto& e = static_cast<const host::param_entry_compact*>(d.param)[i];
    return {e.name,
            e.description,
            e.data_type,
            e.num_defaults > 0 ? cell_of(e.data_type, e.defaults[0]) : host::value_cell{},
            e.has_lower_limit != 0,
            e.has_upper_limit != 0,
            cell_of(e.data_type, e.lower_limit),
            cell_of(e.data_type, e.upper_limit),
            e.null_allowed != 0};
#else
    throw std::logic_error("unknown parameter entry");
#endif
}

// Starts from the model's defaults and overwrites those named in settings. The instance enters the
// host's list only at the end, so an unknown name or a wrong value type throws before it is
// listed.
std::unique_ptr<instance> test_host::add(const std::string& name, std::vector<param_setting> settings)
{
    auto inst = std::make_unique<instance>(*this, model(name));
    for (const param_setting& s : settings) {
        int i = 0;
        while (i < inst->desc.num_param && s.name != param(inst->desc, i).name) ++i;
        if (i == inst->desc.num_param) throw std::invalid_argument("no parameter " + s.name);
        host::value_cell& cell = inst->param_values[i];
        switch (param(inst->desc, i).data_type) {
        case host::type_boolean:
        // std::get throws std::bad_variant_access if the setting holds another type; only real
        // parameters also take an int, so 5 becomes 5.0.
        case host::type_integer: cell.ivalue = std::get<int>(s.v); break;
        case host::type_real:
            cell.rvalue = std::holds_alternative<int>(s.v) ? std::get<int>(s.v) : std::get<double>(s.v);
            break;
        case host::type_string:
            inst->texts[i] = std::get<std::string>(s.v);
            // Set after the assignment, which may move the characters. The string lives in the
            // instance, so the pointer holds as long as the text is left alone.
            cell.pvalue = inst->texts[i].data();
            break;
        }
    }
    instances.push_back(inst.get());
    return inst;
}

// The call record is raw storage whose layout comes from the profile's offsets; rec is a view of
// its start. The record has to be initialised before the reference that points into it.
instance::instance(test_host& h, const host::descriptor_head& d)
    : host_(h),
      desc(d),
      record(words(h.profile.records.call_size)),
      rec(*reinterpret_cast<host::call_head*>(record.data()))
{
    const host::record_offsets& at = h.profile.records;
    const int nc = d.num_conn, np = d.num_param, nv = d.num_inst_var;
    // Value-initialised max_align_t words leave the padding of their long
    // double as the heap had it (x87, 32-bit): the records are cleared whole.
    std::memset(record.data(), 0, record.size() * sizeof(std::max_align_t));
    // The arrays get their full size before the loops, because the loops store addresses of their
    // elements. Resizing one later would leave the record pointing at freed memory.
    conns.resize(nc);
    nodes.resize(nc);
    port_records.resize(nc);
    port_ptrs.resize(nc);
    conn_ptrs.resize(nc);
    digital_in.resize(nc);
    digital_out.resize(nc);
    accepted_inputs.resize(nc);
    for (int i = 0; i < nc; ++i) {
        const host::conn_entry& e = d.conn[i];
        port_records[i].resize(words(at.port_size));
        std::memset(port_records[i].data(), 0, port_records[i].size() * sizeof(std::max_align_t));
        host::port_head& p = *reinterpret_cast<host::port_head*>(port_records[i].data());
        p.type = e.default_port_type;
        // A digital port's cells hold pointers to states kept in this instance, whereas analog
        // ports carry their value in the cell itself.
        if (e.default_port_type == host::port_d) {
            p.input.pvalue = &digital_in[i];
            p.output.pvalue = &digital_out[i];
        }
        // Nodes get default names counted from 1: the first port is on n1, the second on n2.
        nodes[i] = "n" + std::to_string(i + 1);
        p.text[1] = nodes[i].c_str();
        port_ptrs[i] = &p;
        // Every connection has exactly one port, so its port list is the single element
        // port_ptrs[i].
        conns[i] = {e.name, e.description, 0, e.direction == host::dir_in, e.direction == host::dir_out, 1,
                    &port_ptrs[i]};
        conn_ptrs[i] = &conns[i];
    }
    params.resize(np);
    param_ptrs.resize(np);
    param_values.resize(np);
    texts.resize(np);
    for (int i = 0; i < np; ++i) {
        const param_info e = h.param(d, i);
        host::value_cell& cell = param_values[i];
        cell = e.default_value;
        if (e.data_type == host::type_string) {
            // Copied, so that the record does not point into the library's parameter table.
            texts[i] = static_cast<const char*>(e.default_value.pvalue);
            cell.pvalue = texts[i].data();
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
    // Each count stands in the word before its array.
    void* r = record.data();
    // If conn stood at offset 80 with 8-byte pointers, its count would go to offset 72.
    host::field<int>(r, at.conn - sizeof(void*)) = nc;
    host::field<host::conn_data**>(r, at.conn) = conn_ptrs.data();
    host::field<int>(r, at.param - sizeof(void*)) = np;
    host::field<host::param_data**>(r, at.param) = param_ptrs.data();
    host::field<int>(r, at.inst_var - sizeof(void*)) = nv;
    host::field<host::inst_var_data**>(r, at.inst_var) = nv ? var_ptrs.data() : nullptr;
    // Offset 0 means that the record has no callback field. Otherwise it gets the address of our
    // member, through which the model can install its function.
    if (at.callback) host::field<destroy_fn*>(r, at.callback) = &callback;
}

// As ngspice deletes an instance: its destroy callback, where the model lets
// go of what it holds.
instance::~instance()
{
    destroy();
    std::erase(host_.instances, this);
}

void instance::destroy()
{
    auto fn = callback;
    // Cleared before the call, so a second destroy(), such as the destructor's after the host's,
    // finds nothing left to run.
    callback = nullptr;
    if (fn) fn(&rec, destroy_reason);
}

// The index serves all the per-port arrays alike: nodes, port records, digital states and accepted
// inputs.
int instance::port(const std::string& name) const
{
    for (int i = 0; i < desc.num_conn; ++i)
        if (name == desc.conn[i].name) return i;
    throw std::invalid_argument("no port " + name);
}

// Changed, delay and load are found through the profile's offsets, since their place in a port
// record depends on the release.
port_fields instance::port_data(const std::string& name)
{
    host::port_head& p = port_at(port(name));
    const host::record_offsets& at = host_.profile.records;
    return {p.input, p.output, host::field<int>(&p, at.changed), host::field<double>(&p, at.delay),
            host::field<double>(&p, at.load)};
}

// For analog ports only: the input cell of a digital port holds the pointer to its state, which
// set_state() writes to.
void instance::set_voltage(const std::string& name, double v) { port_at(port(name)).input.rvalue = v; }
void instance::set_node(const std::string& name, const std::string& node)
{
    const int i = port(name);
    nodes[i] = node;
    // The new name may have moved the characters, so the record's pointer is set again.
    port_at(i).text[1] = nodes[i].c_str();
}
void instance::set_state(const std::string& name, int state) { digital_in[port(name)] = {state, 0}; }
// Refers to the state that the port's output cell points to, so it shows what the model wrote
// there last.
host::digital_state& instance::output_state(const std::string& name) { return digital_out[port(name)]; }

// Refers to the very cell the model reads and writes, so a test can look at a static variable or
// change it between calls.
host::value_cell& instance::shown(const std::string& var)
{
    for (int i = 0; i < desc.num_inst_var; ++i)
        if (var == desc.inst_var[i].name) return var_values[i];
    throw std::invalid_argument("no static variable " + var);
}

std::vector<std::string> instance::messages() const
{
    std::vector<std::string> out;
    for (const auto& m : host_.messages)
        if (m.from == this) out.push_back(m.text);
    return out;
}

// Also true for a model with no ports at all, which dc() and time_point() then treat as
// event-driven.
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
    // Stays 1 until a first call has returned, since called is set at the end. The state services
    // also look at init: they return null for past values while it is 1.
    inst.rec.init = inst.called ? 0 : 1;
    inst.rec.anal_type = o.analysis;
    inst.rec.anal_init = o.first_iteration ? 1 : 0;
    inst.rec.call_type = o.kind;
    inst.rec.time = o.time;
    inst.rec.t[0] = o.time;
    // In event calls the host leaves the past times undefined.
    inst.rec.t[1] = o.kind == host::call_event ? std::nan("") : o.t1;
    // The state, queue and message services work on this instance, so it must be set before the
    // model runs.
    current = &inst;
    in_library = true;
    inst.desc.model(&inst.rec);
    in_library = false;
    current = nullptr;
    inst.called = true;
}

std::vector<double> test_host::noise_call(instance& inst, bool registering, double freq, int sources)
{
    // Filled with NaN, so a source the model never writes stands out from one with zero density.
    std::vector<double> density(std::size_t(sources), std::numeric_limits<double>::quiet_NaN());
    host::noise_data data{};
    data.registering = registering ? 1 : 0;
    data.freq = freq;
    // A registering call has no density array, so the model must not write one then.
    data.density = registering ? nullptr : density.data();
    // Offset 0 means that this release's record has no noise field; the model is still called, but
    // adding a source fails.
    const std::uint16_t at = profile.records.noise;
    if (at) host::field<host::noise_data*>(inst.rec_bytes(), at) = &data;
    noise_now = at ? &data : nullptr;
    inst.rec.init = 0;
    inst.rec.anal_type = host::analysis_noise;
    inst.rec.anal_init = 0;
    inst.rec.call_type = host::call_analog;
    inst.rec.time = 0;
    std::fill(std::begin(inst.rec.t), std::end(inst.rec.t), 0.0);
    current = &inst;
    in_library = true;
    inst.desc.model(&inst.rec);
    in_library = false;
    current = nullptr;
    noise_now = nullptr;
    // The data is local to this function, so the record must not keep its address after the
    // return.
    if (at) host::field<host::noise_data*>(inst.rec_bytes(), at) = nullptr;
    return density;
}

// Makes the current state the past one for each instance of the host, not just the one called
// last. The lengths stay equal, as add_block() grows both vectors together.
void test_host::accept()
{
    for (instance* i : instances) {
        i->analog_accepted = i->analog_now;
        i->event_accepted = i->event_now;
    }
}

namespace {
bool analog_port(const host::port_head& p) { return p.type != host::port_d; }
}  // namespace

void test_host::dc(instance& inst, int calls)
{
    for (int k = 0; k < calls; ++k) {
        // A fresh instance with mixed ports gets its first call as an event: with calls = 3 the
        // kinds are event, analog, analog. Once it has been called, they are all analog.
        bool event = inst.only_digital_ports() || (!inst.called && inst.has_digital_ports());
        call(inst, {.analysis = host::analysis_dc, .time = 0, .t1 = 0,
                    .kind = event ? host::call_event : host::call_analog, .first_iteration = k == 0});
    }
    accept();
    for (std::size_t i = 0; i < inst.port_ptrs.size(); ++i) inst.accepted_inputs[i] = inst.port_at(i).input.rvalue;
    inst.accepted_time = 0;
}

// One accepted transient point. With iterations = 2 a mixed model is called four times: a first
// iteration, two more and one event call.
void test_host::time_point(instance& inst, double t, int iterations)
{
    if (inst.only_digital_ports()) {  // event-driven only: one call at the event time
        call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
        accept();
        inst.accepted_time = t;
        return;
    }
    const std::size_t n = inst.port_ptrs.size();
    std::vector<double> now(n);
    for (std::size_t i = 0; i < n; ++i) {
        now[i] = inst.port_at(i).input.rvalue;
        // The first iteration sees the analog inputs of the last accepted point, before a solver
        // would have new ones. Digital inputs keep their new states.
        if (analog_port(inst.port_at(i))) inst.port_at(i).input.rvalue = inst.accepted_inputs[i];
    }
    // Drops what an unaccepted call may have left in the current state, so the point starts from
    // accepted values.
    inst.analog_now = inst.analog_accepted;
    call(inst, {.analysis = host::analysis_tran, .time = t, .t1 = inst.accepted_time, .kind = host::call_analog,
                .first_iteration = true});
    for (std::size_t i = 0; i < n; ++i)
        if (analog_port(inst.port_at(i))) inst.port_at(i).input.rvalue = now[i];
    for (int k = 0; k < iterations; ++k)
        call(inst, {.analysis = host::analysis_tran, .time = t, .t1 = inst.accepted_time,
                    .kind = host::call_analog, .first_iteration = false});
    // The event call comes last, when the analog ports hold the new inputs and the state is that
    // of the final iteration.
    if (inst.has_digital_ports())
        call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
    accept();
    for (std::size_t i = 0; i < n; ++i)
        if (analog_port(inst.port_at(i))) inst.accepted_inputs[i] = inst.port_at(i).input.rvalue;
    // Moved on only after the calls above, which were given the previous point's time as t1.
    inst.accepted_time = t;
}

// An event between analog points: the model sees the last accepted analog inputs, and the new ones
// are put back afterwards. The accepted time stays, so the next time_point() still passes the
// earlier analog point as t1.
void test_host::edge(instance& inst, double t)
{
    const std::size_t n = inst.port_ptrs.size();
    std::vector<double> now(n);
    for (std::size_t i = 0; i < n; ++i) {
        now[i] = inst.port_at(i).input.rvalue;
        if (analog_port(inst.port_at(i))) inst.port_at(i).input.rvalue = inst.accepted_inputs[i];
    }
    call(inst, {.analysis = host::analysis_tran, .time = t, .kind = host::call_event});
    for (std::size_t i = 0; i < n; ++i)
        if (analog_port(inst.port_at(i))) inst.port_at(i).input.rvalue = now[i];
    accept();
}

void test_host::new_analysis(instance& inst)
{
    // ngspice calls the callbacks of instances with analog ports only.
    if (!inst.only_digital_ports()) inst.destroy();
    // Makes the next call an init call again, in which the model has to allocate its state anew.
    inst.called = false;
    inst.accepted_time = 0;
    // Blocks are offsets into the state vectors, so both are emptied together.
    inst.analog_blocks.clear();
    inst.event_blocks.clear();
    inst.analog_now.clear();
    inst.analog_accepted.clear();
    inst.event_now.clear();
    inst.event_accepted.clear();
}

// Makes iterations + 1 calls, then undoes their analog state. Neither the accepted inputs nor the
// accepted time change, so the next point starts as if this one had not been tried.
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

// Null for a tag that was never allocated. The address holds until the next allocation, which
// moves the storage.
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
    // Grown just like the current vector, so one offset serves both.
    accepted.resize(offset + bytes, fresh_byte);
}

}  // namespace

void test_host::analog_alloc(int tag, int bytes)
{
    allocations.push_back({true, tag, bytes});
    add_block(current->analog_blocks, current->analog_now, current->analog_accepted, tag, bytes);
    // The storage of every instance moves, not just the current one's, so a model that keeps a
    // state pointer from one call to the next is left with a stale one.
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
    // Any time point other than 0 means the last accepted state, which does not exist yet during
    // an init call.
    return current->rec.init ? nullptr : block_at(current->analog_blocks, current->analog_accepted, tag);
}

void* test_host::event_get(int tag, int timepoint)
{
    if (timepoint == 0) return block_at(current->event_blocks, current->event_now, tag);
    return current->rec.init ? nullptr : block_at(current->event_blocks, current->event_accepted, tag);
}

}  // namespace vostrane::test

// Replaces the program's allocation (the library's objects are linked into
// the test program) so that memory_runs_out_after() can end it: every plain
// form of new and delete, on malloc and free, so that each block meets its
// match (a sanitizer's own forms would not).
void* operator new(std::size_t bytes)
{
    using vostrane::test::allocations_left;
    if (vostrane::test::in_library && allocations_left == 0) throw std::bad_alloc();
    // A negative count is left alone, so it never runs down to 0.
    if (vostrane::test::in_library && allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which would look like exhausted memory, so at least one byte is
    // requested.
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        // Goes through the throwing form, so these allocations are counted too and run out at the
        // same point.
        return operator new(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& n) noexcept { return operator new(bytes, n); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms of delete are called by the language itself, when a constructor throws after a
// nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
