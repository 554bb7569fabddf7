// The File, read as the converter asks for it (in a worker: FileReaderSync).
const fileReader = new FileReaderSync();
// Each read costs Chromium about half a millisecond whatever its size: a
// 173 MB file read in windows of 1 MB took 630 ms, in windows of 16 MB 155 ms.
const windowBytes = 16 << 20;

// The file read a window at a time, so that the converter's small reads do
// not each go to the browser.
export function fileInput(file) {
    let start = 0;
    let bytes = null;
    return {
        name: file.name,
        size: file.size,
        read(offset, count) {
            if (offset >= file.size) {
                return new Uint8Array(0);
            }
            const wanted = Math.min(count, file.size - offset);
            if (!bytes || offset < start || offset + wanted > start + bytes.length) {
                start = offset;
                try {
                    bytes = new Uint8Array(fileReader.readAsArrayBuffer(
                        file.slice(offset, Math.min(file.size, offset + Math.max(count, windowBytes)))));
                } catch {
                    bytes = null;
                    return null;
                }
            }
            return bytes.subarray(offset - start, offset - start + wanted);
        },
    };
}
