// SPDX-License-Identifier: Apache-2.0
// The 8-bit key: a condition checked once per call under which a layer may
// take rows that multiply 8-bit values by 8-bit weights (four exact products
// a lane, summed modulo 2^32 like every other row). The inputs fit when every
// one lies in 0..255 or every one in -128..127; the weights when every one
// lies in -128..127.
//
// A row stores an input x as the signed byte x - offset (offset 128 for the
// unsigned range, 0 for the signed one) and adds offset x (sum of the
// filter's weights) to the filter's sum: the same correction the byte
// convolution's signed reading takes. The convolutions and the dense layer
// share these functions.
#ifndef VORABASE_SRC_FRAME_INT8_KEY_H
#define VORABASE_SRC_FRAME_INT8_KEY_H

#include <stdint.h>

namespace vb {

// Which 8-bit range holds every input value; kSigned when both do (all in
// 0..127), kNone when neither does.
enum class Int8Range : int32_t { kNone, kSigned, kUnsigned };

Int8Range values_range_i8(const int32_t* values, int64_t count);
bool weights_fit_i8(const int16_t* weights, int64_t count);

// What a row subtracts from every input before storing it as a signed byte.
inline int32_t int8_offset(Int8Range r) { return r == Int8Range::kUnsigned ? 128 : 0; }

}  // namespace vb

#endif  // VORABASE_SRC_FRAME_INT8_KEY_H
