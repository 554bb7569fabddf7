// The converter module's side of the page's code: its codes and settings
// by name, texts in and out of its memory, and failures in the page's
// words.

export function userError(message) {
    const error = new Error(message);
    error.forUser = true;
    return error;
}

export function sentence(text) {
    return `${text[0].toUpperCase()}${text.slice(1)}${/[.)]$/.test(text) ? '' : '.'}`;
}

// The module's codes by name ({ picture: 1, end: 0, ... }), read once.
const codeTables = new WeakMap();
export function codes(api) {
    if (!codeTables.has(api)) {
        codeTables.set(api, Object.fromEntries(api.UTF8ToString(api._codeNames()).split(' ')
            .map((entry) => entry.split('=')).map(([name, code]) => [name, Number(code)])));
    }
    return codeTables.get(api);
}

// The module's settings in the order ztmconvert checks them, read once.
const settingLists = new WeakMap();
function settingNames(api) {
    if (!settingLists.has(api)) {
        settingLists.set(api, api.UTF8ToString(api._settingNames()).split(' '));
    }
    return settingLists.get(api);
}

// A setting left empty is not given, as an option left out: the automatic
// tone then chooses the dither. Given in ztmconvert's order, the first
// mistake told is its own.
export function applySettings(api, settings) {
    api._resetSettings();
    api._measureFidelity(1);
    for (const name of settingNames(api)) {
        const text = settings[name] ?? '';
        if (text === '') {
            continue;
        }
        const named = withStrings(api, [name, text], (pointers) => api._setSetting(...pointers));
        if (named !== 0) {
            throw userError(sentence(api.UTF8ToString(api._errorMessage())));
        }
    }
}

// Calls `call` with the texts put in the module's memory. A NUL would end
// a text early there ('25\0junk' read as 25): it goes in as a character
// the rules refuse.
export function withStrings(api, texts, call) {
    const pointers = texts.map((given) => {
        const text = given.replaceAll('\0', '\uFFFD');
        const size = api.lengthBytesUTF8(text) + 1;
        const pointer = api._malloc(size);
        api.stringToUTF8(text, pointer, size);
        return pointer;
    });
    try {
        return call(pointers);
    } finally {
        pointers.forEach((pointer) => api._free(pointer));
    }
}
