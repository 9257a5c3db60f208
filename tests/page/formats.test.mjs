// The launcher's pictures and the application icons: formats the engine and the packagers rely
// on, read from the file headers; and tools/art/generate.sh must reproduce them exactly.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { here } from './harness.mjs';

const root = path.resolve(here, '../..');
const files = {
  mark: 'desktop-ui/mark.png',
  facade: 'desktop-ui/facade.webp',
  iconPng: 'assets/desktop/icon.png',
  ico: 'assets/desktop/icon.ico',
  icns: 'assets/desktop/icon.icns',
};

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function png(buf) {
  assert.ok(buf.subarray(0, 8).equals(PNG_SIGNATURE), 'PNG signature');
  assert.equal(buf.toString('latin1', 12, 16), 'IHDR');
  return {
    width: buf.readUInt32BE(16),
    height: buf.readUInt32BE(20),
    depth: buf[24],
    colourType: buf[25],
    interlace: buf[28],
  };
}

function webp(buf) {
  assert.equal(buf.toString('latin1', 0, 4), 'RIFF');
  assert.equal(buf.readUInt32LE(4), buf.length - 8, 'RIFF size covers the file');
  assert.equal(buf.toString('latin1', 8, 12), 'WEBP');
  const chunks = [];
  for (let at = 12; at < buf.length; ) {
    const size = buf.readUInt32LE(at + 4);
    chunks.push({ fourcc: buf.toString('latin1', at, at + 4), at: at + 8, size });
    at += 8 + size + (size & 1);
  }
  const [first] = chunks;
  const frame = buf.subarray(first.at, first.at + first.size);
  // VP8 key frame: 3-byte frame tag, start code 9d 01 2a, then 14-bit width and height.
  return {
    chunks: chunks.map((c) => c.fourcc),
    keyFrame: (frame[0] & 1) === 0,
    startCode: frame.subarray(3, 6).toString('hex'),
    width: frame.readUInt16LE(6) & 0x3fff,
    height: frame.readUInt16LE(8) & 0x3fff,
  };
}

function ico(buf) {
  assert.equal(buf.readUInt16LE(0), 0, 'reserved');
  assert.equal(buf.readUInt16LE(2), 1, 'type icon');
  const entries = [];
  for (let i = 0; i < buf.readUInt16LE(4); i++) {
    const e = 6 + 16 * i;
    const data = buf.subarray(buf.readUInt32LE(e + 12), buf.readUInt32LE(e + 12) + buf.readUInt32LE(e + 8));
    entries.push({
      width: buf[e] || 256,
      height: buf[e + 1] || 256,
      bitCount: buf.readUInt16LE(e + 6),
      png: data.subarray(0, 8).equals(PNG_SIGNATURE) ? png(data) : null,
    });
  }
  return entries;
}

function icns(buf) {
  assert.equal(buf.toString('latin1', 0, 4), 'icns');
  assert.equal(buf.readUInt32BE(4), buf.length, 'icns length covers the file');
  const types = [];
  for (let at = 8; at < buf.length; at += buf.readUInt32BE(at + 4)) types.push(buf.toString('latin1', at, at + 4));
  return types;
}

function checkAll(dir) {
  const read = (name) => readFileSync(path.join(dir, files[name]));
  const rgba = (size) => ({ width: size, height: size, depth: 8, colourType: 6, interlace: 0 });
  assert.deepEqual(png(read('mark')), rgba(96));
  assert.deepEqual(png(read('iconPng')), rgba(256));
  assert.deepEqual(webp(read('facade')), { chunks: ['VP8 '], keyFrame: true, startCode: '9d012a', width: 748, height: 935 });
  const big = ico(read('ico')).filter((e) => e.width === 256 && e.height === 256);
  assert.deepEqual(big, [{ width: 256, height: 256, bitCount: 32, png: rgba(256) }]);
  const types = icns(read('icns'));
  assert.ok(types.includes('ic08'), `256 px image in ${types}`);
}

test('pictures and icons have the formats, sizes and chunks that are expected of them', () => {
  checkAll(root);
});

const tools = ['rsvg-convert', 'cwebp', 'icotool', 'png2icns'];
const missing = tools.filter((tool) => {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    return false;
  } catch {
    return true;
  }
});

test('the art generator reproduces the committed files byte for byte', { skip: missing.length ? `missing ${missing}` : false }, () => {
  const out = mkdtempSync(path.join(tmpdir(), 'zoq-art-'));
  try {
    execFileSync('bash', [path.join(root, 'tools/art/generate.sh'), out], { stdio: ['ignore', 'ignore', 'inherit'] });
    checkAll(out);
    for (const file of Object.values(files)) {
      assert.ok(readFileSync(path.join(out, file)).equals(readFileSync(path.join(root, file))), `${file} differs from a fresh rendering`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
