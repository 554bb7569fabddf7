// Frame timing as ztmconvert's: a constant output rate, with each decoded
// picture repeated or dropped by its timestamps. Output slot k covers the
// time from k / rate to (k + 1) / rate after the first picture; a picture
// fills the slots up to where it ends (rounded to the nearest slot), so a
// picture within one slot of the previous one fills none and is dropped.
// Kept alone here so that the rule can follow ztmconvert's as it changes.

export function createFrameTiming(rate) {
    if (!(rate > 0)) {
        throw new RangeError('the output rate must be above zero');
    }
    let first = null;
    let slotsFilled = 0;
    return {
        // Copies of the picture shown from `start` to `end` (seconds) that
        // go into the output.
        copiesOf(start, end) {
            if (first === null) {
                first = start;
            }
            const endSlot = Math.round((end - first) * rate);
            const copies = Math.max(0, endSlot - slotsFilled);
            slotsFilled += copies;
            return copies;
        },
        get slotsFilled() {
            return slotsFilled;
        },
    };
}

// A rate as ztmconvert takes it: a number ("25", "12.5") or a fraction
// ("30000/1001"). Returns the rate, or null when malformed or not above 0.
export function parseRate(text) {
    const match = /^\s*(\d+(?:\.\d+)?)(?:\s*\/\s*(\d+(?:\.\d+)?))?\s*$/.exec(String(text));
    if (!match) {
        return null;
    }
    const rate = Number(match[1]) / (match[2] === undefined ? 1 : Number(match[2]));
    return Number.isFinite(rate) && rate > 0 ? rate : null;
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
