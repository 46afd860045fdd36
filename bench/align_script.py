# SPDX-License-Identifier: Apache-2.0
"""The script a user would write with OpenCV and scikit-image, the batch
aligner's baseline: python3 align_script.py LANDMARKS.csv OUT_DIR WORKERS POOL
(POOL thread or process)."""
import csv
import os
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import cv2
import numpy as np
from skimage.transform import SimilarityTransform

TEMPLATE = np.array([(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
                     (41.5493, 92.3655), (70.7299, 92.2041)])


def align(job):
    path, landmarks, out = job
    image = cv2.imread(path)
    if image is None:
        return False
    t = SimilarityTransform()
    if not t.estimate(landmarks, TEMPLATE):
        return False
    crop = cv2.warpAffine(image, t.params[:2], (112, 112))
    os.makedirs(os.path.dirname(out), exist_ok=True)
    return cv2.imwrite(out, crop)


def main(csv_path, out_dir, workers, pool):
    base = os.path.dirname(os.path.abspath(csv_path))
    jobs = []
    with open(csv_path, newline="") as f:
        for row in list(csv.reader(f))[1:]:
            try:
                lm = np.array(row[1:], float).reshape(5, 2)
            except ValueError:
                continue
            out = os.path.join(out_dir, os.path.splitext(row[0])[0] + ".png")
            jobs.append((os.path.join(base, row[0]), lm, out))
    kind = ThreadPoolExecutor if pool == "thread" else ProcessPoolExecutor
    with kind(int(workers)) as ex:
        done = sum(ex.map(align, jobs, chunksize=1 if pool == "thread" else 8))
    print(f"aligned {done} of {len(jobs)}")


if __name__ == "__main__":
    main(*sys.argv[1:])
