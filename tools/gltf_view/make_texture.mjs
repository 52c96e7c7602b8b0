// Writes a 64 × 64 test picture as PNG, rows top first: four quarters (red top left, green top
// right, blue bottom left, yellow bottom right) and a white letter F in the top left quarter,
// so that a rendering shows at a glance whether the picture is upright and not mirrored.
//
//   node make_texture.mjs OUTPUT.png
import fs from 'node:fs';
import zlib from 'node:zlib';

const size = 64;
const quarter = (x, y) => (y < 32 ? (x < 32 ? [220, 40, 40] : [40, 180, 60])
                                  : (x < 32 ? [40, 70, 220] : [230, 210, 40]));
// The F: a stem and two arms, within the top left quarter.
const inF = (x, y) => (x >= 8 && x < 13 && y >= 6 && y < 27) ||  // stem
                      (x >= 8 && x < 26 && y >= 6 && y < 11) ||  // top arm
                      (x >= 8 && x < 21 && y >= 14 && y < 19);   // middle arm

const raw = Buffer.alloc(size * (1 + size * 3));
for (let y = 0; y < size; y++) {
    const row = y * (1 + size * 3);
    raw[row] = 0; // no filter
    for (let x = 0; x < size; x++) {
        const rgb = inF(x, y) ? [255, 255, 255] : quarter(x, y);
        raw.set(rgb, row + 1 + x * 3);
    }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0);
ihdr.writeUInt32BE(size, 4);
ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
fs.writeFileSync(process.argv[2], Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
]));
