// The encoder's grey pictures from a decoded luma plane, made as ztmconvert's
// filter chain makes them: turned upright, fitted to the picture size by
// crop, pad or stretch with a bicubic scaler (widened when shrinking, like
// FFmpeg's), video levels expanded to 0..255, then eq's brightness,
// contrast and gamma.

// The scaled size and where the picture lands, as FFmpeg's scale with
// force_original_aspect_ratio and the crop and pad filters place it.
// width, height: the upright source as displayed.
export function fitGeometry(width, height, outWidth, outHeight, fit) {
    if (fit === 'stretch') {
        return { scaledWidth: outWidth, scaledHeight: outHeight, x: 0, y: 0 };
    }
    // av_rescale rounds to the nearest.
    const widthForHeight = Math.round((outHeight * width) / height);
    const heightForWidth = Math.round((outWidth * height) / width);
    if (fit === 'pad') {
        const scaledWidth = Math.min(widthForHeight, outWidth);
        const scaledHeight = Math.min(heightForWidth, outHeight);
        // pad places the picture on even positions in 4:2:0.
        const even = (v) => v - (v % 2);
        return {
            scaledWidth,
            scaledHeight,
            x: even(Math.floor((outWidth - scaledWidth) / 2)),
            y: even(Math.floor((outHeight - scaledHeight) / 2)),
        };
    }
    const scaledWidth = Math.max(widthForHeight, outWidth);
    const scaledHeight = Math.max(heightForWidth, outHeight);
    // crop takes the middle; the picture starts left of and above the frame.
    return {
        scaledWidth,
        scaledHeight,
        x: 0 - Math.floor((scaledWidth - outWidth) / 2),
        y: 0 - Math.floor((scaledHeight - outHeight) / 2),
    };
}

// FFmpeg's default bicubic (B = 0, C = 0.6).
function cubic(d) {
    const B = 0;
    const C = 0.6;
    const x = Math.abs(d);
    if (x < 1) {
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    }
    if (x < 2) {
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    }
    return 0;
}

// Taps of one direction: for output positions first .. first + count - 1 of
// a source of `size` samples scaled to `scaled`, the first source sample and
// the normalised weights (edges clamped).
function filterTaps(size, scaled, first, count) {
    const factor = size / scaled;
    const widen = Math.max(1, factor);
    const reach = 2 * widen;
    const taps = Math.ceil(2 * reach) + 1;
    const starts = new Int32Array(count);
    const weights = new Float32Array(count * taps);
    for (let k = 0; k < count; k++) {
        const centre = (first + k + 0.5) * factor - 0.5;
        const start = Math.floor(centre - reach) + 1;
        starts[k] = start;
        let sum = 0;
        for (let t = 0; t < taps; t++) {
            const w = cubic((start + t - centre) / widen);
            weights[k * taps + t] = w;
            sum += w;
        }
        for (let t = 0; t < taps; t++) {
            weights[k * taps + t] /= sum;
        }
    }
    return { starts, weights, taps, size };
}

// eq on a grey picture, as FFmpeg's eq filter computes it: integer steps when
// only brightness and contrast change, a table with gamma.
export function eqTable(brightness, contrast, gamma) {
    const table = new Uint8Array(256);
    for (let i = 0; i < 256; i++) {
        table[i] = i;
    }
    if (brightness === 0 && contrast === 1 && gamma === 1) {
        return table;
    }
    if (gamma === 1 && Math.abs(contrast) < 7.9) {
        const c = Math.trunc(contrast * 256 * 16);
        const b = Math.trunc((Math.trunc(100 * brightness + 100) * 511) / 200) - 128 - Math.trunc(c / 32);
        for (let i = 0; i < 256; i++) {
            const pel = Math.floor((i * c) / 4096) + b;
            table[i] = pel < 0 ? 0 : pel > 255 ? 255 : pel;
        }
        return table;
    }
    const g = 1 / gamma;
    for (let i = 0; i < 256; i++) {
        let v = contrast * (i / 255 - 0.5) + 0.5 + brightness;
        if (v <= 0) {
            table[i] = 0;
        } else {
            v = Math.pow(v, g);
            table[i] = v >= 1 ? 255 : Math.trunc(256 * v);
        }
    }
    return table;
}

// Video levels (16..235) to grey 0..255, rounded, then through `eq`.
function levelsTable(eq) {
    const steps = 4;  // quarter levels from the scaler
    const table = new Uint8Array(256 * steps);
    for (let i = 0; i < table.length; i++) {
        const v = Math.round(((i / steps - 16) * 255) / 219);
        table[i] = eq[v < 0 ? 0 : v > 255 ? 255 : v];
    }
    return table;
}

// Turns a plane clockwise by 0, 90, 180 or 270 degrees.
export function rotatePlane(plane, width, height, stride, rotation) {
    if (rotation === 0) {
        return { plane, width, height, stride };
    }
    const turned = rotation === 180 ? { width, height } : { width: height, height: width };
    const out = new Uint8Array(turned.width * turned.height);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const v = plane[y * stride + x];
            if (rotation === 90) {
                out[x * turned.width + (height - 1 - y)] = v;
            } else if (rotation === 180) {
                out[(height - 1 - y) * width + (width - 1 - x)] = v;
            } else {
                out[(width - 1 - x) * turned.width + y] = v;
            }
        }
    }
    return { plane: out, width: turned.width, height: turned.height, stride: turned.width };
}

// A scaler for upright planes of width x height (shown as displayWidth x
// displayHeight) to outWidth x outHeight grey pictures.
export function createPictureMaker(options) {
    const { width, height, outWidth, outHeight, fit } = options;
    const displayWidth = options.displayWidth || width;
    const displayHeight = options.displayHeight || height;
    const geometry = fitGeometry(displayWidth, displayHeight, outWidth, outHeight, fit);
    const { scaledWidth, scaledHeight } = geometry;
    // The output columns and rows the picture covers.
    const x0 = Math.max(0, geometry.x);
    const x1 = Math.min(outWidth, geometry.x + scaledWidth);
    const y0 = Math.max(0, geometry.y);
    const y1 = Math.min(outHeight, geometry.y + scaledHeight);
    const columns = filterTaps(width, scaledWidth, x0 - geometry.x, x1 - x0);
    const rows = filterTaps(height, scaledHeight, y0 - geometry.y, y1 - y0);
    const levels = levelsTable(eqTable(options.brightness ?? 0, options.contrast ?? 1, options.gamma ?? 1));
    const black = levels[16 * 4];
    const across = new Float32Array(height * (x1 - x0));

    return {
        geometry,
        // plane: the upright luma plane, `stride` bytes per row; out: the
        // outWidth x outHeight picture.
        make(plane, stride, out) {
            const n = x1 - x0;
            const { starts, weights, taps } = columns;
            for (let y = 0; y < height; y++) {
                const row = y * stride;
                for (let k = 0; k < n; k++) {
                    let sum = 0;
                    const start = starts[k];
                    const w = k * taps;
                    for (let t = 0; t < taps; t++) {
                        const x = start + t;
                        sum += weights[w + t] * plane[row + (x < 0 ? 0 : x >= width ? width - 1 : x)];
                    }
                    across[y * n + k] = sum;
                }
            }
            out.fill(black);
            const vt = rows.taps;
            for (let j = 0; j < y1 - y0; j++) {
                const start = rows.starts[j];
                const w = j * vt;
                const line = (y0 + j) * outWidth + x0;
                for (let k = 0; k < n; k++) {
                    let sum = 0;
                    for (let t = 0; t < vt; t++) {
                        const y = start + t;
                        sum += rows.weights[w + t] * across[(y < 0 ? 0 : y >= height ? height - 1 : y) * n + k];
                    }
                    const q = Math.round(sum * 4);
                    out[line + k] = levels[q < 0 ? 0 : q > 1023 ? 1023 : q];
                }
            }
            return out;
        },
    };
}
