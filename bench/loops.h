// SPDX-License-Identifier: Apache-2.0
// The reference loops the goals are measured against: memory-bandwidth loops
// in AVX2 (loops_avx2.cpp: the best a plain pass over the memory does on one
// core) and plain scalar loops (loops_scalar.cpp, compiled -O2
// -fno-tree-vectorize: what "a plain scalar loop" of the goals means), and
// the entries made of them (refs.cpp).
#ifndef VORABASE_BENCH_LOOPS_H
#define VORABASE_BENCH_LOOPS_H

#include <stdint.h>

#include <string>

namespace vbb {

// ---- AVX2 bandwidth loops (only called when the CPU has AVX2)

bool cpu_has_avx2();
// Reads every byte once; the OR of all 64-bit words, so the reads stay.
uint64_t read_avx2(const void* p, int64_t bytes);
// memcpy with copy_avx2 where the CPU has AVX2: the restore of in-place
// data between passes, the same for every entry (glibc's memcpy bypasses
// the cache on large copies, which would favour whatever runs next).
void restore_copy(void* dst, const void* src, int64_t bytes);
// values[i] += 1 in place, wrapping.
void rmw_add1_avx2(int32_t* values, int64_t count);
// One pass reading in_bytes and writing out_bytes: each 32-byte output
// vector is the OR of its share of the input vectors, shares in order, so
// every input byte is read once and every output byte written once.
void read_write_avx2(const void* in, int64_t in_bytes, void* out, int64_t out_bytes);
// memcpy as a plain vector loop.
void copy_avx2(void* dst, const void* src, int64_t bytes);
// values[i] = OR over g of values[i + g * size] for i < size: reads the
// groups blocks chunk by chunk and writes the first block once.
void read_groups_write_avx2(int32_t* values, int64_t size, int32_t groups);

// ---- Plain scalar loops

// Sum of a[i] * b[i] modulo 2^32, one product at a time.
int32_t dot_i32_i16_scalar(const int32_t* a, const int16_t* b, int64_t n);
// output[i] = (dot(input, weights row i) + bias[i]) / divisor, truncating.
void linear_scalar(const int32_t* input, int32_t n, int32_t* output, int32_t m,
                   const int16_t* weights, const int32_t* bias, int32_t divisor);
// x becomes trunc(S * tanhf(float(x) / S)) with the platform's tanhf.
void tanhf_scalar(int32_t* values, int64_t count, int32_t scale);
// Locally connected layer, stride 1, no padding, weights and bias in the
// library's order, (S + b + d / 2) / d into output (K x outH x outW).
void convlocal_scalar(const int32_t* input, int32_t C, int32_t H, int32_t W, int32_t K,
                      const int16_t* weights, int32_t kh, int32_t kw, const int32_t* bias,
                      int32_t divisor, int32_t* output);

// ---- Reference entries (registered once; each returns its entry name)

// The map of bytes / 4 int32 values that the in-place element-wise layers and
// the add-one loop rewrite, and its pristine copy (random values) from which
// it is restored before every pass.
int32_t* inplace_map(int64_t bytes);
const int32_t* inplace_map_pristine(int64_t bytes);

// Reads bytes.
std::string ref_read(int64_t bytes);
// In-place add-one over bytes of int32 values, restored from a pristine
// copy before every pass like the in-place layers it is compared with.
std::string ref_rmw_add1_restored(int64_t bytes);
// Reads in_bytes and writes out_bytes in one pass.
std::string ref_read_write(int64_t in_bytes, int64_t out_bytes);
std::string ref_copy(int64_t bytes);
// groups blocks of the int32 values in bytes read, the first written; the
// first block restored before every pass like fmpooling_max's.
std::string ref_read_groups_write_restored(int64_t bytes, int32_t groups);

}  // namespace vbb

#endif  // VORABASE_BENCH_LOOPS_H
