// Differential test of the URL library's IDNA against the URL Standard's reference stack: tr46
// (UTS #46, Unicode 17.0) and punycode.js, both pinned in tests/idna. Generated domains mix the
// characters that the rules care about (RTL letters and digits, joiners, viramas, joining
// letters, combining marks, deviations, case, dots of every width, "xn--" labels); generated
// code point strings and ASCII strings exercise Punycode both ways, up to 3000 code points.
// Usage: node idna_differential.mjs <idna_harness> [seed] [domains]
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../idna/node_modules/index.js'));
const tr46 = require('tr46');
const punycode = require('punycode/punycode.js');

const [harness, seedArg = '1', countArg = '20000'] = process.argv.slice(2);
let seed = Number(seedArg);
function random(n) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
}

const pieces = [
    'a', 'b', 'Z', '1', '-', '.', '.', 'xn--', 'XN--', '\u00df', '\u03c2', 'ss', '\u1e9e', '\u200c',
    '\u200d', '\u094d', '\u0915', '\u0a4d', '\ua8c4', '\u17d2', '\u0e3a', '\u{110b9}', '\u{11133}',
    '\u0628', '\u0644', '\u0627', '\u064b', '\u0660', '\u0661', '\u06f0', '\u0710', '\u0712', '\u05d0',
    '\u05d1', '\u05b4', '\u{1e900}', '\u{10a3f}', '0', '9', '\u0300', '\u0301', '\u0316', '\u0323',
    '\u0345', '\u0344', '\u00e0', 'A', 'A\u030a', '\u212b', '\u1100', '\u1161', '\u11a8', '\uac00',
    '\u0f71', '\u0f72', '\u0f73', '\u0f74', '\u1b05', '\u1b35', '\u0b47', '\u0b3e', '\u0cc6', '\u0cd5',
    '\u1acf', '\u1ae6', '\u3002', '\uff0e', '\uff61', '\u00ad', '\u2060', '\u180e', '\u200f', '\u202e',
    ' ', '%', '\u{1f600}', '\u2183', '\u04c0', '\u{2f868}', '\ufffd', '\u{e0100}', 'xn--zca', 'xn--a',
    'xn--ls8h', 'xn--0ca', 'xn--a-sfa', 'xn--1ug', 'xn---', 'xn--4db', 'xn--ngb6id',
];
const flags = {
    checkHyphens: false, checkBidi: true, checkJoiners: true, useSTD3ASCIIRules: false,
    transitionalProcessing: false, verifyDNSLength: false, ignoreInvalidPunycode: false,
};
const hex = (cps) => cps.map((c) => `${c.toString(16)} `).join('');

const lines = [];
const want = [];
for (let t = 0; t < Number(countArg); ++t) {
    let domain = '';
    const length = 1 + random(random(4) === 0 ? 30 : 8);
    for (let i = 0; i < length; ++i) domain += pieces[random(pieces.length)];
    if (/^[\x00-\x7f]*$/.test(domain)) domain += '\u00e9';  // ASCII domains skip ToASCII
    lines.push(`A ${domain}`);
    want.push(tr46.toASCII(domain, flags) ?? 'FAIL');
}
for (let t = 0; t < 3000; ++t) {
    const length = random(5) === 0 ? 1 + random(3000) : 1 + random(20);
    const limit = [0x80, 0x800, 0x10000, 0x110000][random(4)];
    const cps = [];
    for (let i = 0; i < length; ++i) {
        let cp = random(4) === 0 ? 0x61 + random(26) : random(limit);
        if (cp >= 0xd800 && cp <= 0xdfff) cp = 0x61;
        cps.push(cp);
    }
    let encoded;
    try {
        encoded = punycode.encode(String.fromCodePoint(...cps));
    } catch {
        encoded = 'FAIL';
    }
    lines.push(`E ${cps.map((c) => c.toString(16)).join(' ')}`);
    want.push(encoded);
    if (encoded !== 'FAIL') {
        lines.push(`D ${encoded}`);
        want.push(hex(cps));
    }
}
const digits = 'abcxyz0189-';
for (let t = 0; t < 5000; ++t) {
    let input = '';
    const length = random(12);
    for (let i = 0; i < length; ++i) input += digits[random(digits.length)];
    let decoded;
    try {
        decoded = Array.from(punycode.decode(input), (c) => c.codePointAt(0));
        // punycode.js returns lone surrogates as they are; a label holding one is invalid.
        if (decoded.some((c) => c >= 0xd800 && c <= 0xdfff)) decoded = null;
    } catch {
        decoded = null;
    }
    lines.push(`D ${input}`);
    want.push(decoded === null ? 'FAIL' : hex(decoded));
}

const got = execFileSync(harness, { input: `${lines.join('\n')}\n`, maxBuffer: 1 << 30 })
    .toString().split('\n');
let passed = 0;
let failed = 0;
for (let i = 0; i < lines.length; ++i) {
    if (got[i] === want[i]) {
        ++passed;
        continue;
    }
    if (++failed <= 20) {
        console.log(`${JSON.stringify(lines[i].slice(0, 200))}: got ${JSON.stringify(got[i]?.slice(0, 100))}, ` +
            `want ${JSON.stringify(want[i].slice(0, 100))}`);
    }
}
console.log(`idna differential (seed ${seedArg}): ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
