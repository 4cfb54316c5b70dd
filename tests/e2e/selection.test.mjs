// A small result whose every value is known: rows, captions and badges, a hostile file name,
// the selection rules, the CSV report, a deletion that keeps the user's keep choices, and the
// screenshot for a person to look at.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ARTIFACTS, results, rows, scannedPage, text, until } from "./lib/app.mjs";
import { HOSTILE, smallTree } from "./lib/trees.mjs";

let app;
let browser;
let tree;
let page;
let errors;
let dialogs;
let session;
before(async () => {
  session = await scannedPage("selection", smallTree);
  ({ app, browser, tree, page, errors, dialogs } = session);
});
after(async () => {
  await session?.close();
});

const fmt = (b) => page.evaluate((n) => fmt(n), b);
const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const base = (p) => path.basename(p);
const ticked = async () => (await rows(page)).filter((r) => r.checked).map((r) => `${r.dir.slice(tree.root.length + 1)}/${r.name}`);
const smart = async (label) => {
  await page.click("#bSmart");
  await page.click(`#menu .dd >> text=${label}`);
};
const pickRow = (name) => page.click(`#rows .row:has(b:text-is(${JSON.stringify(name)})) >> span >> nth=0`);
const caption = (side) => page.$eval(`#c${side}`, (c) => ({
  name: c.querySelector(".n").textContent,
  line2: c.children[1].textContent,
  dir: c.children[2].textContent,
  chips: [...c.querySelectorAll(".chip")].map((x) => `${x.className}:${x.textContent}`),
}));

describe("a known small result", () => {
  it("lists each candidate with its group, resolution, size and match badge", async () => {
    const s = tree.size;
    const want = [
      ["#1", 'sunset "edit";v2.png', "phone", "540 × 432", await fmt(s('phone/sunset "edit";v2.png')), "%98", false],
      ["#1", "sunset small.jpg", "albums", "360 × 288", await fmt(s("albums/sunset small.jpg")), "%100 · Same", true],
      ["#2", "beach.jpg", "trip", "480 × 384", await fmt(s("trip/beach.jpg")), "%100 · Same", true],
      ["#2", "beach - Copy.jpg", "trip", "480 × 384", await fmt(s("trip/beach.jpg")), "%100 · Same", true],
      ["#3", `${HOSTILE}.bmp`, "odd", "—", await fmt(s(`odd/${HOSTILE}.bmp`)), "%100 · Same", true],
      ["#4", "doc (1).tif", "scans", "—", "20,5 KB", "%100 · Same", true],
    ];
    const got = (await rows(page)).map((r) => [r.group, r.name, r.dir.slice(tree.root.length + 1), r.res, r.size, r.badge, r.mint]);
    assert.deepEqual(got, want);
    assert.deepEqual(await page.$$eval(".tile .num", (l) => l.map((e) => e.textContent)),
      ["11", "4", "6", await fmt(tree.order.reduce((a, g) => a + tree.waste(tree.groups[g]), 0))]);
    // A .tif cannot be shown by the browser: its thumbnail leaves an invisible gap.
    await until(page, () => getComputedStyle(document.querySelector('#rows .row[data-i="5"] .tn')).visibility === "hidden");
  });

  it("shows a hostile file name as text only", async () => {
    await pickRow(`${HOSTILE}.bmp`);
    assert.equal((await caption("r")).name, `${HOSTILE}.bmp`);
    assert.equal((await caption("l")).name, `${HOSTILE}.jpg`);
    assert.equal(await page.$eval("#cl .n", (e) => e.title), tree.full(`odd/${HOSTILE}.jpg`));
    // Only the six thumbnails and the two panel pictures are images; nothing ran.
    assert.equal(await page.$$eval("#rows img", (l) => l.length), 6);
    assert.equal(await page.$$eval(".pv img", (l) => l.length), 2);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  it("badges the side with more pixels and the larger file", async () => {
    const s = tree.size;
    await pickRow('sunset "edit";v2.png');
    assert.deepEqual(await caption("l"), {
      name: "sunset.jpg", line2: `720 × 576 · ${await fmt(s("albums/sunset.jpg"))} · 01.05.2024 12:00`,
      dir: tree.full("albums"), chips: ["chip:↑ Resolution"],
    });
    assert.deepEqual(await caption("r"), {
      name: 'sunset "edit";v2.png', line2: `540 × 432 · ${await fmt(s('phone/sunset "edit";v2.png'))} · 01.05.2024 12:00`,
      dir: tree.full("phone"), chips: ["chip o:↑ File size"],
    });
    await until(page, () => [...document.querySelectorAll(".pv img")].every((i) => i.complete && i.naturalWidth > 0));
    assert.deepEqual(await page.$$eval(".pv img", (l) => l.map((i) => [i.naturalWidth, i.naturalHeight])), [[720, 576], [540, 432]]);

    await pickRow("sunset small.jpg");
    assert.deepEqual((await caption("l")).chips, ["chip:↑ Resolution", "chip:↑ File size"]);
    assert.deepEqual((await caption("r")).chips, []);

    await pickRow("doc (1).tif");
    assert.deepEqual(await caption("r"), { name: "doc (1).tif", line2: "20,5 KB · 01.05.2024 12:00", dir: tree.full("scans"), chips: [] });
    assert.deepEqual((await caption("l")).chips, []);
  });

  it("selects by rule, only ever adding, and sums what is selected", async () => {
    const A = tree.groups.A.cands;
    const cases = [
      ["Select lower resolution ones", A],
      ["Select smaller files", [A[1]]],
      ["Select exact duplicates", ["trip/beach.jpg", "trip/beach - Copy.jpg", `odd/${HOSTILE}.bmp`, "scans/doc (1).tif"]],
      ["Select all duplicate candidates", [...A, "trip/beach.jpg", "trip/beach - Copy.jpg", `odd/${HOSTILE}.bmp`, "scans/doc (1).tif"]],
    ];
    for (const [label, want] of cases) {
      await smart("Clear selection");
      assert.deepEqual(await ticked(), []);
      assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
      assert.ok(await page.$eval("#bDel", (b) => b.disabled));
      await smart(label);
      assert.deepEqual(await ticked(), want, label);
      const total = want.reduce((a, p) => a + tree.size(p), 0);
      assert.equal(await text(page, "#selinfo"), `${want.length} selected · ${await fmt(total)}`);
      assert.ok(!(await page.$eval("#bDel", (b) => b.disabled)));
      assert.ok(!(await page.$eval("#menu", (m) => m.classList.contains("open"))), "an entry closes the menu");
    }
    // Hidden rows still count.
    await page.fill("#q", "beach");
    assert.match(await text(page, "#selinfo"), /^6 selected · /);
    await page.fill("#q", "");

    // A manual tick survives a rule that adds.
    await smart("Clear selection");
    await page.click('#rows .row:has(b:text-is("sunset small.jpg")) >> input');
    await smart("Select exact duplicates");
    assert.deepEqual(await ticked(), ["albums/sunset small.jpg", "trip/beach.jpg", "trip/beach - Copy.jpg", `odd/${HOSTILE}.bmp`, "scans/doc (1).tif"]);

    // Keeping the copy without dimensions: "lower resolution" finds nothing in that group.
    await pickRow(`${HOSTILE}.bmp`);
    await page.click("#bSwap");
    await smart("Clear selection");
    await smart("Select lower resolution ones");
    assert.deepEqual(await ticked(), A);
    await pickRow(`${HOSTILE}.jpg`);
    await page.click("#bSwap"); // back to the server's choice
    await smart("Clear selection");

    // The menu opens from its button and closes on any click outside it.
    await page.click("#bSmart");
    assert.ok(await page.$eval("#menu", (m) => m.classList.contains("open")));
    await page.click("h1");
    assert.ok(!(await page.$eval("#menu", (m) => m.classList.contains("open"))));
    // A row's checkbox keeps its click from the row, but not from closing the menu.
    await page.click("#bSmart");
    await page.click("#rows .row >> nth=1 >> input");
    assert.ok(!(await page.$eval("#menu", (m) => m.classList.contains("open"))), "a checkbox closes the menu");
    assert.match(await text(page, "#selinfo"), /^1 selected · /);
    await page.click("#rows .row >> nth=1 >> input");
  });

  it("ticks exactly the rows a search lets through with the header checkbox", async () => {
    await page.fill("#q", "BEACH");
    await page.check("#selAll");
    await page.fill("#q", "");
    assert.deepEqual(await ticked(), ["trip/beach.jpg", "trip/beach - Copy.jpg"]);
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await page.fill("#q", "no such photo");
    assert.equal(await text(page, "#rows"), "—");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await page.fill("#q", "");
    await page.uncheck("#rows .row >> nth=2 >> input");
    await page.uncheck("#rows .row >> nth=3 >> input");
    assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
  });

  it("saves the CSV report byte for byte, in English whatever the page language", async () => {
    await pickRow("beach.jpg");
    await page.click("#bSwap"); // keep trip/beach.jpg instead of backup/beach.jpg
    await page.selectOption("#lang", "de");
    await page.evaluate(() => {
      const make = URL.createObjectURL;
      URL.createObjectURL = (b) => { window.__csvType = b.type; return make(b); };
    });
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#bCsv")]);
    assert.equal(download.suggestedFilename(), "Fendrilo-rapor.csv");
    assert.equal(await page.evaluate(() => window.__csvType), "text/csv");
    const got = fs.readFileSync(await download.path());

    const f = tree.full;
    const q = (v) => `"${String(v).replace(/"/g, '""')}"`;
    const line = (...v) => v.map(q).join(";");
    const s = tree.size;
    const want = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from([
      line("Group", "Type", "Keep", "Duplicate", "Resolution", "Size (bytes)", "Match %"),
      line(1, "benzer", f("albums/sunset.jpg"), f('phone/sunset "edit";v2.png'), "540x432", s('phone/sunset "edit";v2.png'), 98),
      line(1, "benzer", f("albums/sunset.jpg"), f("albums/sunset small.jpg"), "360x288", s("albums/sunset small.jpg"), 100),
      line(2, "aynı", f("trip/beach.jpg"), f("backup/beach.jpg"), "480x384", s("backup/beach.jpg"), 100),
      line(2, "aynı", f("trip/beach.jpg"), f("trip/beach - Copy.jpg"), "480x384", s("trip/beach.jpg"), 100),
      line(3, "aynı", f(`odd/${HOSTILE}.jpg`), f(`odd/${HOSTILE}.bmp`), "", s(`odd/${HOSTILE}.jpg`), 100),
      line(4, "aynı", f("scans/doc.tif"), f("scans/doc (1).tif"), "", 21000, 100),
    ].join("\r\n"), "utf8")]);
    assert.equal(got.toString("utf8"), want.toString("utf8"));
    assert.ok(got.equals(want));
    await page.selectOption("#lang", "en");
  });

  it("leaves a picture of the results view for a person to look at", async () => {
    await smart("Select smaller files");
    await pickRow('sunset "edit";v2.png');
    await until(page, () => [...document.querySelectorAll("img")].filter((i) => i.getAttribute("src")?.startsWith("/"))
      .every((i) => i.complete));
    await frame();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, "results-1440x940.png");
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 0);
    await smart("Clear selection");
  });

  it("moves the selected files, reloads, and keeps the kept copy the user chose", async () => {
    // Group 2 keeps trip/beach.jpg since the swap above; its former kept copy was ticked by it.
    assert.deepEqual(await ticked(), []);
    const targets = [...tree.groups.A.cands, "scans/doc (1).tif"];
    for (const p of targets) await page.click(`#rows .row:has(b:text-is(${JSON.stringify(base(p))})) >> input`);
    const freed = targets.reduce((a, p) => a + tree.size(p), 0);

    const sent = page.waitForRequest((r) => r.url().endsWith("/api/delete"));
    dialogs.answer(true);
    await page.click("#bDel");
    assert.equal((await dialogs.next()).message, "3 files will be moved to the Recycle Bin. Continue?");
    // Beside each id, the path the page showed for it, so that nothing else is ever moved.
    const body = JSON.parse((await sent).postData());
    assert.deepEqual(Object.keys(body), ["ids", "paths"]);
    assert.deepEqual(body.paths, targets.map((p) => tree.full(p)));
    assert.equal((await dialogs.next()).message, `3 files moved to the Recycle Bin (${await fmt(freed)}).`);
    await until(page, () => document.querySelectorAll("#rows .row").length === 3);

    assert.deepEqual((await rows(page)).map((r) => [r.group, r.name, r.checked]),
      [["#2", "beach.jpg", false], ["#2", "beach - Copy.jpg", false], ["#3", `${HOSTILE}.bmp`, false]]);
    await pickRow("beach - Copy.jpg");
    assert.equal((await caption("l")).dir, tree.full("trip"));
    assert.equal((await caption("r")).dir, tree.full("trip"));
    assert.deepEqual(await page.$$eval(".tile .num", (l) => l.map((e) => e.textContent)),
      ["11", "2", "3", await fmt(2 * tree.size("trip/beach.jpg") + tree.size(`odd/${HOSTILE}.jpg`))]);
    assert.equal(await text(page, "#status"), "2 groups, 3 extra copies left.");
    assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
    for (const p of targets) {
      assert.ok(!fs.existsSync(tree.full(p)), p);
      assert.ok(fs.existsSync(path.join(app.trash, "files", base(p))), p);
    }
    assert.deepEqual(errors, []);
  });
});

// Two names that are not text both read "x\uFFFD.tif": the page sends back the number of the
// results it showed, and the server moves the one it showed.
describe("names that are not text", () => {
  let raw;
  before(async () => {
    raw = await scannedPage("rawnames", (root) => {
      fs.mkdirSync(root, { recursive: true });
      const bytes = Buffer.alloc(21000, 7);
      const names = [Buffer.from("keep.tif"), Buffer.from([0x78, 0xfe, 0x2e, 0x74, 0x69, 0x66]),
        Buffer.from([0x78, 0xff, 0x2e, 0x74, 0x69, 0x66])];
      for (const n of names) fs.writeFileSync(Buffer.concat([Buffer.from(root + "/"), n]), bytes);
      return { root };
    }, "0");
  });
  after(async () => {
    await raw?.close();
  });

  it("sends the results' number back with the deletion", async () => {
    const shown = await results(raw.app.url);
    assert.ok(Number.isSafeInteger(shown.publication), JSON.stringify(shown));
    const page = raw.page;
    await page.click(`#rows .row:has(b:text-is("x\uFFFD.tif")) >> input >> nth=0`);
    const sent = page.waitForRequest((r) => r.url().endsWith("/api/delete"));
    raw.dialogs.answer(true);
    await page.click("#bDel");
    await raw.dialogs.next();
    const body = JSON.parse((await sent).postData());
    assert.deepEqual(Object.keys(body), ["ids", "paths", "publication"]);
    assert.equal(body.publication, shown.publication);
    // Without the number nothing of these results moves, not even a name that is text.
    const keep = shown.groups[0].items.find((m) => m.name === "keep.tif");
    const bare = await page.evaluate((b) => post("/api/delete", b), { ids: [keep.id], paths: [keep.path] });
    assert.deepEqual(bare, { deleted: 0, fails: ["keep.tif: sonuçlar değişti, yeniden tarayın"], freed: 0 });
    assert.equal((await raw.dialogs.next()).message, `1 file moved to the Recycle Bin (${await raw.page.evaluate(() => fmt(21000))}).`);
    const left = fs.readdirSync(Buffer.from(raw.tree.root)).map((b) => b.toString("hex")).sort();
    assert.equal(left.length, 2);
    assert.deepEqual(raw.errors, []);
  });
});
