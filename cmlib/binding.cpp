// SPDX-License-Identifier: BSD-3-Clause
#include "binding.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "forward.h"
#include "model.h"
#include "os.h"

namespace vostrane {

// Works out which ngspice release has loaded the library and gives it device records in that
// release's layout. prepare() hands out blank records with marked pointers; once the host has
// stored its sizes, bind() reads what changed, probes the process, and through identify() either
// completes the records or refuses. If no core table was seen by then, confirm() checks the host's
// own table later and settles or refuses the choice. The progress is kept in one shared state
// whose phase decides which call may act, and host_records is filled only when the host is
// confirmed.
host::record_offsets host_records{};

namespace binding {

// bind() calls the probe through this pointer, so another one can be put in its place.
process_signs (*probe)(const void* caller) = probe_process;

namespace {

using host::field;

// Both end places count: marks at bytes 16 to 32 would be (32 - 16) / 8 + 1 = 3.
constexpr int mark_count = (last_mark - first_mark) / 8 + 1;

// prepared: records blank; completed: descriptor records in place, the core
// table still to be seen; bound: confirmed by the table.
enum class phase { fresh, prepared, completed, bound, refused };

// What the phases hand on to each other. profile points into known, so the table behind that span
// must outlive the binding.
struct binding_state {
    phase now = phase::fresh;
    std::span<const host::host_profile> known;
    // Bit i stands for known[i], so the table can't have more entries than an unsigned has bits.
    unsigned candidates = 0;
    const host::host_profile* profile = nullptr;
    seen load;  // what the host showed at load, for the line of a late refusal
    // Mark cells: a host that writes its sizes through our pointers instead
    // of replacing them shows here.
    int marks[mark_count] = {};
};
// The records hold addresses of state.marks while they are prepared, so this object must stay
// where it is.
binding_state state;

constexpr int zero = 0;

// Negative and different for each place (0 gives -1, 3 gives -4), so a size the host writes can't
// be taken for an untouched mark.
int mark_value(int k) { return -1 - k; }

// ---- what the host did to the records ----

// Where the host stored its sizes: two consecutive mark places changed, the
// same in every record; -1 where that isn't so.
seen read_records(std::span<record_storage* const> records)
{
    seen s;
    int changed[2] = {-1, -1};
    const int* stored[2] = {};
    for (std::size_t r = 0; r < records.size(); ++r) {
        int n = 0;
        for (int k = 0; k < mark_count; ++k) {
            const int off = first_mark + 8 * k;
            const int* p = field<const int*>(records[r]->bytes, off);
            // The host may put its own pointer in the record or write through ours; either counts
            // as a change, and in both cases p leads to the size.
            const bool replaced = p != &state.marks[k];
            const bool written = !replaced && state.marks[k] != mark_value(k);
            if (!replaced && !written) continue;
            if (n == 2) return s;
            // The first record sets the pattern that the others must repeat, down to the same
            // pointers.
            if (r == 0) {
                changed[n] = off;
                stored[n] = p;
            } else if (changed[n] != off || stored[n] != p) {
                return s;
            }
            ++n;
        }
        if (n != 2) return s;
    }
    // The two places must be neighbours, instance size first. With no records both offsets are
    // still -1, and -1 is not 7, so an empty span fails here too.
    if (changed[1] != changed[0] + 8 || !stored[0] || !stored[1]) return s;
    s.size_offset = changed[0];
    s.instance_size = *stored[0];
    s.model_size = *stored[1];
    return s;
}

// ---- telling hosts apart ----

// What the host reads before it calls a model.
bool same_descriptors(const host::host_profile& a, const host::host_profile& b)
{
    // The descriptor tables are compared by address, not by content: two profiles match here only
    // if they share one table.
    return a.descriptors == b.descriptors && a.descriptor_size == b.descriptor_size &&
           a.signs.size_offset == b.signs.size_offset;
}
// One host to the library: the same records and core slots.
bool alike(const host::host_profile& a, const host::host_profile& b)
{
    return same_descriptors(a, b) && std::memcmp(&a.records, &b.records, sizeof a.records) == 0 &&
           a.slots.complex == b.slots.complex && a.slots.streams == b.slots.streams &&
           a.slots.tmalloc == b.slots.tmalloc && a.slots.bind_csc == b.slots.bind_csc &&
           a.slots.noise == b.slots.noise;
}
bool all_alike(std::span<const host::host_profile> known, unsigned set)
{
    // The first host in the set is the measure for the rest; an empty set therefore counts as
    // alike, and confirm() tests for that case separately.
    const host::host_profile* first = nullptr;
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!(set & (1u << i))) continue;
        if (!first)
            first = &known[i];
        else if (!alike(*first, known[i]))
            return false;
    }
    return true;
}

// "ngspice 34, 39.3 and 42" for the hosts of `set`.
std::string known_names(std::span<const host::host_profile> known, unsigned set)
{
    // The kind's suffix (" for Windows") once, after the last release.
    constexpr std::string_view kind = " for Windows";
    // The suffix is moved to the end only if every host in the set has it; in a mixed set each
    // name keeps its own.
    bool all_of_kind = set != 0;
    for (std::size_t i = 0; i < known.size(); ++i)
        if (set & (1u << i)) all_of_kind = all_of_kind && std::string_view(known[i].name).ends_with(kind);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < known.size(); ++i)
        if (set & (1u << i)) {
            std::string name = known[i].name;
            if (all_of_kind) name.erase(name.size() - kind.size());
            // Only the first name keeps the word in front: a later "ngspice 42" loses its first 8
            // characters and is listed as "42".
            const std::string tail = name.rfind("ngspice ", 0) == 0 ? name.substr(8) : name;
            names.push_back(names.empty() ? name : tail);
        }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    if (all_of_kind) out += kind;
    return out;
}

// What the host showed; `table` names its core table where it is part of why.
std::string describe(const seen& s, const std::string& table)
{
    std::vector<std::string> parts;
    if (s.size_offset < 0)
        parts.push_back("no record sizes where any known release stores them");
    else
        parts.push_back("device records whose sizes stand at bytes " + std::to_string(s.size_offset) + "/" +
                        std::to_string(s.size_offset + 8));
    if (s.size_offset >= 0) parts.push_back(std::to_string(s.instance_size) + "-byte instances");
    // A stride of 0 means none was determined and adds nothing to the line; a negative one means
    // the code models disagreed.
    if (s.process.param_stride > 0)
        parts.push_back(std::to_string(s.process.param_stride) + "-byte parameter entries");
    else if (s.process.param_stride < 0)
        parts.push_back("code models of two parameter-entry sizes");
    // The newer text is asked about first, so the middle group is named only when that text wasn't
    // found. Signs that are unknown (negative) add no part.
    if (s.process.newtrunc_text == 1)
        parts.push_back("the texts of 46 or later");
    else if (s.process.null_text == 1)
        parts.push_back("the texts of 43 to 45");
    else if (s.process.null_text == 0)
        parts.push_back("the texts of 42 or earlier");
    if (!table.empty()) parts.push_back(table);
    std::string out = "ngspice with ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

// ---- the records ----

void complete(std::span<record_storage* const> records, const host::host_profile& p)
{
    // Replaces each blank record with the chosen host's descriptor but keeps the size pointers the
    // host stored there, since the host has already done that step.
    const int off = p.signs.size_offset;
    for (std::size_t i = 0; i < records.size(); ++i) {
        unsigned char* r = records[i]->bytes;
        // Both pointers have to be fetched before the memset wipes them; they are put back after
        // the copy, which would otherwise overwrite them.
        const int* instance_size = field<const int*>(r, off);
        const int* model_size = field<const int*>(r, off + 8);
        // The whole storage is cleared because a host's descriptor may be shorter than it.
        std::memset(r, 0, sizeof records[i]->bytes);
        // The descriptors lie descriptor_size bytes apart, which depends on the host, so the step
        // is counted in bytes and not in a C++ type.
        std::memcpy(r, static_cast<const unsigned char*>(p.descriptors) + i * p.descriptor_size, p.descriptor_size);
        field<const int*>(r, off) = instance_size;
        field<const int*>(r, off + 8) = model_size;
    }
}

void say(const std::string& line)
{
    std::fprintf(stderr, "vostrane.cm: %s\n", line.c_str());
    std::fflush(stderr);
}

// Renames the records so that their models can't be found, then reports why.
void refuse(std::span<record_storage* const> records, const std::string& line)
{
    // A name no netlist can produce (ngspice lower-cases model names and
    // splits at blanks), kept for the life of the process.
    static std::vector<std::string> names;
    names.clear();
    // Without the reserve, a growing vector would move its strings, and the text of a short string
    // moves with it, leaving earlier records with dangling names.
    names.reserve(records.size());
    for (record_storage* r : records) {
        names.push_back(std::string(r->head.name) + " (not defined)");
        r->head.name = names.back().c_str();
    }
    say(line);
}

// ---- the process ----

using os::loaded_object;
using os::loaded_objects;
using os::segment;

// Whether [p, p + n) holds `text`. Under AddressSanitizer a plain loop that
// it leaves alone: a loaded segment holds the poisoned gaps around globals.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize("address"))) bool holds(const char* p, std::size_t n, const char* text, std::size_t len)
{
    // Written as i + len <= n so that a text longer than the range ends the loop at once, without
    // n - len wrapping around.
    for (std::size_t i = 0; i + len <= n; ++i) {
        std::size_t j = 0;
        while (j < len && p[i + j] == text[j]) ++j;
        if (j == len) return true;
    }
    return false;
}
#else
bool holds(const char* p, std::size_t n, const char* text, std::size_t len)
{
    return std::search(p, p + n, std::boyer_moore_horspool_searcher(text, text + len)) != p + n;
}
#endif

// Whether the object's read-only data (not its code) holds `text`.
bool in_text(const loaded_object& o, const char* text)
{
    const std::size_t len = std::strlen(text);
    for (const segment& s : o.segments)
        if (!s.writable && !s.code && holds(reinterpret_cast<const char*>(s.start), s.end - s.start, text, len))
            return true;
    return false;
}

// Adapter that lets param_stride() ask about a loaded object through a plain function pointer and
// context.
bool readable_in(const void* p, std::size_t n, void* object)
{
    return static_cast<const loaded_object*>(object)->contains(p, n);
}

}  // namespace

// Gathers signs from the loaded objects: the texts from the object that holds the caller, the core
// table and the parameter stride from other code models. A sign that no object shows keeps its
// default, which identify() treats as unknown.
process_signs probe_process(const void* caller)
{
    process_signs p;
    const std::vector<loaded_object> objects = loaded_objects();
    // The address of this very function tells which object is ours, so that our own tables aren't
    // taken for the host's.
    const void* self = reinterpret_cast<const void*>(&probe_process);
    for (const loaded_object& o : objects) {
        if (caller && o.contains(caller)) {
            p.null_text = in_text(o, "Null not allowed for parameter");
            p.newtrunc_text = in_text(o, "newtrunc");
        }
        if (o.contains(self) || !os::is_code_model(o)) continue;
        // One of the host's own code-model libraries, loaded and bound before us.
        auto core_ptr = reinterpret_cast<host::core_slot** (*)()>(os::loaded_symbol(o, "CMgetCoreItfPtr"));
        auto devs = reinterpret_cast<unsigned char** (*)()>(os::loaded_symbol(o, "CMdevs"));
        auto num = reinterpret_cast<int* (*)()>(os::loaded_symbol(o, "CMdevNum"));
        // The first non-null table found is kept; later libraries don't replace it.
        if (core_ptr && !p.core) p.core = *core_ptr();
        if (devs && num) {
            unsigned char** d = devs();
            const int n = *num();
            for (int i = 0; i < n; ++i) {
                // The slot is checked before the pointer in it is read, and the descriptor head
                // before param_stride() reads it; the order of the two tests matters.
                if (!o.contains(&d[i], sizeof d[i]) || !o.contains(d[i], sizeof(host::descriptor_head))) break;
                const int stride = param_stride(d[i], readable_in, const_cast<loaded_object*>(&o));
                if (stride == 0) continue;
                // Each library votes with its first device that gives a stride. Votes of 112 and
                // then 192 make -1, and it stays -1 because no later stride equals it.
                p.param_stride = p.param_stride == 0 || p.param_stride == stride ? stride : -1;
                break;
            }
        }
    }
    return p;
}

// Finds the size of a parameter entry by trying both known sizes and keeping the one at which the
// entries' names match the model keywords, whose entry size is known. Returns 0 if neither or both
// fit.
int param_stride(const unsigned char* d, bool (*readable)(const void*, std::size_t, void*), void* ctx)
{
    const auto& head = field<host::descriptor_head>(d, 0);
    const int np = head.num_param;
    const auto* table = static_cast<const unsigned char*>(head.param);
    const int* nkw = head.num_model_parms;
    const auto* kw = reinterpret_cast<const unsigned char*>(head.model_parms);
    // Two entries are the least that can decide: entry 0 lies at byte 0 whatever the stride, and
    // only entry 1 differs, at byte 112 or 192.
    if (np < 2 || !table || !kw || !nkw || !readable(nkw, sizeof *nkw, ctx)) return 0;
    const int n = std::min(np, *nkw);
    if (n < 2) return 0;
    auto same_text = [&](const char* a, const char* b) {
        for (std::size_t j = 0;; ++j) {
            // Each byte is checked before it is read, because under a wrong stride the "name" may
            // be an arbitrary value and not a pointer to text.
            if (!readable(a + j, 1, ctx) || !readable(b + j, 1, ctx) || a[j] != b[j]) return false;
            if (a[j] == '\0') return true;
        }
    };
    int found = 0;
    for (int stride : {112, 192}) {
        bool fits = true;
        for (int i = 0; i < n && fits; ++i) {
            const unsigned char* e = table + std::size_t(i) * stride;
            const unsigned char* k = kw + std::size_t(i) * sizeof(host::keyword_entry);
            fits = readable(e, sizeof(char*), ctx) && readable(k, sizeof(char*), ctx);
            if (!fits) break;
            const char* name = field<const char*>(e, 0);
            const char* keyword = field<const char*>(k, 0);
            fits = name && keyword && same_text(name, keyword);
        }
        if (fits) {
            // If both sizes fit, the names prove nothing, so the answer is undecided and not the
            // first match.
            if (found) return 0;
            found = stride;
        }
    }
    return found;
}

// Recognises a host's table by which slots hold equal pointers, since the addresses themselves
// differ from run to run. The first stream and tmalloc must be readable and non-null.
bool table_fits(const host::core_slot* t, const host::core_slots& s, int limit)
{
    if (!t || s.streams < 0) return false;
    // Slot i is read only below the limit; equal(i, j) holds for slots not read.
    auto at = [&](int i) { return i < limit ? t[i] : nullptr; };
    // Slots past the limit count as equal, so a table that is only partly readable isn't ruled out
    // by what can't be seen.
    auto equal = [&](int i, int j) { return i >= limit || j >= limit || t[i] == t[j]; };
    const int m = s.tmalloc;
    const bool streams = at(s.streams) && equal(s.streams, s.streams + 1) && equal(s.streams, s.streams + 2);
    // tmalloc, tcalloc, trealloc, txfree, then tmalloc, trealloc, txfree again
    const bool allocators = at(m) && equal(m - 4, m) && equal(m - 2, m + 1) && equal(m - 1, m + 2) && !equal(m, m - 3);
    // A negative bind_csc means the host has no such slots; otherwise each of the three that can
    // be read must be filled.
    const bool bindings = s.bind_csc < 0 || ((s.bind_csc >= limit || at(s.bind_csc)) &&
                                             (s.bind_csc + 1 >= limit || at(s.bind_csc + 1)) &&
                                             (s.bind_csc + 2 >= limit || at(s.bind_csc + 2)));
    return streams && allocators && !equal(s.streams, m) && bindings;
}

// Limits reading to the segment that holds the table. The division drops a partial slot: 100 bytes
// left are 12 slots of 8. A table outside the loaded segments gets the full count.
int readable_slots(const host::core_slot* table, int most)
{
    const auto a = reinterpret_cast<std::uintptr_t>(table);
    for (const loaded_object& o : loaded_objects())
        for (const segment& s : o.segments)
            if (a >= s.start && a < s.end) return int(std::min<std::uintptr_t>(most, (s.end - a) / sizeof *table));
    return most;
}

std::string describe_table(const host::core_slot* t, int limit)
{
    int streams = -1, allocators = -1;
    // The search starts after the slots common to all hosts and stops at the first run of three
    // equal, non-null pointers.
    for (int i = host::slot::common_count; i + 2 < limit && streams < 0; ++i)
        if (t[i] && t[i] == t[i + 1] && t[i] == t[i + 2]) streams = i;
    // tmalloc, tcalloc, trealloc, txfree, then tmalloc, trealloc, txfree again
    for (int m = host::slot::common_count + 4; m + 2 < limit && allocators < 0; ++m)
        if (t[m] && t[m - 4] == t[m] && t[m - 2] == t[m + 1] && t[m - 1] == t[m + 2] && t[m] != t[m - 3])
            allocators = m - 4;
    if (streams < 0 && allocators < 0) return "a core table of no pattern it knows";
    std::string out = "a core table with";
    if (streams >= 0) out += " its streams at slot " + std::to_string(streams);
    if (streams >= 0 && allocators >= 0) out += " and";
    if (allocators >= 0) out += " its allocators at " + std::string(streams < 0 ? "slot " : "") + std::to_string(allocators);
    return out;
}

namespace {

// The hosts of `set` whose core tables `table` fits.
unsigned fitting(const host::core_slot* table, std::span<const host::host_profile> known, unsigned set)
{
    const int limit = readable_slots(table, table_reach);
    unsigned fit = 0;
    for (std::size_t i = 0; i < known.size(); ++i)
        if ((set & (1u << i)) && table_fits(table, known[i].slots, limit)) fit |= 1u << i;
    return fit;
}
}  // namespace

// Narrows the known hosts by the signs, then by the core table if one was seen. The result has
// either candidates or a refusal text, and a caller tells them apart by candidates being 0.
match identify(const seen& s, std::span<const host::host_profile> known)
{
    match m;
    unsigned before_table = 0;
    for (std::size_t i = 0; i < known.size(); ++i) {
        const host::host_signs& g = known[i].signs;
        if (s.size_offset != g.size_offset || s.instance_size != g.instance_size || s.model_size != g.model_size)
            continue;
        // A negative text sign or a stride of 0 is unknown and rules nobody out, whereas the sizes
        // and their place must match exactly.
        if (s.process.null_text >= 0 && s.process.null_text != int(g.null_text)) continue;
        if (s.process.newtrunc_text >= 0 && s.process.newtrunc_text != int(g.newtrunc_text)) continue;
        if (s.process.param_stride != 0 && s.process.param_stride != g.param_stride) continue;
        before_table |= 1u << i;
    }
    m.candidates = s.process.core ? fitting(s.process.core, known, before_table) : before_table;
    // The mask has one bit for each known host: three hosts give (1 << 3) - 1 = 7.
    const std::string all = known_names(known, (1u << known.size()) - 1);
    if (m.candidates == 0) {
        // If hosts were left before the table was tried, the table is what ruled them out, so
        // there is one to describe.
        const std::string table =
            before_table ? describe_table(s.process.core, readable_slots(s.process.core, table_reach)) : "";
        m.refusal = describe(s, table) + " is not a host this library knows (it knows " + all +
                    "); its models are not defined";
        return m;
    }
    // Left to the table, the hosts must at least share what ngspice reads
    // before it calls a model; with the table seen, everything.
    const host::host_profile* first = nullptr;
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!(m.candidates & (1u << i))) continue;
        if (!first) first = &known[i];
        if (s.process.core ? !alike(*first, known[i]) : !same_descriptors(*first, known[i])) {
            m.refusal = describe(s, "") + " may be any of " + known_names(known, m.candidates) +
                        ", whose records differ and which can't be told apart here; its models are not defined";
            // Clearing the candidates is what turns this into a refusal for bind().
            m.candidates = 0;
            return m;
        }
    }
    return m;
}

void prepare(std::span<record_storage* const> records, std::span<const host::host_profile> known)
{
    // May be repeated until bind() has run; after that the records are in use and are left alone.
    if (state.now != phase::fresh && state.now != phase::prepared) return;
    for (int k = 0; k < mark_count; ++k) state.marks[k] = mark_value(k);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A blank record with its name and valid counts of 0 until bind(),
        // and the marks.
        const auto& full = *reinterpret_cast<const host::descriptor_head*>(
            static_cast<const unsigned char*>(known[0].descriptors) + i * known[0].descriptor_size);
        record_storage* r = records[i];
        std::memset(r->bytes, 0, sizeof r->bytes);
        r->head = {.name = full.name, .description = full.description};
        // The counts are read through pointers, so they need a real 0 to point at; a null pointer
        // would be no count at all.
        r->head.terms = r->head.num_names = r->head.num_instance_parms = r->head.num_model_parms = &zero;
        // The marks go in last, after the clearing and the head, so that neither overwrites them.
        for (int k = 0; k < mark_count; ++k) field<int*>(r->bytes, first_mark + 8 * k) = &state.marks[k];
    }
    state.now = phase::prepared;
}

void bind(std::span<record_storage* const> records, std::span<const host::host_profile> known, const void* caller)
{
    if (state.now != phase::prepared) return;
    // The marks have to be read before complete() or refuse() changes the records.
    seen s = read_records(records);
    s.process = probe(caller);
    const match m = identify(s, known);
    if (m.candidates == 0) {
        refuse(records, m.refusal);
        state.now = phase::refused;
        return;
    }
    state.known = known;
    state.candidates = m.candidates;
    // The lowest set bit picks the host: candidates 0b0110 give known[1]. The others share the
    // same descriptors, so the records are right for them too.
    state.profile = &known[std::countr_zero(m.candidates)];
    state.load = s;
    complete(records, *state.profile);
    state.now = phase::completed;
    if (s.process.core) {
        // Confirmed already: the table was seen and fits.
        host_records = state.profile->records;
        state.now = phase::bound;
        confirmed = true;
    }
}

bool confirm()
{
    if (state.now == phase::bound) return true;
    // Without a core table yet, nothing is decided and a later call can try again.
    if (state.now != phase::completed || !coreitf) return false;
    const unsigned fit = fitting(coreitf, state.known, state.candidates);
    // An empty fit is asked about first, because all_alike() is true for an empty set.
    if (fit == 0 || !all_alike(state.known, fit)) {
        const std::string table = describe_table(coreitf, readable_slots(coreitf, table_reach));
        const std::string what = describe(state.load, table);
        const std::string line =
            fit == 0 ? what + " is not a host this library knows (it knows " +
                           known_names(state.known, (1u << state.known.size()) - 1) + "); its models do nothing"
                     : what + " may be any of " + known_names(state.known, fit) +
                           ", whose records differ and which can't be told apart here; its models do nothing";
        say(line);
        // Also through the host's message service (a slot every host has at
        // the same place): a front end that shows nothing of the process's
        // standard error, or of what ngspice printed while it started (KiCad's
        // simulator), shows this in its console with the run.
        cm_message_send(("\n*** vostrane.cm: " + line + " !\n").c_str());
        // Refused is final until unbind(): later calls return false without repeating the message.
        state.now = phase::refused;
        state.profile = nullptr;
        return false;
    }
    // The table may point to a different host than bind() picked, so the profile is chosen again
    // before its record offsets are published.
    state.candidates = fit;
    state.profile = &state.known[std::countr_zero(fit)];
    host_records = state.profile->records;
    state.now = phase::bound;
    confirmed = true;
    return true;
}

// Goes back to the fresh phase, in which prepare() may run again. The records themselves aren't
// touched.
void unbind()
{
    state = {};
    host_records = {};
    confirmed = false;
}

const host::host_profile* bound() { return state.now == phase::bound ? state.profile : nullptr; }

// Unlike bound(), this also answers before the core table has confirmed the host, when the profile
// is settled only as far as the descriptors.
const host::host_profile* completed_for()
{
    return state.now == phase::bound || state.now == phase::completed ? state.profile : nullptr;
}

int slot(int host::core_slots::*which)
{
    // A host's own entry can be negative as well, as table_fits() allows for bind_csc, so -1 alone
    // doesn't say that nothing is bound.
    if (!may_run()) return -1;
    return state.profile->slots.*which;
}

}  // namespace binding
}  // namespace vostrane
