// The settings form: its boxes, also filled from the address
// (?loops=10&gamma=0.8), read as the user typed them; the worker checks them
// by ztmconvert's rules.
import { $ } from './pageViews.js';

// The settings the page offers are the boxes of its form, each named as
// ztmconvert's option.
export const settingIds = [...document.querySelectorAll('.settings select, .settings input')].map((box) => box.id);

// What is wrong in the address, by setting: named at load, and converting
// is refused until the setting is changed on the page (an unknown name,
// until the address is mended), never quietly replaced by a default.
const addressProblems = new Map();

export function settingsFromAddress() {
    const seen = new Set();
    for (const [key, value] of new URLSearchParams(location.search)) {
        // The first of a setting given twice, as ztmconvert takes it.
        if (seen.has(key)) {
            continue;
        }
        seen.add(key);
        if (key === 'raw') {
            if (value === '1' || value === '0') {
                $('raw').checked = value === '1';
            } else {
                addressProblems.set(key, `The address has raw=${value}: raw is 1 or 0.`);
            }
        } else if (!settingIds.includes(key)) {
            addressProblems.set(key,
                `The address has “${key}”, which is not a setting (${[...settingIds, 'raw'].join(', ')}).`);
        } else if ($(key).tagName === 'SELECT' && ![...$(key).options].some((o) => o.value === value)) {
            // An empty word is the setting not given.
            const words = [...$(key).options].map((o) => o.value).filter((word) => word !== '').join(', ');
            addressProblems.set(key, `The address has ${key}=${value}: ${key} is one of ${words}.`);
        } else {
            $(key).value = value;
        }
    }
    for (const id of [...settingIds, 'raw']) {
        $(id).addEventListener('change', () => addressProblems.delete(id));
    }
    showAddressProblems();
}

export function showAddressProblems() {
    $('error').textContent = [...addressProblems.values()].join(' ');
    return addressProblems.size > 0;
}

// The text of each box.
export function readSettings() {
    return Object.fromEntries(settingIds.map((id) => [id, $(id).value.trim()]));
}

export function atDefault(id) {
    const element = $(id);
    const fallback = element.tagName === 'SELECT'
        ? ([...element.options].find((option) => option.defaultSelected) ?? element.options[0]).value
        : element.defaultValue;
    const value = element.value.trim();
    return value === fallback || (value !== '' && fallback !== '' && Number(value) === Number(fallback));
}

// The loops box takes the encoder's range and default once it is loaded.
export function showLoopRange(encoderReady) {
    return encoderReady.then((encoder) => {
        const loops = $('loops');
        loops.title = `Refinement loops per frame, ${encoder._minLoops()} to ${encoder._maxLoops()}`;
        loops.defaultValue = String(encoder._defaultLoops());
    }, () => {});
}
