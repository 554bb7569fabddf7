// What every part of the page draws with.

export const $ = (id) => document.getElementById(id);

// Grey bytes, top row first, onto a canvas of their size.
export function drawGrey(canvas, pixels, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    const context = canvas.getContext('2d');
    const image = context.createImageData(width, height);
    for (let i = 0, p = 0; i < pixels.length; i++, p += 4) {
        image.data[p] = image.data[p + 1] = image.data[p + 2] = pixels[i];
        image.data[p + 3] = 255;
    }
    context.putImageData(image, 0, 0);
}
