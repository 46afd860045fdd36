# SPDX-License-Identifier: Apache-2.0
"""Trains the example host's digit network and converts it with the
library's converter (python3 -m vorabase convert).

Regenerate the committed files (from the repository root, offline; needs the
packages of scripts/packages/train.txt: scripts/setup.sh --train):

    VORABASE_LIBRARY=build/demo/lib/libvorabase.so.0 PYTHONPATH=python \\
        /usr/bin/python3 examples/tools/train_digits.py

Data: the 1797 8 x 8 handwritten digits that ship with scikit-learn
(sklearn.datasets.load_digits, a copy of the UCI "Optical Recognition of
Handwritten Digits" test set, CC BY 4.0), samples 0..16 stored as bytes
round(v * 255 / 16). 360 of them (stratified, seed 0) are held out.

The float network, trained with PyTorch on bytes / 255:
  conv 1 -> 8, 3 x 3, pad 1; batch normalization; ReLU; 2 x 2 max pooling;
  conv 8 -> 16, 3 x 3, pad 1; ReLU; 2 x 2 average pooling; linear 64 -> 10.

Writes examples/models/digits.onnx (the float model), examples/models/digits/
(the converted network, its report and the emitted net.c / net.h, prefix
digits_, which the example host compiles in) and examples/data/digits_test.txt
(the held-out digits, their labels and the float network's predictions).
The calibration set is the training set.
"""
import os
import sys

import numpy as np
import torch
from sklearn.datasets import load_digits
from sklearn.model_selection import train_test_split

import vorabase

HELD_OUT = 360
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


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


def main():
    digits = load_digits()
    xb = to_bytes(digits.images)
    x_train, x_test, y_train, y_test = train_test_split(
        xb, digits.target, test_size=HELD_OUT, random_state=0, stratify=digits.target)
    net = train((x_train[:, None] / 255.0).astype(np.float32), y_train)
    with torch.no_grad():
        float_pred = net(torch.tensor((x_test[:, None] / 255.0).astype(np.float32))).argmax(1).numpy()

    models = os.path.join(ROOT, "models")
    onnx_bytes = vorabase.from_torch(net, torch.zeros(1, 1, 8, 8))
    with open(os.path.join(models, "digits.onnx"), "wb") as f:
        f.write(onnx_bytes)
    r = vorabase.convert(onnx_bytes, x_train[:, None], os.path.join(models, "digits"),
                         test=x_test[:, None], labels=y_test, emit_c=True, c_prefix="digits",
                         float_model=net)
    print(r.report, end="")

    with open(os.path.join(ROOT, "data", "digits_test.txt"), "w") as f:
        f.write("# SPDX-License-Identifier: CC-BY-4.0\n"
                "# The held-out 8 x 8 digits of scikit-learn's load_digits (the UCI Optical\n"
                "# Recognition of Handwritten Digits data, CC BY 4.0), written by\n"
                "# examples/tools/train_digits.py. Then per line: the label, the float\n"
                "# network's prediction and the 64 samples, row by row, as bytes.\n")
        f.write(f"{len(x_test)} 64\n")
        for img, label, pred in zip(x_test, y_test, float_pred):
            f.write(f"{label} {pred} " + " ".join(str(v) for v in img.reshape(-1)) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit("usage: train_digits.py")
    main()
