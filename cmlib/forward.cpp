// SPDX-License-Identifier: BSD-3-Clause
#include "forward.h"

#include <type_traits>

#include "models/raw_file.h"

#if defined(VOSTRANE_HOST_XSPICE32)
#include "hosts/xspice32.h"
#else
#include "binding.h"
#endif

using vostrane::host::complex_value;
using vostrane::host::core_slots;
namespace slot = vostrane::host::slot;

// Null until the host stores its table here. forward() indexes it without a null test, so no
// fixed-slot function below may run before that. CMgetCoreItfPtr hands out the address of this
// variable, so it has to stay one writable object.
vostrane::host::core_slot* coreitf = nullptr;

namespace {

// Calls slot `s` of the host's table as a function of exactly these arguments.
template <typename R, typename... A>
R forward(int s, A... a)
{
    // The table holds untyped slots, so the cast supplies the whole signature: R is named by the
    // caller and A is deduced from the arguments. MIFunsetup(model, ckt), for instance, calls its
    // slot as int (*)(void*, void*). The compiler can't check this against the host's function, so
    // changing a parameter's type in a wrapper changes how the host is called.
    return reinterpret_cast<R (*)(A...)>(coreitf[s])(a...);
}

#if defined(VOSTRANE_HOST_XSPICE32)
// This build has one host, so the block's first slot is read straight from that host's constants,
// with no binding to consult.
int later(int core_slots::*block) { return vostrane::host::xspice32_host::slots.*block; }
#else
// Asked again at each call and not cached here, so a refusal that comes after load takes effect
// from the next call on.
int later(int core_slots::*block) { return vostrane::binding::slot(block); }
#endif

// Slot k of a later block; `none` where the host found has no such slot (the
// binding has said why).
template <typename R, typename... A>
R forward_later(int core_slots::*block, int k, R none, A... a)
{
    // The first slot of the block, or negative when there is none; k counts from it. For a block
    // starting at slot 40, k = 4 calls slot 44.
    const int s = later(block);
    // The test has to come before k is added: with s = -1 and k = 1 the sum is 0, which would pass
    // for a real slot and call an unrelated function.
    if (s < 0) return none;
    // R is deduced from `none`, so the type of the fallback value also fixes the return type in
    // the cast. That is why the allocators pass a null cast to void*: a bare nullptr would deduce
    // std::nullptr_t.
    return forward<R>(s + k, a...);
}
// Separate from forward_later because a void result can't have a fallback value to deduce R from.
// Where the block is absent the call is silently dropped.
template <typename... A>
void forward_later_void(int core_slots::*block, int k, A... a)
{
    const int s = later(block);
    if (s >= 0) forward<void>(s + k, a...);
}

}  // namespace

extern "C" {

void MIF_INP2A(void* ckt, void* tables, void* card) { forward<void>(slot::MIF_INP2A, ckt, tables, card); }
char* MIFgetMod(void* ckt, char* name, void* model, void* tables) { return forward<char*>(slot::MIFgetMod, ckt, name, model, tables); }
void* MIFgetValue(void* ckt, char** line, int type, void* tables, char** err) { return forward<void*>(slot::MIFgetValue, ckt, line, type, tables, err); }
// The entry table in dlmain.cpp puts this and other MIF functions into the descriptor records, so
// the host calls them as its device functions and each passes the call back to the host's own
// code. Their signatures therefore have to suit the host both as caller and as callee.
int MIFsetup(void* matrix, void* model, void* ckt, int* states) { return forward<int>(slot::MIFsetup, matrix, model, ckt, states); }
int MIFunsetup(void* model, void* ckt) { return forward<int>(slot::MIFunsetup, model, ckt); }
// (ngspice's load of the library's models: its circuit record, whose final
// time ends the scopes' analysis, and the scopes' clock.)
int MIFload(void* model, void* ckt)
{
    // Runs before the host's load, because that call is what evaluates the models, and they must
    // find this circuit already noted. The records use MIFload for both load and ac_load, so this
    // happens in AC analysis too.
    vostrane::raw_file::at_load(ckt);
    return forward<int>(slot::MIFload, model, ckt);
}
int MIFmParam(int param, void* value, void* model) { return forward<int>(slot::MIFmParam, param, value, model); }
int MIFask(void* ckt, void* inst, int which, void* value, void* select) { return forward<int>(slot::MIFask, ckt, inst, which, value, select); }
int MIFmAsk(void* ckt, void* model, int which, void* value) { return forward<int>(slot::MIFmAsk, ckt, model, which, value); }
int MIFtrunc(void* model, void* ckt, double* time_step) { return forward<int>(slot::MIFtrunc, model, ckt, time_step); }
int MIFconvTest(void* model, void* ckt) { return forward<int>(slot::MIFconvTest, model, ckt); }
#if defined(VOSTRANE_HOST_XSPICE32)
int MIFdelete(void* model, void* name, void* kill) { return forward<int>(slot::MIFdelete, model, name, kill); }
int MIFmDelete(void* models, void* name, void* kill) { return forward<int>(slot::MIFmDelete, models, name, kill); }
void MIFdestroy(void* models) { forward<void>(slot::MIFdestroy, models); }
#else
// ngspice passes just the instance here, where the 32-bit host passes three pointers. The two
// builds need separate definitions because forward() calls with exactly the arguments it is given.
int MIFdelete(void* inst) { return forward<int>(slot::MIFdelete, inst); }
int MIFmDelete(void* model) { return forward<int>(slot::MIFmDelete, model); }
void MIFdestroy() { forward<void>(slot::MIFdestroy); }
#endif
char* MIFgettok(char** s) { return forward<char*>(slot::MIFgettok, s); }
char* MIFget_token(char** s, int* type) { return forward<char*>(slot::MIFget_token, s, type); }
int MIFget_cntl_src_type(int in, int out) { return forward<int>(slot::MIFget_cntl_src_type, in, out); }
char* MIFcopy(const char* s) { return forward<char*>(slot::MIFcopy, s); }

void cm_climit_fcn(double in, double in_offset, double cntl_upper, double cntl_lower, double lower_delta,
                   double upper_delta, double limit_range, double gain, int percent, double* out_final,
                   double* pout_pin_final, double* pout_pcntl_lower_final, double* pout_pcntl_upper_final)
{
    // Eight doubles, an int and four result pointers, in the host's order. Two swapped doubles
    // would still compile, so compare the order with the declaration when editing.
    forward<void>(slot::cm_climit_fcn, in, in_offset, cntl_upper, cntl_lower, lower_delta, upper_delta,
                  limit_range, gain, percent, out_final, pout_pin_final, pout_pcntl_lower_final,
                  pout_pcntl_upper_final);
}
void cm_smooth_corner(double x_input, double x_center, double y_center, double domain, double lower_slope,
                      double upper_slope, double* y_output, double* dy_dx)
{
    forward<void>(slot::cm_smooth_corner, x_input, x_center, y_center, domain, lower_slope, upper_slope,
                  y_output, dy_dx);
}
void cm_smooth_discontinuity(double x_input, double x_lower, double y_lower, double x_upper, double y_upper,
                             double* y_output, double* dy_dx)
{
    forward<void>(slot::cm_smooth_discontinuity, x_input, x_lower, y_lower, x_upper, y_upper, y_output, dy_dx);
}
double cm_smooth_pwl(double x_input, double* x, double* y, int size, double input_domain, double* dout_din)
{
    return forward<double>(slot::cm_smooth_pwl, x_input, x, y, size, input_domain, dout_din);
}
double cm_analog_ramp_factor() { return forward<double>(slot::cm_analog_ramp_factor); }
#if defined(VOSTRANE_HOST_XSPICE32)
void* cm_analog_alloc(int tag, int bytes) { return forward<void*>(slot::cm_analog_alloc, tag, bytes); }
void* cm_event_alloc(int tag, int bytes) { return forward<void*>(slot::cm_event_alloc, tag, bytes); }
#else
// Forwarded as void to match the host's type. The block is fetched afterwards by its tag, through
// cm_analog_get_ptr.
void cm_analog_alloc(int tag, int bytes) { forward<void>(slot::cm_analog_alloc, tag, bytes); }
void cm_event_alloc(int tag, int bytes) { forward<void>(slot::cm_event_alloc, tag, bytes); }
#endif
void* cm_analog_get_ptr(int tag, int timepoint) { return forward<void*>(slot::cm_analog_get_ptr, tag, timepoint); }
int cm_analog_integrate(double integrand, double* integral, double* partial) { return forward<int>(slot::cm_analog_integrate, integrand, integral, partial); }
int cm_analog_converge(double* state) { return forward<int>(slot::cm_analog_converge, state); }
int cm_analog_set_temp_bkpt(double time) { return forward<int>(slot::cm_analog_set_temp_bkpt, time); }
int cm_analog_set_perm_bkpt(double time) { return forward<int>(slot::cm_analog_set_perm_bkpt, time); }
void cm_analog_not_converged() { forward<void>(slot::cm_analog_not_converged); }
void cm_analog_auto_partial() { forward<void>(slot::cm_analog_auto_partial); }
void* cm_event_get_ptr(int tag, int timepoint) { return forward<void*>(slot::cm_event_get_ptr, tag, timepoint); }
int cm_event_queue(double time) { return forward<int>(slot::cm_event_queue, time); }
char* cm_message_get_errmsg() { return forward<char*>(slot::cm_message_get_errmsg); }
int cm_message_send(const char* msg) { return forward<int>(slot::cm_message_send, msg); }
double cm_netlist_get_c() { return forward<double>(slot::cm_netlist_get_c); }
double cm_netlist_get_l() { return forward<double>(slot::cm_netlist_get_l); }
// The five complex functions take consecutive slots of one block: set, add, subtract, multiply,
// divide as k = 0 to 4. Without the block they return a value-initialised complex_value and report
// no error. Values travel by value, so complex_value must have the host's layout.
complex_value cm_complex_set(double real, double imag) { return forward_later(&core_slots::complex, 0, complex_value{}, real, imag); }
complex_value cm_complex_add(complex_value x, complex_value y) { return forward_later(&core_slots::complex, 1, complex_value{}, x, y); }
complex_value cm_complex_subtract(complex_value x, complex_value y) { return forward_later(&core_slots::complex, 2, complex_value{}, x, y); }
complex_value cm_complex_multiply(complex_value x, complex_value y) { return forward_later(&core_slots::complex, 3, complex_value{}, x, y); }
complex_value cm_complex_divide(complex_value x, complex_value y) { return forward_later(&core_slots::complex, 4, complex_value{}, x, y); }
#if defined(VOSTRANE_HOST_XSPICE32)
// The words are passed through uninterpreted, five for allocating and reallocating and four for
// freeing.
void* tmalloc_internal(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d, std::uintptr_t e) { return forward_later(&core_slots::tmalloc, 0, static_cast<void*>(nullptr), a, b, c, d, e); }
void* trealloc_internal(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d, std::uintptr_t e) { return forward_later(&core_slots::tmalloc, 1, static_cast<void*>(nullptr), a, b, c, d, e); }
void tfree_internal(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d) { forward_later_void(&core_slots::tmalloc, 2, a, b, c, d); }
#else
// Null when the host has no such block, which a caller sees just like a failed allocation.
// Allocate, reallocate and free are k = 0, 1 and 2 of the same block, so memory goes back to the
// allocator it came from.
void* tmalloc_internal(std::size_t size) { return forward_later(&core_slots::tmalloc, 0, static_cast<void*>(nullptr), size); }
void* trealloc_internal(const void* ptr, std::size_t size) { return forward_later(&core_slots::tmalloc, 1, static_cast<void*>(nullptr), ptr, size); }
void tfree_internal(const void* ptr) { forward_later_void(&core_slots::tmalloc, 2, ptr); }
#endif

}  // extern "C"

#if !defined(VOSTRANE_HOST_XSPICE32)
namespace vostrane {
// Without a forwarded binding the host can't solve with KLU: its own code for
// a failed device call (E_PANIC) stops the analysis.
constexpr int binding_failed = 1;
// record() in dlmain.cpp stores these three only in descriptor layouts that have a bind_csc
// member, so a host with another layout doesn't find them in its records.
int bind_csc(void* model, void* ckt) { return forward_later(&core_slots::bind_csc, 0, binding_failed, model, ckt); }
int bind_csc_complex(void* model, void* ckt) { return forward_later(&core_slots::bind_csc, 1, binding_failed, model, ckt); }
int bind_csc_complex_to_real(void* model, void* ckt) { return forward_later(&core_slots::bind_csc, 2, binding_failed, model, ckt); }
}  // namespace vostrane
#endif

namespace vostrane {
// Called by the host only where the records carry it (ngspice 47).
int mif_noise(int mode, int operation, void* model, void* ckt, void* data, double* density)
{
    // The fallback is 0, ngspice's OK, so unlike a failed matrix binding a missing slot doesn't
    // stop the analysis; density is then left untouched.
    return forward_later(&core_slots::noise, 0, 0, mode, operation, model, ckt, data, density);
}
int noise_add_source(const char* name, int conn, int port, int type)
{
    // The slot after mif_noise's in the same block. The fallback is negative so that it can't be
    // mistaken for the index of a registered source.
    return forward_later(&core_slots::noise, 1, -1, name, conn, port, type);
}
}  // namespace vostrane
