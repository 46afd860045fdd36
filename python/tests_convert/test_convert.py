# SPDX-License-Identifier: Apache-2.0
"""The converter on a table of small ONNX graphs (one per operator it carries,
one per refusal) and on the two example networks: the integer network
against the float graph, the saved folder and the emitted C against the
Python runner, bit for bit."""
import os
import subprocess
import sys

import numpy as np
import pytest

import vorabase as vb
from vorabase.converter import UnsupportedModel, graph, reference
import cbuild
import graphs

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MODELS = os.path.join(ROOT, "examples", "models")
DATA = os.path.join(ROOT, "examples", "data")


def images(shape, n=24, seed=1, hi=256):
    """Smooth random images: blocks of noise, so that windows see structure."""
    rng = np.random.default_rng(seed)
    c, h, w = shape
    coarse = rng.integers(0, hi, (n, c, (h + 2) // 3, (w + 2) // 3))
    fine = rng.integers(-40, 41, (n, c, h, w))
    x = np.repeat(np.repeat(coarse, 3, axis=2), 3, axis=3)[:, :, :h, :w] + fine
    return np.clip(x, 0, hi - 1).astype(np.uint8)


def float_of(layers, x_bytes, scale=1 / 255, shift=0.0):
    return reference.forward(layers, x_bytes.astype(np.float64) * scale + shift)


def build(name):
    return graphs.CARRIED[name](graphs.Graph()).model()


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """Every carried graph converted once, its folder written with net.c."""
    out = {}
    for name in graphs.CARRIED:
        model = build(name)
        shape, layers = graph.read(model)
        calib = images(shape, 48, seed=2)
        folder = str(tmp_path_factory.mktemp(name))
        out[name] = (vb.convert(model, calib, folder, emit_c=True), folder, shape, layers)
    return out


@pytest.mark.parametrize("name", list(graphs.CARRIED))
def test_integer_network_follows_the_float_graph(converted, name):
    conv, folder, shape, layers = converted[name]
    test = images(shape, 16, seed=3)
    ref = float_of(layers, test)[-1].reshape(len(test), -1)
    got = conv.network(test).float
    span = np.abs(ref).max()
    assert np.abs(got - ref).max() <= 0.02 * span + 1e-3, conv.report
    if ref.shape[1] > 1 and name != "LpNormalization":
        # Where the float classes are clearly apart, the integer ones agree.
        top2 = np.sort(ref, axis=1)[:, -2:]
        clear = top2[:, 1] - top2[:, 0] > 0.05 * span
        assert (np.argmax(got, 1) == np.argmax(ref, 1))[clear].all()
    for l in conv.network.layers:
        if "chosen" in l:
            assert l["chosen"]["sum_share_of_2^31"] < 0.25


@pytest.mark.parametrize("name", list(graphs.CARRIED))
def test_saved_folder_and_emitted_c_give_the_same_bits(converted, name, tmp_path):
    conv, folder, shape, _ = converted[name]
    test = images(shape, 6, seed=4)
    want = conv.network(test)
    again = vb.nn.load(folder)(test)
    np.testing.assert_array_equal(again.integer, want.integer)
    np.testing.assert_array_equal(again.float, want.float)
    # Float steps (activations, heads) on every target; the rest on Linux.
    floats = name in ("PRelu", "LeakyRelu", "Tanh", "Sigmoid", "LpNormalization", "Softmax")
    for target in cbuild.targets() if floats else ["linux"]:
        d = tmp_path / target
        d.mkdir()
        ints, meaning = cbuild.run(target, folder, "net", test, d)
        np.testing.assert_array_equal(ints, want.integer, err_msg=target)
        np.testing.assert_array_equal(meaning.view(np.uint32), want.float.view(np.uint32),
                                      err_msg=target)


def test_operators_reach_their_library_calls(converted):
    ops = lambda n: [l["op"] for l in converted[n][0].network.layers]  # noqa: E731
    assert ops("BatchNormalization_folded") == ["conv_byte"]
    assert ops("BatchNormalization") == ["conv_byte", "relu", "bn"]
    assert ops("MaxPool_pads") == ["conv_byte", "relu", "pad", "maxpool"]
    assert ops("Pad") == ["conv_byte", "pad", "conv"]
    assert ops("Conv_rect") == ["conv_byte"]
    assert ops("GlobalAveragePool")[1] == "avgpool"
    assert ops("Softmax")[-1] == "softmax2" and ops("LpNormalization")[-1] == "l2norm"
    net = converted["Softmax"][0].network
    p = net(images(net.input_shape, 3)).float
    np.testing.assert_allclose(p.sum(axis=1), 1, rtol=1e-6)
    e = converted["LpNormalization"][0].network(images((1, 10, 10), 3)).float
    np.testing.assert_allclose(np.linalg.norm(e, axis=1), 1, atol=3e-3)


@pytest.mark.parametrize("name", list(graphs.REFUSED))
def test_refused_models_name_the_node_and_write_nothing(name, tmp_path):
    build_, node, why = graphs.REFUSED[name]
    model = build_(graphs.Graph()).model()
    out = tmp_path / "out"
    with pytest.raises(UnsupportedModel) as e:
        vb.convert(model, images((2, 10, 10) if name == "Conv_group" else (1, 10, 10)), str(out))
    assert e.value.node == node and f"node {node!r}" in str(e.value)
    assert why in str(e.value)
    assert not out.exists()


def test_command_line(tmp_path):
    good, bad = tmp_path / "good.onnx", tmp_path / "bad.onnx"
    good.write_bytes(build("deep").SerializeToString())
    bad.write_bytes(graphs.REFUSED["Add"][0](graphs.Graph()).model().SerializeToString())
    np.save(tmp_path / "calib.npy", images((3, 12, 12), 16))
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    cmd = [sys.executable, "-m", "vorabase", "convert"]
    r = subprocess.run(cmd + [str(bad), "--calibration", str(tmp_path / "calib.npy"), "--out",
                              str(tmp_path / "b")], env=env, capture_output=True, text=True)
    assert r.returncode == 1 and "node 'residual' (Add)" in r.stderr
    assert not (tmp_path / "b").exists()
    r = subprocess.run(cmd + [str(good), "--calibration", str(tmp_path / "calib.npy"), "--out",
                              str(tmp_path / "g"), "--bits", "8", "--emit-c"], env=env,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "largest output error" in r.stdout and "error after each layer" in r.stdout
    assert sorted(os.listdir(tmp_path / "g")) == ["manifest.json", "net.c", "net.h",
                                                  "report.txt", "weights.bin"]
    net = vb.nn.load(str(tmp_path / "g"))
    for l in net.layers:
        if "weights" in l:
            assert np.abs(l["weights"]).max() <= 127


@pytest.mark.parametrize("headroom", [0, 2, 6])
def test_headroom_bounds_every_sum(headroom):
    # Large weights and bright images: sums reach for 2^31 unless divisors hold them.
    g = graphs.Graph()
    g.input(3, 12, 12)
    model = g.conv(16, 3, scale=4.0).add("Relu").conv(16, 16, scale=3.0).add("Relu") \
        .add("Flatten").gemm(4, 16 * 8 * 8).model()
    calib = images((3, 12, 12), 32, seed=5)
    conv = vb.convert(model, calib, headroom_bits=headroom)
    for l in conv.network.layers:
        if "chosen" in l:
            assert l["chosen"]["largest_sum"] < 2 ** (31 - headroom)
    _, layers = graph.read(model)
    ref = float_of(layers, calib)[-1]
    assert np.abs(conv.network(calib).float - ref).max() <= 0.02 * np.abs(ref).max()


def test_input_normalization_and_signed_mode():
    g = graphs.Graph()
    g.input(3, 8, 8)
    model = g.conv(4, 3).add("Relu").add("Flatten").gemm(3, 4 * 6 * 6).model()
    _, layers = graph.read(model)
    calib = images((3, 8, 8), 32, seed=6, hi=255)   # no 255: signed mode reads it as -128
    mean, std = [0.5, 0.4, 0.3], [0.25, 0.5, 0.2]
    scale = (1 / (255 * np.array(std)))[None, :, None, None]
    shift = (-np.array(mean) / np.array(std))[None, :, None, None]
    ref = float_of(layers, calib, scale, shift)[-1]
    for signed in (False, True):
        conv = vb.convert(model, calib, mean=mean, std=std, signed=signed)
        assert conv.network.layers[0]["mode"] == int(signed)
        assert np.abs(conv.network(calib).float - ref).max() <= 0.01 * np.abs(ref).max()
        assert "warning" not in conv.report


# ---- the example networks ---------------------------------------------------

def held_out(name, side):
    rows = []
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                rows.append([int(v) for v in line.split()])
    body = np.array(rows[1:], np.int64)
    return body[:, 0], body[:, 1], body[:, 2:].astype(np.uint8).reshape(-1, 1, side, side)


NETS = [("digits", "digits_test.txt", 8), ("faces", "faces_test.txt", 25)]


@pytest.mark.parametrize("net, data, side", NETS)
def test_example_network_converts_within_its_goals(net, data, side):
    labels, torch_pred, x = held_out(data, side)
    model = os.path.join(MODELS, net + ".onnx")
    _, layers = graph.read(model)
    # The NumPy reading of the exported graph predicts what PyTorch did.
    ref = float_of(layers, x)[-1]
    assert (np.argmax(ref, 1) == torch_pred).all()
    # Calibrated on half the held-out images, judged on the other half too.
    conv = vb.convert(model, x[::2], test=x, labels=labels)
    s = conv.stats
    assert s["integer_accuracy"] >= s["float_accuracy"] - 0.005
    assert s["agreement"] >= 0.99


@pytest.mark.parametrize("net, data, side", NETS)
def test_example_network_emitted_c_matches_runner(net, data, side, tmp_path):
    _, _, x = held_out(data, side)
    folder = os.path.join(MODELS, net)
    runner = vb.nn.load(folder)
    # The committed net.c is what the emitter makes of the committed folder.
    from vorabase.converter import emit_c
    emit_c.write(runner, str(tmp_path / "again"), net)
    for f in ("net.c", "net.h"):
        with open(os.path.join(folder, f)) as a, open(tmp_path / "again" / f) as b:
            assert a.read() == b.read(), f
    want = runner(x)
    for target in cbuild.targets():
        d = tmp_path / target
        d.mkdir()
        ints, meaning = cbuild.run(target, folder, net, x, d)
        np.testing.assert_array_equal(ints, want.integer, err_msg=target)
        np.testing.assert_array_equal(meaning.view(np.uint32), want.float.view(np.uint32),
                                      err_msg=target)


@pytest.mark.parametrize("name", list(graphs.CARRIED))
def test_float_reading_matches_opencv(name):
    # An independent reading of the same ONNX graph, where OpenCV is installed.
    cv2 = pytest.importorskip("cv2")
    if name == "AveragePool_pads":
        pytest.skip("OpenCV 4.6 divides a padded window by its cells inside the map, "
                    "whatever count_include_pad says (PyTorch and ONNX divide by 9)")
    model = build(name)
    shape, layers = graph.read(model)
    x = images(shape, 3, seed=7)
    try:
        net = cv2.dnn.readNetFromONNX(np.frombuffer(model.SerializeToString(), np.uint8))
    except cv2.error:
        pytest.skip(f"OpenCV does not read the {name} graph")
    ref = float_of(layers, x)[-1].reshape(len(x), -1)
    for i in range(len(x)):
        net.setInput((x[i:i + 1] / 255.0).astype(np.float32))
        got = net.forward().reshape(-1)
        np.testing.assert_allclose(got, ref[i], rtol=1e-4, atol=1e-4 * np.abs(ref).max())


def test_pytorch_module_is_its_own_reference():
    # Offline only: CI has no PyTorch.
    torch = pytest.importorskip("torch")
    torch.manual_seed(0)
    module = torch.nn.Sequential(
        torch.nn.Conv2d(1, 4, 3, padding=1), torch.nn.BatchNorm2d(4), torch.nn.PReLU(4),
        torch.nn.MaxPool2d(2), torch.nn.Flatten(), torch.nn.Linear(4 * 5 * 5, 2),
        torch.nn.Softmax(dim=1)).eval()
    calib = images((1, 10, 10), 32, seed=8)
    conv = vb.convert(module, calib[:, 0], labels=np.zeros(32, np.int64))
    assert "float reference: PyTorch" in conv.report
    with torch.no_grad():
        want = module(torch.from_numpy((calib / 255.0).astype(np.float32))).numpy()
    assert np.abs(conv.network(calib).float - want).max() < 0.01


def test_runner_batches_and_checks_its_folder(converted, tmp_path):
    conv, folder, shape, _ = converted["Softmax"]
    net = vb.nn.load(folder)
    x = images(shape, 5, seed=9)
    batch = net(x)
    assert batch.integer.shape == (5, 2) and batch.integer.dtype == np.int32
    one = net(x[3])
    np.testing.assert_array_equal(one.integer, batch.integer[3])
    np.testing.assert_array_equal(one.float, batch.float[3])
    with pytest.raises(ValueError, match="uint8 images of shape"):
        net(x[:, :, :-1])
    # A manifest whose array runs past weights.bin is refused, not read past.
    import json
    import shutil
    bad = tmp_path / "bad"
    shutil.copytree(folder, bad)
    m = json.loads((bad / "manifest.json").read_text())
    m["layers"][0]["weights"]["offset"] = os.path.getsize(bad / "weights.bin")
    (bad / "manifest.json").write_text(json.dumps(m))
    with pytest.raises(ValueError, match="outside weights.bin"):
        vb.nn.load(str(bad))
