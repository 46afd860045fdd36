# SPDX-License-Identifier: Apache-2.0
"""Finding and loading the shared library, and the C prototypes.

Search order:
  1. the file named by the environment variable VORABASE_LIBRARY;
  2. a copy beside this package (libvorabase.so.0 or libvorabase.so on Linux,
     vorabase.dll on Windows), as a build or a bundled install puts it there;
  3. the system loader, by the SONAME libvorabase.so.0 (vorabase.dll on
     Windows), so an installed library on the usual paths or on
     LD_LIBRARY_PATH is found.

The Windows branch is written but untested: Debian has no Windows Python to
run it. A DLL beside the package is loaded by its full path, so its
dependencies (KERNEL32.dll and msvcrt.dll only) come from the system.
"""
import ctypes
import os
import sys

ENV_VARIABLE = "VORABASE_LIBRARY"

if sys.platform == "win32":
    _BESIDE = ("vorabase.dll",)
    _SYSTEM = "vorabase.dll"
else:
    _BESIDE = ("libvorabase.so.0", "libvorabase.so")
    _SYSTEM = "libvorabase.so.0"


class net_shape(ctypes.Structure):
    _fields_ = [("channels", ctypes.c_int32), ("height", ctypes.c_int32),
                ("width", ctypes.c_int32)]


_p = ctypes.c_void_p
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_f32 = ctypes.c_float
_shape_p = ctypes.POINTER(net_shape)

# name: (result type, argument types). Every array, point set, matrix and
# corner record travels as a void pointer taken from a checked NumPy array
# (the records' fields are float32 in order, so an array of them has their
# layout); the shape record uses its ctypes structure.
_conv = [_p, _i32, _i32, _i32, _i32, _p, _i32, _i32, _p, _i32, _i32, _i32, _i32,
         _shape_p, _i32]
_pool = [_p, _i32, _i32, _p, _i32, _i32, _i32, _i32]
_norm = [_p, _i32, _i32, _p, _i32, _p, _i32, _i32, _p, _p]
PROTOTYPES = {
    "freeMemory": (None, [_p]),
    "net_layer_padding": (_p, [_p, _shape_p, _i32, _i32, _i32, _i32]),
    "net_layer_padding_byte": (_p, [_p, _shape_p, _i32, _i32, _i32, _i32]),
    "net_layer_convolution": (_p, _conv),
    "net_layer_convlocal": (_p, _conv),
    "net_layer_convolution_byte": (_p, _conv + [_i32]),
    "vector_cmul": (_i32, [_p, _p, _i32]),
    "net_layer_linear": (None, [_p, _i32, _p, _i32, _p, _p, _i32]),
    "net_layer_bn": (None, [_p, _shape_p, _p, _p, _i32]),
    "net_layer_bn_byte": (None, [_p, _p, _shape_p, _p, _p, _i32]),
    "scale_data": (_i32, [_p, _shape_p, _i32, _i32]),
    "normalize1D2": (None, [_p, _i32, _i32, _i32, _i32]),
    "v2_softmax": (_f32, [_p, _i32]),
    "fv2_softmax": (_f32, [_f32, _f32]),
    "activate_relu": (None, [_p, _i32]),
    "activate_prelu": (None, [_p, _i32, _i32, _p]),
    "activate_tanh": (None, [_p, _i32, _i32]),
    "activate_sigmoid": (None, [_p, _i32, _i32]),
    "activate_threshold": (None, [_p, _i32, _i32, _i32]),
    "pooling_max": (None, _pool),
    "pooling_sum": (None, _pool),
    "pooling_avg": (None, _pool),
    "pooling_avg_byte": (None, _pool),
    "pooling_avg_byte_byte": (None, _pool),
    "fmpooling_max": (None, [_p, _i32, _i32]),
    "findSimilarityTransform": (_p, [_p, _p, _u32]),
    "pointTransformAffine": (None, [_p, _p, _p]),
    "imageTransformAffine": (None, [_p, _p, _i32, _i32, _p, _i32, _i32]),
    "imageNormByShape": (_p, [_p, _i32] + _norm[1:]),
    "imageNormByShapeRGB": (_p, _norm),
    "imageNormByShapeFloat": (_p, [_p, _i32] + _norm[1:]),
    "cropImageFrom": (_p, [_p, _i32, _i32, _i32, _f32, _f32, _f32, _f32, _i32, _i32]),
    "cropImageFloatFrom": (_p, [_p, _i32, _i32, _i32, _f32, _f32, _f32, _f32, _i32, _i32]),
}


def _candidates():
    env = os.environ.get(ENV_VARIABLE)
    if env:
        # An explicit choice is never silently replaced by another library.
        return [env], True
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, n) for n in _BESIDE if os.path.isfile(os.path.join(here, n))]
    return found + [_SYSTEM], False


def _load():
    names, explicit = _candidates()
    errors = []
    for name in names:
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            errors.append(f"{name}: {e}")
            continue
        for fn, (res, args) in PROTOTYPES.items():
            f = getattr(lib, fn)
            f.restype = res
            f.argtypes = args
        return lib, name
    hint = (f"{ENV_VARIABLE} names a file that cannot be loaded" if explicit else
            f"set {ENV_VARIABLE} to the built library, copy it beside the package, "
            "or install it where the system loader finds it")
    raise OSError("cannot load the vorabase library (" + hint + "):\n  " + "\n  ".join(errors))


lib, path = _load()
