// SPDX-License-Identifier: BSD-3-Clause
// The host's functions as the library sees them: each name is a forwarding
// function that calls the matching slot of the host's core-function table
// (coreitf), with the arguments unchanged, and passes the result back.
// Slots 0-37 are the same in every host; the complex, allocation and
// matrix-binding functions take the slots of the host found at load.
// Signatures are those of the build's hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host.h"

// A name the host may look up: in the dynamic symbol table (ELF), in the
// export directory, undecorated (a Windows DLL).
#if defined(_WIN32)
#define VOSTRANE_EXPORT __declspec(dllexport)
#else
#define VOSTRANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Written once by the host, through the address CMgetCoreItfPtr returns, before
// it calls anything else; read afresh by every forwarding function.
VOSTRANE_EXPORT extern vostrane::host::core_slot* coreitf;

VOSTRANE_EXPORT void MIF_INP2A(void* ckt, void* tables, void* card);
VOSTRANE_EXPORT char* MIFgetMod(void* ckt, char* name, void* model, void* tables);
VOSTRANE_EXPORT void* MIFgetValue(void* ckt, char** line, int type, void* tables, char** err);
VOSTRANE_EXPORT int MIFsetup(void* matrix, void* model, void* ckt, int* states);
VOSTRANE_EXPORT int MIFunsetup(void* model, void* ckt);
VOSTRANE_EXPORT int MIFload(void* model, void* ckt);
VOSTRANE_EXPORT int MIFmParam(int param, void* value, void* model);
VOSTRANE_EXPORT int MIFask(void* ckt, void* inst, int which, void* value, void* select);
VOSTRANE_EXPORT int MIFmAsk(void* ckt, void* model, int which, void* value);
VOSTRANE_EXPORT int MIFtrunc(void* model, void* ckt, double* time_step);
VOSTRANE_EXPORT int MIFconvTest(void* model, void* ckt);
#if defined(VOSTRANE_HOST_XSPICE32)
VOSTRANE_EXPORT int MIFdelete(void* model, void* name, void* kill);
VOSTRANE_EXPORT int MIFmDelete(void* models, void* name, void* kill);
VOSTRANE_EXPORT void MIFdestroy(void* models);
#else
VOSTRANE_EXPORT int MIFdelete(void* inst);
VOSTRANE_EXPORT int MIFmDelete(void* model);
VOSTRANE_EXPORT void MIFdestroy();
#endif
VOSTRANE_EXPORT char* MIFgettok(char** s);
VOSTRANE_EXPORT char* MIFget_token(char** s, int* type);
VOSTRANE_EXPORT int MIFget_cntl_src_type(int in, int out);
VOSTRANE_EXPORT char* MIFcopy(const char* s);

VOSTRANE_EXPORT void cm_climit_fcn(double in, double in_offset, double cntl_upper, double cntl_lower,
                                   double lower_delta, double upper_delta, double limit_range,
                                   double gain, int percent, double* out_final,
                                   double* pout_pin_final, double* pout_pcntl_lower_final,
                                   double* pout_pcntl_upper_final);
VOSTRANE_EXPORT void cm_smooth_corner(double x_input, double x_center, double y_center,
                                      double domain, double lower_slope, double upper_slope,
                                      double* y_output, double* dy_dx);
VOSTRANE_EXPORT void cm_smooth_discontinuity(double x_input, double x_lower, double y_lower,
                                             double x_upper, double y_upper, double* y_output,
                                             double* dy_dx);
VOSTRANE_EXPORT double cm_smooth_pwl(double x_input, double* x, double* y, int size,
                                     double input_domain, double* dout_din);
VOSTRANE_EXPORT double cm_analog_ramp_factor();
// ngspice's allocators return nothing; only the 32-bit host returns the block.
// Models never use the result: vostrane::analog_alloc() fetches the block.
#if defined(VOSTRANE_HOST_XSPICE32)
VOSTRANE_EXPORT void* cm_analog_alloc(int tag, int bytes);
VOSTRANE_EXPORT void* cm_event_alloc(int tag, int bytes);
#else
VOSTRANE_EXPORT void cm_analog_alloc(int tag, int bytes);
VOSTRANE_EXPORT void cm_event_alloc(int tag, int bytes);
#endif
VOSTRANE_EXPORT void* cm_analog_get_ptr(int tag, int timepoint);
VOSTRANE_EXPORT int cm_analog_integrate(double integrand, double* integral, double* partial);
VOSTRANE_EXPORT int cm_analog_converge(double* state);
VOSTRANE_EXPORT int cm_analog_set_temp_bkpt(double time);
VOSTRANE_EXPORT int cm_analog_set_perm_bkpt(double time);
VOSTRANE_EXPORT void cm_analog_not_converged();
VOSTRANE_EXPORT void cm_analog_auto_partial();
VOSTRANE_EXPORT void* cm_event_get_ptr(int tag, int timepoint);
VOSTRANE_EXPORT int cm_event_queue(double time);
VOSTRANE_EXPORT char* cm_message_get_errmsg();
VOSTRANE_EXPORT int cm_message_send(const char* msg);
VOSTRANE_EXPORT double cm_netlist_get_c();
VOSTRANE_EXPORT double cm_netlist_get_l();
VOSTRANE_EXPORT vostrane::host::complex_value cm_complex_set(double real, double imag);
VOSTRANE_EXPORT vostrane::host::complex_value cm_complex_add(vostrane::host::complex_value x,
                                                             vostrane::host::complex_value y);
VOSTRANE_EXPORT vostrane::host::complex_value cm_complex_subtract(vostrane::host::complex_value x,
                                                                  vostrane::host::complex_value y);
VOSTRANE_EXPORT vostrane::host::complex_value cm_complex_multiply(vostrane::host::complex_value x,
                                                                  vostrane::host::complex_value y);
VOSTRANE_EXPORT vostrane::host::complex_value cm_complex_divide(vostrane::host::complex_value x,
                                                                vostrane::host::complex_value y);
#if defined(VOSTRANE_HOST_XSPICE32)
// The 32-bit host's tracked allocation takes bookkeeping words of its own.
VOSTRANE_EXPORT void* tmalloc_internal(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                       std::uintptr_t, std::uintptr_t);
VOSTRANE_EXPORT void* trealloc_internal(std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                        std::uintptr_t, std::uintptr_t);
VOSTRANE_EXPORT void tfree_internal(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
#else
VOSTRANE_EXPORT void* tmalloc_internal(std::size_t size);
VOSTRANE_EXPORT void* trealloc_internal(const void* ptr, std::size_t size);
VOSTRANE_EXPORT void tfree_internal(const void* ptr);
#endif

}  // extern "C"

#if !defined(VOSTRANE_HOST_XSPICE32)
namespace vostrane {
// The descriptor's KLU entry points (ngspice 42 on): the host's matrix
// bindings, reached through its core table. Not exported: the host finds them
// in the records.
int bind_csc(void* model, void* ckt);
int bind_csc_complex(void* model, void* ckt);
int bind_csc_complex_to_real(void* model, void* ckt);
}  // namespace vostrane
#endif

namespace vostrane {
// The descriptor's noise entry point and the registration of a noise source
// (ngspice 47): the host's own, reached through its core table. Not exported
// either. noise_add_source returns the source's index, -1 where the host has
// no noise analysis of code models.
int mif_noise(int mode, int operation, void* model, void* ckt, void* data, double* density);
int noise_add_source(const char* name, int conn, int port, int type);
}  // namespace vostrane
