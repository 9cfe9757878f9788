#!/usr/bin/env python3
"""Runs a converted pair through MNN's Python runtime (pip install MNN) on the recorded
patches and compares its outputs with those recorded from PyTorch (siamrpn_export.py --record).

    python check_pair.py DIR [--bound 5e-4]

DIR holds template.mnn, search.mnn and the *.f32 files. The search network is fed the recorded
feature, so that errors do not compound. Exit status 1 when an output differs by more than
bound x its largest magnitude.
"""
import argparse
import os
import sys

import numpy as np
import MNN


def run(path, inputs, outputs):
    """One run of the model: inputs maps a name (None: the first input) to (array, nhwc), the
    array holding the values in that layout; returns the named outputs as flat NCHW arrays."""
    net = MNN.Interpreter(path)
    session = net.createSession({"numThread": 4, "precision": "high"})
    for name, (array, nhwc) in inputs.items():
        tensor = net.getSessionInput(session, name) if name else net.getSessionInput(session)
        n, c, h, w = tensor.getShape()
        shape = (n, h, w, c) if nhwc else (n, c, h, w)
        layout = MNN.Tensor_DimensionType_Tensorflow if nhwc else MNN.Tensor_DimensionType_Caffe
        host = MNN.Tensor(shape, MNN.Halide_Type_Float,
                          np.ascontiguousarray(array, dtype=np.float32).reshape(shape), layout)
        tensor.copyFromHostTensor(host)
    net.runSession(session)
    result = {}
    for name in outputs:
        tensor = net.getSessionOutput(session, name) if name else net.getSessionOutput(session)
        shape = tuple(tensor.getShape())
        host = MNN.Tensor(shape, MNN.Halide_Type_Float, np.zeros(shape, dtype=np.float32),
                          MNN.Tensor_DimensionType_Caffe)
        tensor.copyToHostTensor(host)
        result[name] = np.array(host.getData(), dtype=np.float32).reshape(-1)
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("dir")
    p.add_argument("--bound", type=float, default=5e-4)
    args = p.parse_args()
    d = args.dir

    def f32(name):
        return np.fromfile(os.path.join(d, name), dtype="<f4")

    feature = f32("feature.f32")
    template = f32("template_input_nhwc.f32")
    search = f32("search_input_nhwc.f32")
    got = run(os.path.join(d, "template.mnn"), {None: (template, True)}, [None])[None]
    maps = run(os.path.join(d, "search.mnn"),
               {"input1": (feature, False), "input2": (search, True)}, ["cls", "loc"])
    failed = False
    for name, out in (("feature", got), ("cls", maps["cls"]), ("loc", maps["loc"])):
        want = f32(name + ".f32")
        if out.size != want.size:
            print(f"{name}: MNN gives {out.size} values, PyTorch {want.size}")
            failed = True
            continue
        err = float(np.max(np.abs(out - want)) / max(np.max(np.abs(want)), 1e-30))
        print(f"{name}: MNN {MNN.version()} against PyTorch: {err:.2e} of the largest magnitude")
        failed |= err > args.bound
    if failed:
        sys.exit(f"{d}: MNN's outputs differ from PyTorch's by more than {args.bound}")


if __name__ == "__main__":
    main()
