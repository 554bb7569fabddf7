#!/usr/bin/python3
"""Fidelity and flicker of what a player shows against the source frames,
written apart from ztmconvert's --score to cross-check it.

    /usr/bin/python3 bench/fidelity.py SOURCE.raw SHOWN.raw WIDTH HEIGHT [PIXELS_PER_DEGREE]

SOURCE.raw: 8-bit grey frames back to back; SHOWN.raw: the player's frames,
8-bit, only 0 and 255 (as ztmdecode -o raw writes them).
"""
import sys

import numpy as np


def csf_weights(width, height, pixels_per_degree):
    """The contrast sensitivity function on the DFT's frequency grid."""
    kx = np.fft.fftfreq(width) * width
    ky = np.fft.fftfreq(height) * height
    fx, fy = np.meshgrid(kx * pixels_per_degree / width, ky * pixels_per_degree / height)
    f = np.hypot(fx, fy)
    theta = np.arctan2(fy, fx)
    f_oblique = f / (0.15 * np.cos(4 * theta) + 0.85)
    csf = 2.6 * (0.0192 + 0.114 * f_oblique) * np.exp(-((0.114 * f_oblique) ** 1.1))
    # Flat below the peak: low frequencies are not discounted.
    csf[f < 7.89] = 0.981
    return csf


def wsnr(source_lin, shown, csf):
    signal = np.sum(np.abs(csf * np.fft.fft2(source_lin)) ** 2)
    noise = np.sum(np.abs(csf * np.fft.fft2(source_lin - shown)) ** 2)
    if noise == 0:
        return 100.0
    return min(100.0, 10 * np.log10(signal / noise))


def read_frames(path, width, height):
    data = np.fromfile(path, dtype=np.uint8)
    if data.size % (width * height):
        sys.exit(f"{path}: {data.size} bytes is not a whole number of {width}x{height} frames")
    return data.reshape(-1, height, width)


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__.strip())
    width, height = int(argv[3]), int(argv[4])
    pixels_per_degree = float(argv[5]) if len(argv) == 6 else 30.0
    source = read_frames(argv[1], width, height)
    shown = read_frames(argv[2], width, height)
    if len(source) != len(shown):
        sys.exit(f"{len(source)} source frames but {len(shown)} shown frames")
    if np.any((shown != 0) & (shown != 255)):
        sys.exit(f"{argv[2]}: grey levels other than 0 and 255")

    csf = csf_weights(width, height, pixels_per_degree)
    scores = []
    for s, b in zip(source, shown):
        s_lin = (s / 255.0) ** 2.2
        if s_lin.mean() < 0.002:
            continue  # black frames say nothing about the picture
        scores.append(wsnr(s_lin, (b == 255).astype(float), csf))

    # Flicker: player pixels that change where the source holds still, in
    # whole 8x8 cells.
    rows, cols = height // 8, width // 8
    changed = still = 0
    for t in range(1, len(source)):
        diff = np.abs(source[t].astype(int) - source[t - 1].astype(int))[: rows * 8, : cols * 8]
        cell_mean = diff.reshape(rows, 8, cols, 8).mean(axis=(1, 3))
        flips = (shown[t] != shown[t - 1])[: rows * 8, : cols * 8]
        cell_flips = flips.reshape(rows, 8, cols, 8).sum(axis=(1, 3))
        quiet = cell_mean < 2
        changed += int(cell_flips[quiet].sum())
        still += 64 * int(quiet.sum())
    flicker = 100.0 * changed / still if still else 0.0

    if scores:
        fidelity = f"{np.mean(scores):.2f} dB (P10 {np.percentile(scores, 10):.2f} dB)"
    else:
        fidelity = "- dB (P10 - dB)"
    print(f"fidelity {fidelity}, flicker {flicker:.2f} %, frames {len(scores)}")


if __name__ == "__main__":
    main(sys.argv)
