// The File, read as the converter asks for it (in a worker: FileReaderSync).
const fileReader = new FileReaderSync();
// Each read costs Chromium about half a millisecond whatever its size: a
// 173 MB file read in windows of 1 MB took 630 ms, in windows of 16 MB 155 ms.
const windowBytes = 16 << 20;
// Windows read ahead on the page's thread, at most.
const windowsAhead = 2;

// The file read a window at a time, so that the converter's small reads do
// not each go to the browser. With `pieces` (filePieces.js's readsFrom), the
// windows after the one being read are read on the page's thread while the
// converter works: readAhead(), awaited between frames, starts them, and
// waits for the next one once the reads near this one's end, so that the
// worker never reads bytes that are on their way. A read that no window
// holds is made here.
export function fileInput(file, pieces = null) {
    let current = null;  // { start, bytes }
    const ahead = [];    // { start, end, bytes, failed, arrived }, in file order
    let position = 0;    // where the last read ended

    const endOf = (window) => window.start + window.bytes.length;
    const holds = (window, offset) => offset >= window.start && offset < endOf(window);

    function readHere(offset, count) {
        try {
            return { start: offset, bytes: new Uint8Array(fileReader.readAsArrayBuffer(
                file.slice(offset, Math.min(file.size, offset + Math.max(count, windowBytes))))) };
        } catch {
            return null;
        }
    }

    function askAhead() {
        let next = ahead.length > 0 ? ahead.at(-1).end : current ? endOf(current) : file.size;
        while (ahead.length < windowsAhead && next < file.size) {
            const window = { start: next, end: Math.min(file.size, next + windowBytes), bytes: null, failed: false };
            window.arrived = pieces.read(window.start, window.end).then((buffer) => {
                if (buffer) {
                    window.bytes = new Uint8Array(buffer);
                } else {
                    window.failed = true;
                }
            });
            ahead.push(window);
            next = window.end;
        }
    }

    return {
        name: file.name,
        size: file.size,
        read(offset, count) {
            if (offset >= file.size) {
                return new Uint8Array(0);
            }
            if (!current || !holds(current, offset)) {
                while (ahead.length > 0 && ahead[0].bytes && ahead[0].end <= offset) {
                    ahead.shift();
                }
                if (ahead.length > 0 && ahead[0].bytes && holds(ahead[0], offset)) {
                    current = ahead.shift();
                } else {
                    // Somewhere else (a seek), or not come yet: what is on
                    // its way no longer follows on.
                    ahead.length = 0;
                    current = readHere(offset, count);
                    if (!current) {
                        return null;
                    }
                }
            }
            // Up to the window's end: the converter asks again for the rest.
            const from = offset - current.start;
            const piece = current.bytes.subarray(from, from + Math.min(count, file.size - offset));
            position = offset + piece.length;
            return piece;
        },
        async readAhead() {
            if (!pieces || !current) {
                return;
            }
            askAhead();
            const next = ahead[0];
            if (next && !next.bytes && !next.failed && position >= endOf(current) - windowBytes / 2) {
                await next.arrived;
            }
        },
    };
}
