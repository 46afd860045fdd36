# SPDX-License-Identifier: Apache-2.0
"""vorabase for Python: NumPy arrays in and out of the vorabase C library.

Integer fixed-point CNN layers and landmark-based image alignment, with the
library's exact results. Every exported C function has a wrapper of the same
name here; freeMemory is called by the wrappers themselves, at once, on every
buffer the library returns (the result is copied into NumPy first).

Arrays: planar maps and images are (C, H, W) (an (H, W) plane where a
function says so), the interleaved image (H, W, 3). Arrays must have the
dtype a function names; views, strided slices and unaligned arrays are
copied (arrays changed in place must be C-contiguous, aligned and
writeable). A wrong argument raises TypeError or ValueError naming it before
the library is called, so no input can make it read or write outside an
array, and no input gives a silently wrong image: non-finite points and
matrices, degenerate point sets and interleaved images given to planar
functions are refused. Functions the library runs in place change and
return the array given to them.

Faces: align_face(image, landmarks, size="112x112", fit=...) with the
TEMPLATE_* constants; see vorabase.face for which crop each fit gives.
The geometry functions also have snake_case names (find_similarity_transform
for findSimilarityTransform and so on).

The calls release the GIL (ctypes does), so threads can run them at once;
the Python around each call holds it (3 to 10 us for small images), so
threads gain only on large images: use processes for many small ones.

vorabase.convert turns a trained float model (ONNX; vorabase.from_torch
exports a PyTorch module) into an integer network of these layers, and
vorabase.nn.load runs a converted network (python3 -m vorabase convert).

The library is found through VORABASE_LIBRARY (a file path), then beside this
package, then the system loader (libvorabase.so.0; vorabase.dll on Windows,
which is written but untested). vorabase.library_path says which was loaded.
"""
from ._lib import path as library_path
from .conv import net_layer_convlocal, net_layer_convolution, net_layer_convolution_byte
from .face import (FITS, PRESETS, TEMPLATE_96x112, TEMPLATE_112, TEMPLATE_128x128,
                   TEMPLATE_224x224, AlignedFace, align_face, face_template, warp_image)
from .geometry import (MODES, SHAPE_MODE_TWO_POINTS, Alignment, cropImageFloatFrom,
                       cropImageFrom, findSimilarityTransform, imageNormByShape,
                       imageNormByShapeFloat, imageNormByShapeRGB, imageTransformAffine,
                       invertAffineTransform, pointTransformAffine)
from .layers import (activate_prelu, activate_relu, activate_sigmoid, activate_tanh,
                     activate_threshold, fmpooling_max, fv2_softmax, net_layer_bn,
                     net_layer_bn_byte, net_layer_linear, normalize1D2, pooling_avg,
                     pooling_avg_byte, pooling_avg_byte_byte, pooling_max, pooling_sum,
                     scale_data, v2_softmax, vector_cmul)
from .padding import net_layer_padding, net_layer_padding_byte
from . import nn
from .converter import convert, from_torch


def _version():
    try:
        from ._version import version  # written by the package build
        return version
    except ImportError:
        pass
    # Imported from the source tree: read the header's version macros.
    import os
    import re
    header = os.path.join(os.path.dirname(__file__), "..", "..", "include", "vorabase.h")
    try:
        with open(header, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return "unknown"
    parts = [re.search(rf"^#define VORABASE_VERSION_{p} (\d+)", text, re.M) for p in
             ("MAJOR", "MINOR", "PATCH")]
    return ".".join(m.group(1) for m in parts) if all(parts) else "unknown"


__version__ = _version()

# snake_case names beside the C ones.
find_similarity_transform = findSimilarityTransform
point_transform_affine = pointTransformAffine
image_transform_affine = imageTransformAffine
invert_affine_transform = invertAffineTransform
image_norm_by_shape = imageNormByShape
image_norm_by_shape_rgb = imageNormByShapeRGB
image_norm_by_shape_float = imageNormByShapeFloat
crop_image_from = cropImageFrom
crop_image_float_from = cropImageFloatFrom

__all__ = [
    "Alignment", "AlignedFace", "FITS", "MODES", "PRESETS", "SHAPE_MODE_TWO_POINTS",
    "convert", "from_torch", "nn",
    "TEMPLATE_112", "TEMPLATE_128x128", "TEMPLATE_224x224", "TEMPLATE_96x112",
    "align_face", "crop_image_float_from", "crop_image_from", "face_template",
    "find_similarity_transform", "image_norm_by_shape", "image_norm_by_shape_float",
    "image_norm_by_shape_rgb", "image_transform_affine", "invertAffineTransform",
    "invert_affine_transform", "library_path", "point_transform_affine", "warp_image",
    "activate_prelu", "activate_relu", "activate_sigmoid", "activate_tanh",
    "activate_threshold", "cropImageFloatFrom", "cropImageFrom", "findSimilarityTransform",
    "fmpooling_max", "fv2_softmax", "imageNormByShape", "imageNormByShapeFloat",
    "imageNormByShapeRGB", "imageTransformAffine", "net_layer_bn", "net_layer_bn_byte",
    "net_layer_convlocal", "net_layer_convolution", "net_layer_convolution_byte",
    "net_layer_linear", "net_layer_padding", "net_layer_padding_byte", "normalize1D2",
    "pointTransformAffine", "pooling_avg", "pooling_avg_byte", "pooling_avg_byte_byte",
    "pooling_max", "pooling_sum", "scale_data", "v2_softmax", "vector_cmul",
]
