#!/usr/bin/python3
"""What the fidelity measure charges for a flat grey dithered by bayer8, at
each count of dots in 64, and the curve that follows from it alone: for
every source level the dot count with the least error (its difference in
light plus its pattern). See docs/quality.md, "What the measure rewards".

    /usr/bin/python3 bench/ditherLevels.py [PIXELS_PER_DEGREE]
"""
import sys

import numpy as np

from fidelity import csf_weights

# The encoder's bayer8 thresholds: a level above one lights that pixel.
BAYER8 = np.array([
    [0, 191, 47, 239, 11, 203, 59, 251], [127, 63, 175, 111, 139, 75, 187, 123],
    [31, 223, 15, 207, 43, 235, 27, 219], [159, 95, 143, 79, 171, 107, 155, 91],
    [7, 199, 55, 247, 3, 195, 51, 243], [135, 71, 183, 119, 131, 67, 179, 115],
    [39, 231, 23, 215, 35, 227, 19, 211], [167, 103, 151, 87, 163, 99, 147, 83],
])


def main(argv):
    pixels_per_degree = float(argv[1]) if len(argv) > 1 else 30.0
    width, height = 256, 144
    csf = csf_weights(width, height, pixels_per_degree)
    thresholds = np.tile(BAYER8, (height // 8, width // 8))
    ordered = np.sort(BAYER8.flatten())
    # A light difference d over the whole picture costs dc * d^2.
    dc = (csf[0, 0] * width * height) ** 2
    pattern = []
    for dots in range(65):
        level = 0 if dots == 0 else 255 if dots == 64 else ordered[dots - 1] + 1
        shown = (np.full((height, width), level) > thresholds).astype(float)
        pattern.append(np.sum(np.abs(csf * np.fft.fft2(shown - shown.mean())) ** 2) / dc)
    print("dots  pattern, as the light off by")
    for dots in range(0, 65, 8):
        print(f"{dots:4}  {100 * np.sqrt(pattern[dots]):5.1f} %")
    light = np.arange(65) / 64.0
    chosen = [int(np.argmin((((v / 255.0) ** 2.2) - light) ** 2 + pattern)) for v in range(256)]
    print("source levels -> dots:", ", ".join(
        f"{v}-{next((w - 1 for w in range(v, 256) if chosen[w] != chosen[v]), 255)}: {chosen[v]}"
        for v in range(256) if v == 0 or chosen[v] != chosen[v - 1]))


if __name__ == "__main__":
    main(sys.argv)
