# SPDX-License-Identifier: Apache-2.0
"""Trains the example host's face network (faces against non-faces) and
converts it with the library's converter.

Regenerate the committed files (from the repository root, offline; needs the
packages of scripts/packages/train.txt: scripts/setup.sh --train):

    VORABASE_LIBRARY=build/demo/lib/libvorabase.so.0 PYTHONPATH=python \\
        /usr/bin/python3 examples/tools/train_faces.py

Data: scikit-image's lfw_subset (Debian's python3-skimage ships it): 100
grey 25 x 25 faces of Labeled Faces in the Wild and 100 patches that are not
faces, samples 0..1 stored as bytes round(v * 255). 50 of them (stratified,
seed 0) are held out; the other 150 and their mirror images train.

The float network, trained with PyTorch on bytes / 255 (class 0: face):
  conv 1 -> 8, 3 x 3, pad 1; batch normalization; ReLU; 2 x 2 max pooling;
  conv 8 -> 16, 3 x 3, pad 1; PReLU; 2 x 2 max pooling;
  conv 16 -> 16, 3 x 3; ReLU; global average pooling; linear 16 -> 2;
  two-class softmax.

Writes examples/models/faces.onnx, examples/models/faces/ (the converted
network, its report and net.c / net.h with the prefix faces_) and
examples/data/faces_test.txt (the held-out images, their labels and the float
network's predictions).
"""
import os
import sys

import numpy as np
import torch
from skimage import data

import vorabase

HELD_OUT = 50
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(1, 8, 3, padding=1)
        self.bn1 = torch.nn.BatchNorm2d(8)
        self.conv2 = torch.nn.Conv2d(8, 16, 3, padding=1)
        self.act2 = torch.nn.PReLU(16)
        self.conv3 = torch.nn.Conv2d(16, 16, 3)
        self.fc = torch.nn.Linear(16, 2)

    def forward(self, x):
        x = torch.nn.functional.max_pool2d(torch.relu(self.bn1(self.conv1(x))), 2)
        x = torch.nn.functional.max_pool2d(self.act2(self.conv2(x)), 2)
        x = torch.nn.functional.adaptive_avg_pool2d(torch.relu(self.conv3(x)), 1).flatten(1)
        return torch.softmax(self.fc(x), dim=1)


def split():
    x = np.rint(data.lfw_subset() * 255.0).astype(np.uint8)
    y = np.r_[np.zeros(100, np.int64), np.ones(100, np.int64)]   # 0: face
    rng = np.random.default_rng(0)
    test = np.r_[rng.choice(100, HELD_OUT // 2, replace=False),
                 100 + rng.choice(100, HELD_OUT // 2, replace=False)]
    train = np.setdiff1d(np.arange(200), test)
    return x[train], y[train], x[test], y[test]


def train(xb, y):
    torch.manual_seed(0)
    xb = np.concatenate([xb, xb[:, :, ::-1]])
    y = np.concatenate([y, y])
    net = Net()
    opt = torch.optim.Adam(net.parameters(), lr=0.01, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.StepLR(opt, 40, 0.2)
    xt = torch.tensor((xb[:, None] / 255.0).astype(np.float32))
    yt = torch.tensor(y)
    g = torch.Generator().manual_seed(0)
    for _ in range(120):
        net.train()
        for idx in torch.randperm(len(xt), generator=g).split(32):
            opt.zero_grad()
            p = net(xt[idx])
            torch.nn.functional.nll_loss(torch.log(p + 1e-7), yt[idx]).backward()
            opt.step()
        sched.step()
    return net.eval()


def main():
    x_train, y_train, x_test, y_test = split()
    net = train(x_train, y_train)
    models = os.path.join(ROOT, "models")
    onnx_bytes = vorabase.from_torch(net, torch.zeros(1, 1, 25, 25))
    with open(os.path.join(models, "faces.onnx"), "wb") as f:
        f.write(onnx_bytes)
    calib = np.concatenate([x_train, x_train[:, :, ::-1]])[:, None]
    r = vorabase.convert(onnx_bytes, np.ascontiguousarray(calib),
                         os.path.join(models, "faces"), test=x_test[:, None], labels=y_test,
                         emit_c=True, c_prefix="faces", float_model=net)
    print(r.report, end="")
    with torch.no_grad():
        float_pred = net(torch.tensor((x_test[:, None] / 255.0).astype(np.float32))).argmax(1)
    with open(os.path.join(ROOT, "data", "faces_test.txt"), "w") as f:
        f.write("# SPDX-License-Identifier: BSD-3-Clause\n"
                "# (as scikit-image distributes it; the photographs are from Labeled Faces in the Wild)\n"
                "# The held-out 25 x 25 images of scikit-image's lfw_subset (0: face, 1: not a\n"
                "# face), written by examples/tools/train_faces.py. Then per line: the label,\n"
                "# the float network's prediction and the 625 samples, row by row, as bytes.\n")
        f.write(f"{len(x_test)} 625\n")
        for img, label, pred in zip(x_test, y_test, float_pred.numpy()):
            f.write(f"{label} {pred} " + " ".join(str(v) for v in img.reshape(-1)) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit("usage: train_faces.py")
    main()
