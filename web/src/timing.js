// Frame timing as ztmconvert's (programs/ztmconvert/core/frameRateSync.*): the
// pictures, by their timestamps, placed on a constant output rate the way the
// ffmpeg command-line tool places raw video output: repeats, drops, a late
// start and the copies at the end. Kept alone here so that it can follow
// ztmconvert's rule as that changes.
//
// Rates are fractions { num, den } as FFmpeg keeps them.

// The tool takes its counts from floats, rounded half to even.
function roundedCount(value) {
    const f = Math.fround(value);
    let rounded = Math.round(f);
    if (Math.abs(f - Math.trunc(f)) === 0.5) {
        rounded = 2 * Math.round(f / 2);
    }
    return Math.max(0, rounded);
}

// A time (seconds from the output's start) as a position in output frames:
// rounded to FFmpeg's precision for the rate, then nudged away from zero so
// that no position sits exactly on a half.
export function outputPosition(seconds, outputRate) {
    const extraBits = Math.min(16, Math.max(0, 29 - Math.floor(Math.log2(outputRate.num))));
    const scale = 2 ** extraBits;
    let position = Math.round((seconds * outputRate.num * scale) / outputRate.den) / scale;
    position += (position > 0 ? 1 : -1) / 2 ** 17;
    return position;
}

// settings: outputRate, pictureRate (the source's, { num: 0 } when unknown),
// atMostOneFrame (the video tells its start time), startAtFirstPicture
// (nothing but the video in the file).
export function createFrameRateSync(settings) {
    const { outputRate } = settings;
    if (!(outputRate && outputRate.num > 0 && outputRate.den > 0)) {
        throw new RangeError('the output rate must be above zero');
    }
    const rate = outputRate.num / outputRate.den;
    let pictureSpan = 0;  // a picture's nominal length in output frames
    if (settings.pictureRate && settings.pictureRate.num > 0 && settings.pictureRate.den > 0) {
        pictureSpan = rate / (settings.pictureRate.num / settings.pictureRate.den);
    }
    if (settings.atMostOneFrame !== false) {
        pictureSpan = Math.min(pictureSpan, 1);
    }
    let nextFrame = 0;
    let framesOut = 0;
    // Repeats of the previous picture for the last three pictures, newest first.
    let recentRepeats = [0, 0, 0];

    return {
        // For the next picture, at `seconds` from the output's start (null
        // when it has no time), the copies of the picture before it and of
        // this one to emit, in that order.
        place(seconds) {
            if (seconds === null || seconds === undefined) {
                recentRepeats = [0, recentRepeats[0], recentRepeats[1]];
                nextFrame++;
                framesOut++;
                return { previous: 0, current: 1 };
            }
            const position = outputPosition(seconds, outputRate);
            let lead = position - nextFrame;  // how far past the next free frame
            let span = pictureSpan;
            let reach = lead + span;
            if (lead < 0 && reach > 0) {
                // Starts a little early: it keeps the part after the free frame.
                span += lead;
                lead = 0;
            }
            if (settings.startAtFirstPicture && framesOut === 0 && lead >= 0.5) {
                reach = span;
                lead = 0;
                nextFrame = Math.round(position);
            }
            let total = 1;
            let repeats = 0;
            if (reach < -1.1) {
                total = 0;
            } else if (reach > 1.1) {
                total = roundedCount(reach);
                if (lead > 1.1) {
                    repeats = roundedCount(lead - 0.6);
                }
            }
            repeats = Math.min(repeats, total);
            recentRepeats = [repeats, recentRepeats[0], recentRepeats[1]];
            nextFrame += total;
            framesOut += total;
            return { previous: repeats, current: total - repeats };
        },
        // Copies of the last picture after it, at the end of the video: the
        // middle of the last three repeat counts.
        copiesAtEnd() {
            const [a, b, c] = recentRepeats;
            return Math.max(Math.min(a, b), Math.min(Math.max(a, b), c));
        },
        get framesOut() {
            return framesOut;
        },
    };
}

// A rate as the summary line shows it: two decimals at most, no trailing zeros.
export function rateText(rate) {
    return (rate.num / rate.den).toFixed(2).replace(/\.?0+$/, '');
}

// A rate as ztmconvert takes it: a number ("25", "12.5") or a fraction
// ("30000/1001"). Returns { num, den }, or null when malformed or not above 0.
export function parseRate(text) {
    const match = /^\s*(\d+)(?:\.(\d+))?(?:\s*\/\s*(\d+))?\s*$/.exec(String(text));
    if (!match) {
        return null;
    }
    const [, whole, fraction = '', divisor] = match;
    if (fraction !== '' && divisor !== undefined) {
        return null;
    }
    const scale = 10 ** fraction.length;
    const num = Number(whole) * scale + Number(fraction || 0);
    const den = scale * (divisor === undefined ? 1 : Number(divisor));
    if (!(num > 0 && den > 0) || !Number.isSafeInteger(num) || !Number.isSafeInteger(den)) {
        return null;
    }
    const divide = (a, b) => (b === 0 ? a : divide(b, a % b));
    const common = divide(num, den);
    return { num: num / common, den: den / common };
}

// A time as seconds ("12.5") or [hh:]mm:ss[.fff], as ztmconvert takes it;
// null when malformed.
export function parseTime(text) {
    const match = /^\s*(?:(?:(\d+):)?(\d+):)?(\d+(?:\.\d+)?)\s*$/.exec(String(text));
    if (!match) {
        return null;
    }
    const [, hours, minutes, seconds] = match;
    if (minutes !== undefined && Number(seconds) >= 60) {
        return null;
    }
    return Number(hours || 0) * 3600 + Number(minutes || 0) * 60 + Number(seconds);
}
