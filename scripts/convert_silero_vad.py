#!/usr/bin/python3
"""Convert the Silero VAD ONNX model into whisper.cpp's voice-activity model file.

Usage: convert_silero_vad.py <in.onnx> <out.bin>

Needs only Debian's python3-onnx and python3-numpy. The ONNX export may hold the
16 kHz and the 8 kHz networks side by side (as initializers, or as Constant nodes
inside the branches of an If), so the tensors are collected from every graph and
subgraph, grouped by the prefix in front of their module path, and the group whose
STFT basis has the 16 kHz shape is written. Anything missing, ambiguous or of the
wrong shape stops the conversion with a message and exit status 1.

The layout is the one whisper.cpp's loader reads (whisper_vad_init_with_params):
int32 magic, model type string, version, window and context sizes, the layer
dimensions, then for each tensor: n_dims, name length, type (0 f32, 1 f16),
the dimensions fastest-first, the name and the data, all little-endian.
"""

import io
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

GGML_MAGIC = 0x67676D6C
MODEL_TYPE = b"silero-16k"
# whisper.cpp only logs the version. The package we convert from does not say
# which upstream release it repackages; its file set is that of the v6 series.
MODEL_VERSION = (6, 0, 0)
WINDOW_SIZE = 512
CONTEXT_SIZE = 64
ENCODER = [(129, 128, 3), (128, 64, 3), (64, 64, 3), (64, 128, 3)]  # in, out, kernel
LSTM_INPUT = 128
LSTM_HIDDEN = 128
FINAL_CONV_IN = 128
FINAL_CONV_OUT = 1

STFT_KEY = "stft.forward_basis_buffer"
STFT_SHAPE_16K = (258, 1, 256)

# (module path in the source model, expected shape in the source model, stored as f16)
# in the order whisper.cpp expects them; the loader keys tensors by "_model." + path.
TENSORS = []
for _i, (_cin, _cout, _k) in enumerate(ENCODER):
    TENSORS.append((f"encoder.{_i}.reparam_conv.weight", (_cout, _cin, _k), True))
    TENSORS.append((f"encoder.{_i}.reparam_conv.bias", (_cout,), False))
TENSORS += [
    ("decoder.rnn.weight_ih", (4 * LSTM_HIDDEN, LSTM_INPUT), False),
    ("decoder.rnn.weight_hh", (4 * LSTM_HIDDEN, LSTM_HIDDEN), False),
    ("decoder.rnn.bias_ih", (4 * LSTM_HIDDEN,), False),
    ("decoder.rnn.bias_hh", (4 * LSTM_HIDDEN,), False),
    ("decoder.decoder.2.weight", (FINAL_CONV_OUT, FINAL_CONV_IN, 1), True),
    ("decoder.decoder.2.bias", (FINAL_CONV_OUT,), False),
    (STFT_KEY, STFT_SHAPE_16K, True),
]


class ConversionError(Exception):
    pass


def named_tensors(graph):
    """Yields (name, ndarray) for every initializer and Constant node, subgraphs included."""
    for init in graph.initializer:
        yield init.name, numpy_helper.to_array(init)
    for node in graph.node:
        if node.op_type == "Constant":
            for attr in node.attribute:
                if attr.name == "value":
                    yield node.output[0], numpy_helper.to_array(attr.t)
        for attr in node.attribute:
            if attr.type == onnx.AttributeProto.GRAPH:
                yield from named_tensors(attr.g)
            elif attr.type == onnx.AttributeProto.GRAPHS:
                for sub in attr.graphs:
                    yield from named_tensors(sub)


def split_key(name, keys):
    """(prefix, key) when `name` is some prefix followed by a known module path."""
    for key in keys:
        if name == key:
            return "", key
        if name.endswith(key) and name[-len(key) - 1] in "._/":
            return name[: -len(key)], key
    return None


def collect_16k(model):
    keys = [key for key, _, _ in TENSORS]
    groups = {}  # prefix -> {key: array}
    for name, array in named_tensors(model.graph):
        hit = split_key(name, keys)
        if hit is None:
            continue
        prefix, key = hit
        group = groups.setdefault(prefix, {})
        if key in group:
            raise ConversionError(f"tensor '{name}' appears twice in the model")
        group[key] = array

    candidates = [p for p, g in groups.items()
                  if STFT_KEY in g and tuple(g[STFT_KEY].shape) == STFT_SHAPE_16K]
    if not candidates:
        found = {p + STFT_KEY: tuple(g[STFT_KEY].shape) for p, g in groups.items() if STFT_KEY in g}
        raise ConversionError(
            f"no 16 kHz network found: expected a '{STFT_KEY}' of shape {STFT_SHAPE_16K}, "
            f"found {found or 'none'}")
    if len(candidates) > 1:
        raise ConversionError(f"more than one 16 kHz network in the model: prefixes {candidates}")
    prefix = candidates[0]
    group = groups[prefix]

    tensors = []
    for key, shape, half in TENSORS:
        if key not in group:
            raise ConversionError(f"tensor '{prefix}{key}' is missing from the model")
        array = group[key]
        if tuple(array.shape) != shape:
            raise ConversionError(
                f"tensor '{prefix}{key}' has shape {tuple(array.shape)}, expected {shape}")
        if not np.issubdtype(array.dtype, np.floating):
            raise ConversionError(f"tensor '{prefix}{key}' has type {array.dtype}, expected floats")
        if not np.all(np.isfinite(array)):
            raise ConversionError(f"tensor '{prefix}{key}' holds values that are not finite")
        tensors.append((key, array, half))
    return prefix, tensors


def ggml_dims(key, array):
    """Dimensions fastest-first, as ggml counts them."""
    if key == STFT_KEY:
        # Kept three-dimensional: the loader wants [256, 1, 258].
        return list(reversed(array.shape))
    dims = [d for d in array.shape if d != 1] or [1]
    return list(reversed(dims))


def encode_model(tensors):
    out = io.BytesIO()
    out.write(struct.pack("<i", GGML_MAGIC))
    out.write(struct.pack("<i", len(MODEL_TYPE)))
    out.write(MODEL_TYPE)
    out.write(struct.pack("<3i", *MODEL_VERSION))
    out.write(struct.pack("<2i", WINDOW_SIZE, CONTEXT_SIZE))
    out.write(struct.pack("<i", len(ENCODER)))
    for cin, cout, k in ENCODER:
        out.write(struct.pack("<3i", cin, cout, k))
    out.write(struct.pack("<2i", LSTM_INPUT, LSTM_HIDDEN))
    out.write(struct.pack("<2i", FINAL_CONV_IN, FINAL_CONV_OUT))
    for key, array, half in tensors:
        dims = ggml_dims(key, array)
        name = ("_model." + key).encode("ascii")
        data = np.ascontiguousarray(array, dtype="<f2" if half else "<f4")
        if half and not np.all(np.isfinite(data)):
            raise ConversionError(f"tensor '{key}' does not fit in 16-bit floats")
        out.write(struct.pack("<3i", len(dims), len(name), 1 if half else 0))
        out.write(struct.pack(f"<{len(dims)}i", *dims))
        out.write(name)
        out.write(data.tobytes())
    return out.getvalue()


def main(argv):
    if len(argv) != 3:
        print("usage: convert_silero_vad.py <in.onnx> <out.bin>", file=sys.stderr)
        return 2
    src, dst = argv[1], argv[2]
    try:
        model = onnx.load(src)
    except Exception as e:  # onnx raises several unrelated types for unreadable files
        print(f"convert_silero_vad: cannot read ONNX model '{src}': {e}", file=sys.stderr)
        return 1
    try:
        prefix, tensors = collect_16k(model)
        data = encode_model(tensors)
        with open(dst, "wb") as out:
            out.write(data)
    except ConversionError as e:
        print(f"convert_silero_vad: {src}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"convert_silero_vad: cannot write '{dst}': {e}", file=sys.stderr)
        return 1
    print(f"convert_silero_vad: wrote {len(tensors)} tensors of the 16 kHz network"
          f"{' (' + prefix + ')' if prefix else ''} to {dst}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
