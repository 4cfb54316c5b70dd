// Photo trees for the browser tests, written at test time by the fixture program.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { PICTURES } from "./app.mjs";

const when = (iso) => new Date(iso);
const DEFAULT_TIME = when("2024-05-01T12:00:00Z");

// Each entry: { path, make: [format, w, h, seed, variant, quality, noise] } for a picture,
// { path, bytes } for other content, { path, copyOf } for a byte-identical copy; `time` sets the mtime,
// `orientation` gives a JPEG picture that EXIF tag.
function writeTree(root, entries) {
  fs.mkdirSync(root, { recursive: true });
  const full = (p) => path.join(root, p);
  for (const e of entries) fs.mkdirSync(path.dirname(full(e.path)), { recursive: true });
  const pictures = entries.filter((e) => e.make);
  if (pictures.length) {
    if (!PICTURES) throw new Error("FD_PICTURES must name the fixture program (CTest sets it)");
    const manifest = full(".manifest");
    fs.writeFileSync(manifest, pictures.map((e) => [...e.make, full(e.path)].join(" ")).join("\n") + "\n");
    execFileSync(PICTURES, [manifest], { stdio: ["ignore", "ignore", "inherit"] });
    fs.rmSync(manifest);
  }
  for (const e of entries) {
    if (e.orientation) fs.writeFileSync(full(e.path), tagOrientation(fs.readFileSync(full(e.path)), e.orientation));
    if (e.bytes) fs.writeFileSync(full(e.path), e.bytes);
    if (e.copyOf) fs.copyFileSync(full(e.copyOf), full(e.path));
  }
  for (const e of entries) {
    const t = e.time ? when(e.time) : DEFAULT_TIME;
    fs.utimesSync(full(e.path), t, t);
  }
  const size = (p) => fs.statSync(full(p)).size;
  return { root, full, size };
}

// A JPEG with an EXIF Orientation tag (1 to 8): an APP1 segment after the JFIF header, holding a
// big-endian TIFF directory of that one tag.
function tagOrientation(jpeg, value) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255]);
  const at = jpeg[2] === 0xff && jpeg[3] === 0xe0 ? 4 + jpeg.readUInt16BE(4) : 2;
  return Buffer.concat([jpeg.subarray(0, at), head, body, jpeg.subarray(at)]);
}

function noiseBytes(n, seed) {
  const out = Buffer.alloc(n);
  let block = Buffer.alloc(0);
  for (let i = 0, k = 0; i < n; i++) {
    if (i % 32 === 0) block = crypto.createHash("sha256").update(`${seed}:${k++}`).digest();
    out[i] = block[i % 32];
  }
  return out;
}

export const HOSTILE = "<img src=x onerror=window.__xss=1> & 'q'";

// Four groups whose order, ranking and values are all known in advance:
//  A "benzer": sunset.jpg 720x576 kept; a PNG variant 540x432 (2 hash bits off: match 98, larger
//    file, fewer pixels); a small JPEG 360x288 (same picture: match 100, smaller file)
//  B "aynı": three identical JPEGs; the oldest (backup/) is kept, the "Copy" ranks last
//  D "aynı": a JPEG and the same bytes under .bmp (never probed, so no dimensions), hostile name
//  C "aynı": two identical .tif files of 21000 bytes (no dimensions)
// plus one photo without a copy, one too small to count and one text file.
export function smallTree(root) {
  const tree = writeTree(root, [
    { path: "albums/sunset.jpg", make: ["jpeg", 720, 576, 11, 0, 80, 16] },
    { path: 'phone/sunset "edit";v2.png', make: ["png", 540, 432, 11, 1, 0, 6] },
    { path: "albums/sunset small.jpg", make: ["jpeg", 360, 288, 11, 0, 90, 16] },
    { path: "backup/beach.jpg", make: ["jpeg", 480, 384, 22, 0, 88, 8], time: "2023-01-01T08:00:00Z" },
    { path: "trip/beach.jpg", copyOf: "backup/beach.jpg", time: "2024-03-01T10:00:00Z" },
    { path: "trip/beach - Copy.jpg", copyOf: "backup/beach.jpg", time: "2024-03-02T10:00:00Z" },
    { path: `odd/${HOSTILE}.jpg`, make: ["jpeg", 360, 288, 33, 0, 90, 10] },
    { path: `odd/${HOSTILE}.bmp`, copyOf: `odd/${HOSTILE}.jpg` },
    { path: "scans/doc.tif", bytes: noiseBytes(21000, "doc") },
    { path: "scans/doc (1).tif", copyOf: "scans/doc.tif" },
    { path: "albums/unique.jpg", make: ["jpeg", 360, 288, 44, 0, 85, 16] },
    { path: "albums/tiny.jpg", make: ["jpeg", 90, 72, 55, 0, 50, 0] },
    { path: "notes.txt", bytes: noiseBytes(30000, "notes") },
  ]);
  const s = tree.size;
  const groups = {
    A: { kept: "albums/sunset.jpg", cands: ['phone/sunset "edit";v2.png', "albums/sunset small.jpg"] },
    B: { kept: "backup/beach.jpg", cands: ["trip/beach.jpg", "trip/beach - Copy.jpg"] },
    D: { kept: `odd/${HOSTILE}.jpg`, cands: [`odd/${HOSTILE}.bmp`] },
    C: { kept: "scans/doc.tif", cands: ["scans/doc (1).tif"] },
  };
  const waste = (g) => g.cands.reduce((a, p) => a + s(p), 0);
  // The tests rely on this order of groups (most wasted bytes first) and these size relations.
  const order = ["A", "B", "D", "C"];
  for (let i = 1; i < order.length; i++) {
    if (!(waste(groups[order[i - 1]]) > waste(groups[order[i]]))) throw new Error("fixture: group wastes out of order");
  }
  if (!(s(groups.A.cands[0]) > s(groups.A.kept) && s(groups.A.cands[1]) < s(groups.A.kept))) {
    throw new Error("fixture: sunset sizes do not bracket the kept file");
  }
  if (s("albums/tiny.jpg") >= 20480 || s("albums/unique.jpg") < 20480) throw new Error("fixture: size limits");
  return { ...tree, groups, order, waste };
}

// 300 candidates: 96 pictures in four identical copies (a/ oldest, so kept; b/, c/ and d/ are
// candidates) and 12 pictures with a half-size PNG (the same picture, "benzer").
export function bigTree(root) {
  const entries = [];
  const years = { a: 2020, b: 2021, c: 2022, d: 2023 };
  for (let n = 1; n <= 96; n++) {
    const name = `pic${String(n).padStart(3, "0")}.jpg`;
    entries.push({ path: `a/${name}`, make: ["jpeg", 360, 288, 1000 + n, 0, 85, 16], time: `${years.a}-01-01T00:00:00Z` });
    for (const f of ["b", "c", "d"]) entries.push({ path: `${f}/${name}`, copyOf: `a/${name}`, time: `${years[f]}-01-01T00:00:00Z` });
  }
  for (let n = 1; n <= 12; n++) {
    const id = String(n).padStart(2, "0");
    entries.push({ path: `sim/s${id} large.png`, make: ["png", 360, 288, 2000 + n, 0, 0, 8] });
    entries.push({ path: `sim/s${id} small.png`, make: ["png", 180, 144, 2000 + n, 0, 0, 8] });
  }
  const tree = writeTree(root, entries);
  for (const e of entries) if (tree.size(e.path) < 20480) throw new Error("fixture: too small to be scanned: " + e.path);
  return tree;
}

// Files that take a while to analyse: sparse files of 300 MiB (the largest size scanned) that
// share one size and come in pairs of twins. The pairs differ only 64 KiB before their end,
// so every file is read side by side with the others nearly to its end and each pair is
// hashed whole. They cost almost no disk space.
export function slowTree(root, count = 16) {
  fs.mkdirSync(root, { recursive: true });
  const size = 314572800;
  for (let i = 0; i < count; i++) {
    const fd = fs.openSync(path.join(root, `big${i + 1}.jpg`), "w");
    fs.ftruncateSync(fd, size);
    fs.writeSync(fd, Buffer.from([1 + Math.floor(i / 2)]), 0, 1, size - 65536);
    fs.closeSync(fd);
  }
  return { root };
}

// A photo archive that must stay as it is, and a messy folder of downloads and phone imports
// holding copies of its photos. The archive's copies were filed later than the downloads, so
// without a folder to keep the ranking prefers the downloads: the older exact copy, the larger
// similar picture.
//  beach (same bytes): archive/2019/beach.jpg, messy/Downloads/beach.jpg (older), messy/Downloads/beach (1).jpg
//  sunset (similar): archive/2020/sunset.jpg 540x432, messy/phone/sunset.png 720x576, messy/misc/sunset small.jpg 360x288
//  cat (same bytes): archive/2021/cat.jpg, archive/backup/cat.jpg (two in the archive), messy/cat.jpg (older)
//  dog (same bytes): archive/2018/dog.jpg, archive/2018/dog copy.jpg (the archive alone)
//  leaf (same bytes): messy/misc/leaf.jpg, messy/misc/leaf - Copy.jpg (the messy folder alone)
export function archiveTree(root) {
  const tree = writeTree(root, [
    { path: "archive/2019/beach.jpg", make: ["jpeg", 540, 432, 61, 0, 88, 16], time: "2024-06-01T10:00:00Z" },
    { path: "messy/Downloads/beach.jpg", copyOf: "archive/2019/beach.jpg", time: "2019-07-01T10:00:00Z" },
    { path: "messy/Downloads/beach (1).jpg", copyOf: "archive/2019/beach.jpg", time: "2024-08-01T10:00:00Z" },
    { path: "archive/2020/sunset.jpg", make: ["jpeg", 540, 432, 62, 0, 85, 16], time: "2024-06-01T10:00:00Z" },
    { path: "messy/phone/sunset.png", make: ["png", 720, 576, 62, 0, 0, 16], time: "2020-05-01T10:00:00Z" },
    { path: "messy/misc/sunset small.jpg", make: ["jpeg", 360, 288, 62, 0, 85, 16], time: "2024-08-01T10:00:00Z" },
    { path: "archive/2021/cat.jpg", make: ["jpeg", 540, 432, 63, 0, 88, 16], time: "2024-06-01T10:00:00Z" },
    { path: "archive/backup/cat.jpg", copyOf: "archive/2021/cat.jpg", time: "2024-07-01T10:00:00Z" },
    { path: "messy/cat.jpg", copyOf: "archive/2021/cat.jpg", time: "2021-03-01T10:00:00Z" },
    { path: "archive/2018/dog.jpg", make: ["jpeg", 540, 432, 64, 0, 88, 16], time: "2024-06-01T10:00:00Z" },
    { path: "archive/2018/dog copy.jpg", copyOf: "archive/2018/dog.jpg", time: "2024-06-02T10:00:00Z" },
    { path: "messy/misc/leaf.jpg", make: ["jpeg", 540, 432, 65, 0, 88, 16] },
    { path: "messy/misc/leaf - Copy.jpg", copyOf: "messy/misc/leaf.jpg" },
  ]);
  for (const p of ["messy/misc/sunset small.jpg", "archive/2018/dog.jpg"]) {
    if (tree.size(p) < 20480) throw new Error("fixture: too small to be scanned: " + p);
  }
  return { ...tree, archive: tree.full("archive"), messy: tree.full("messy") };
}

// One picture as it is shown: upright; turned 90° clockwise and mirrored left to right in their
// pixels; and a camera's copy, its pixels turned 90° clockwise with the tag that shows it upright.
// `shown` is how each looks against the upright picture: one group only when turns are looked
// for and the tag is applied.
export function turnTree(root) {
  const tree = writeTree(root, [
    { path: "upright.png", make: ["png", 360, 288, 77, 0, 0, 8] },
    { path: "turned.png", make: ["png", 360, 288, 77, 2, 0, 8] },
    { path: "mirrored.png", make: ["png", 360, 288, 77, 3, 0, 8] },
    { path: "camera.jpg", make: ["jpeg", 360, 288, 77, 2, 92, 8], orientation: 8 }, // 8: turned 90° anticlockwise to show
  ]);
  const shown = {
    "upright.png": { turn: 0, mirrored: false },
    "turned.png": { turn: 90, mirrored: false },
    "mirrored.png": { turn: 0, mirrored: true },
    "camera.jpg": { turn: 0, mirrored: false },
  };
  for (const name of Object.keys(shown)) if (tree.size(name) < 20480) throw new Error("fixture: too small to be scanned: " + name);
  return { ...tree, shown };
}
