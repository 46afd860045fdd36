# SPDX-License-Identifier: Apache-2.0
"""Trains the example host's digit network and writes it in integer form.

Regenerate the committed files (from the repository root; needs Debian's
python3-sklearn and python3-torch, which nothing else here uses):

    apt-get install -y --no-install-recommends python3-sklearn python3-torch
    /usr/bin/python3 examples/tools/train_digits.py examples/data

Data: the 1797 8 x 8 handwritten digits that ship with scikit-learn
(sklearn.datasets.load_digits, a copy of the UCI "Optical Recognition of
Handwritten Digits" test set, CC BY 4.0), samples 0..16 stored as bytes
round(v * 255 / 16). 360 of them (stratified, seed 0) are held out.

The float network, trained with PyTorch on bytes / 255:
  conv 1 -> 8, 3 x 3, pad 1; batch normalization; ReLU; 2 x 2 max pooling;
  conv 8 -> 16, 3 x 3, pad 1; ReLU; 2 x 2 average pooling; linear 64 -> 10.
Its integer form runs on vorabase's layers: net_layer_convolution_byte,
net_layer_bn, activate_relu, pooling_max, net_layer_convolution,
activate_relu, pooling_avg, net_layer_linear; the class is the argmax.
Activations are integers at scale 2^10 (value = integer / 1024); each layer
gets a power-of-two divisor as large as its int16 weights and a 2^30 bound
on its sums allow, the bound taken over the whole data set.

Writes digits_net.txt (the integer weights, biases and divisors) and
digits_test.txt (the held-out digits, their labels and the float network's
predictions), and prints both networks' accuracy as the script computes it
(an exact integer model of the layers in NumPy).
"""
import os
import sys

import numpy as np
import torch
from sklearn.datasets import load_digits
from sklearn.model_selection import train_test_split

SCALE = 1024          # activation scale between layers
HELD_OUT = 360


def to_bytes(v):
    return np.rint(v * 255.0 / 16.0).astype(np.uint8)


class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(1, 8, 3, padding=1)
        self.bn1 = torch.nn.BatchNorm2d(8)
        self.conv2 = torch.nn.Conv2d(8, 16, 3, padding=1)
        self.fc = torch.nn.Linear(64, 10)

    def forward(self, x):
        x = torch.nn.functional.max_pool2d(torch.relu(self.bn1(self.conv1(x))), 2)
        x = torch.nn.functional.avg_pool2d(torch.relu(self.conv2(x)), 2)
        return self.fc(x.flatten(1))


def train(x, y):
    torch.manual_seed(0)
    net = Net()
    opt = torch.optim.Adam(net.parameters(), lr=0.01)
    sched = torch.optim.lr_scheduler.StepLR(opt, 30, 0.2)
    xt, yt = torch.tensor(x), torch.tensor(y)
    g = torch.Generator().manual_seed(0)
    for _ in range(80):
        net.train()
        for idx in torch.randperm(len(xt), generator=g).split(64):
            opt.zero_grad()
            torch.nn.functional.cross_entropy(net(xt[idx]), yt[idx]).backward()
            opt.step()
        sched.step()
    return net.eval()


# ---- the integer layers, exactly (int64 with checks that nothing wraps) ----

def tdiv(a, d):
    q = np.abs(a) // abs(d)
    return np.where((a < 0) != (d < 0), -q, q)


def conv_int(x, w, b, d):
    """3 x 3, stride 1, pad 1; x (N, C, H, W) int64, w (K, C, 3, 3)."""
    n, c, h, wd = x.shape
    xp = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    s = np.zeros((n, w.shape[0], h, wd), np.int64)
    for r in range(3):
        for q in range(3):
            s += np.einsum("nchw,kc->nkhw", xp[:, :, r:r + h, q:q + wd], w[:, :, r, q])
    s += b[None, :, None, None]
    assert np.abs(s).max() < 2 ** 31, "a convolution sum would wrap"
    return tdiv(s + d // 2, d)


def pool(x, op):
    n, c, h, w = x.shape
    v = x.reshape(n, c, h // 2, 2, w // 2, 2)
    return v.max(axis=(3, 5)) if op == "max" else tdiv(v.sum(axis=(3, 5)), 4)


def int_forward(q, xb):
    x = xb.astype(np.int64)[:, None]
    x = conv_int(x, q["w1"], q["b1"], q["d1"])
    p = x * q["g"][None, :, None, None]
    assert np.abs(p).max() < 2 ** 31, "a batch normalization product would wrap"
    x = np.maximum(tdiv(p, q["dbn"]) + q["h"][None, :, None, None], 0)
    x = pool(x, "max")
    x = np.maximum(conv_int(x, q["w2"], q["b2"], q["d2"]), 0)
    x = pool(x, "avg").reshape(len(x), -1)
    s = x @ q["w3"].T.astype(np.int64) + q["b3"]
    assert np.abs(s).max() < 2 ** 31, "a dense sum would wrap"
    return tdiv(s, q["d3"])


# ---- conversion ----------------------------------------------------------------

def pick_divisor(w, s_in, s_out, abs_sum):
    """The largest 2^k with int16 weights round(w * s_out * 2^k / s_in) whose
    sums stay below 2^30; abs_sum is the largest sum of |w| |x| in float."""
    wmax = float(np.abs(w).max())
    for k in range(24, -1, -1):
        sw = s_out * 2 ** k / s_in
        if wmax * sw <= 32767 and abs_sum * sw * s_in < 2 ** 30:
            return 2 ** k, sw
    raise ValueError("no divisor fits")


def abs_conv_sum(x, w):
    return float(torch.nn.functional.conv2d(x.abs(), w.abs(), padding=1).max())


def convert(net, xb):
    for p in net.parameters():
        p.requires_grad_(False)
    x = torch.tensor(xb[:, None] / 255.0, dtype=torch.float32)
    with torch.no_grad():
        w1, b1 = net.conv1.weight, net.conv1.bias
        d1, sw1 = pick_divisor(w1.numpy(), 255.0, SCALE, abs_conv_sum(x, w1) + float(b1.abs().max()))
        bn = net.bn1
        g = (bn.weight / torch.sqrt(bn.running_var + bn.eps)).numpy().astype(np.float64)
        h = (bn.bias.numpy() - bn.running_mean.numpy() * g).astype(np.float64)
        a1 = net.conv1(x)
        xmax = float(a1.abs().max()) * SCALE
        dbn = max(2 ** k for k in range(0, 16)
                  if np.abs(g).max() * 2 ** k <= 32767 and xmax * np.abs(g).max() * 2 ** k < 2 ** 30)
        a2 = torch.nn.functional.max_pool2d(torch.relu(bn(a1)), 2)
        w2, b2 = net.conv2.weight, net.conv2.bias
        d2, sw2 = pick_divisor(w2.numpy(), SCALE, SCALE, abs_conv_sum(a2, w2) + float(b2.abs().max()))
        a3 = torch.nn.functional.avg_pool2d(torch.relu(net.conv2(a2)), 2).flatten(1)
        w3, b3 = net.fc.weight, net.fc.bias
        d3, sw3 = pick_divisor(w3.numpy(), SCALE, SCALE,
                               float((a3.abs() @ w3.abs().T).max()) + float(b3.abs().max()))
    r = lambda v: np.rint(v).astype(np.int64)  # noqa: E731
    return {
        "w1": r(w1.numpy() * sw1), "b1": r(b1.numpy() * SCALE * d1), "d1": d1,
        "g": r(g * dbn), "h": r(h * SCALE), "dbn": dbn,
        "w2": r(w2.numpy() * sw2), "b2": r(b2.numpy() * SCALE * d2), "d2": d2,
        "w3": r(w3.numpy() * sw3), "b3": r(b3.numpy() * SCALE * d3), "d3": d3,
    }


def write_numbers(f, values, per_line=16):
    values = [int(v) for v in np.asarray(values).reshape(-1)]
    for i in range(0, len(values), per_line):
        f.write(" ".join(str(v) for v in values[i:i + per_line]) + "\n")


def main(out_dir):
    digits = load_digits()
    xb = to_bytes(digits.images)
    x_train, x_test, y_train, y_test = train_test_split(
        xb, digits.target, test_size=HELD_OUT, random_state=0, stratify=digits.target)
    net = train((x_train[:, None] / 255.0).astype(np.float32), y_train)
    with torch.no_grad():
        float_pred = net(torch.tensor((x_test[:, None] / 255.0).astype(np.float32))).argmax(1).numpy()
    q = convert(net, xb)
    int_pred = int_forward(q, x_test).argmax(axis=1)
    for k in ("w1", "w2", "w3", "g"):
        assert np.abs(q[k]).max() <= 32767
    for k in ("b1", "b2", "b3", "h"):
        assert np.abs(q[k]).max() < 2 ** 31

    with open(os.path.join(out_dir, "digits_net.txt"), "w") as f:
        f.write("# SPDX-License-Identifier: Apache-2.0\n"
                "# The example host's digit network in integer form, written by\n"
                "# examples/tools/train_digits.py. Each block: a header line, then the\n"
                "# weights and the biases (or the scales and the biases).\n"
                "# conv_byte/conv: K C kh kw stride pad divisor; bn: C divisor;\n"
                "# linear: M N divisor. Activations are integers at scale 1024.\n")
        f.write(f"conv_byte 8 1 3 3 1 1 {q['d1']}\n")
        write_numbers(f, q["w1"]); write_numbers(f, q["b1"])
        f.write(f"bn 8 {q['dbn']}\n")
        write_numbers(f, q["g"]); write_numbers(f, q["h"])
        f.write(f"conv 16 8 3 3 1 1 {q['d2']}\n")
        write_numbers(f, q["w2"]); write_numbers(f, q["b2"])
        f.write(f"linear 10 64 {q['d3']}\n")
        write_numbers(f, q["w3"]); write_numbers(f, q["b3"])
    with open(os.path.join(out_dir, "digits_test.txt"), "w") as f:
        f.write("# SPDX-License-Identifier: CC-BY-4.0\n"
                "# The held-out 8 x 8 digits of scikit-learn's load_digits (the UCI Optical\n"
                "# Recognition of Handwritten Digits data, CC BY 4.0), written by\n"
                "# examples/tools/train_digits.py. Then per line: the label, the float\n"
                "# network's prediction and the 64 samples, row by row, as bytes.\n")
        f.write(f"{len(x_test)} 64\n")
        for img, label, pred in zip(x_test, y_test, float_pred):
            f.write(f"{label} {pred} " + " ".join(str(v) for v in img.reshape(-1)) + "\n")
    n = len(y_test)
    print(f"float network:   {(float_pred == y_test).sum()} / {n} correct")
    print(f"integer network: {(int_pred == y_test).sum()} / {n} correct")
    print(f"agreement:       {(int_pred == float_pred).sum()} / {n}")
    print(f"divisors: conv1 {q['d1']}, bn {q['dbn']}, conv2 {q['d2']}, linear {q['d3']}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: train_digits.py OUT_DIR")
    main(sys.argv[1])
