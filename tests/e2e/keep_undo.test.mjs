// Folders to keep and Undo: the keep toggle and the scan request, a kept archive beside a messy
// folder (what the rules tick, what moves, what an undo puts back, printed for a person to
// read), rows of kept files that nothing can tick, and deletions taken back by the button and
// by Ctrl+Z.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { allRows, heard, nameOf, openPage, scanFolder, sharedApp, text, until } from "./lib/app.mjs";
import { archiveTree } from "./lib/trees.mjs";

const env = sharedApp("keep", (dir) => ({ lib: archiveTree(path.join(dir, "lib")) }));

// One page for the whole file: the tests go on from where the one before left it.
let page, dialogs, errors;
const rel = (p) => path.relative(env.lib.root, p);
const paste = async (answer) => {
  dialogs.answer(answer);
  await page.click("button.lnk");
  await dialogs.next();
};
const smart = async (label) => {
  await page.click("#bSmart");
  await page.click(`#menu .dd >> text=${label}`);
};
const entries = () => page.$$eval("#flist .fi", (l) => l.map((e) => e.textContent));
const toggle = () => page.$eval("#bKeep", (b) => ({ off: b.getAttribute("aria-disabled") === "true", on: b.getAttribute("aria-pressed") === "true" }));
const listed = async () => (await allRows(page)).map((r) => ({ file: rel(path.join(r.dir, r.name)), group: r.group, locked: r.locked }));
const ticked = async () => (await allRows(page)).filter((r) => r.checked).map((r) => rel(path.join(r.dir, r.name)));
const pickRow = (file) => page.click(`#rows .row[aria-label^=${JSON.stringify(path.basename(file) + " in " + path.dirname(env.lib.full(file)) + ",")}] >> span >> nth=0`);
const onDisk = (p) => fs.existsSync(env.lib.full(p));
const undoShown = () => page.$eval("#bUndo", (b) => !b.hidden);
// Waits until the status line reads `want`, written anew (the same words may stand there already).
const statusBecomes = async (act, want) => {
  await page.evaluate(() => { document.getElementById("status").textContent = ""; });
  await act();
  await until(page, (w) => document.getElementById("status").textContent === w, want);
};
// A round trip to the server, after which every request sent before it has been seen.
const settled = () => page.evaluate(() => fetch("/api/status").then(() => {}));

describe("folders to keep", () => {
  it("the toggle marks the selected entry, never the whole computer, and the mark lives only as long as the entry", async () => {
    ({ page, dialogs, errors } = await openPage(env.browser, env.app.url));
    const { archive: A, messy: M } = env.lib;
    assert.equal(await nameOf(page, "#bKeep"), "Keep selected folder");
    const kept = (p) => `📁 ${p} 🔒 kept`;
    const steps = [
      // [what is done, the entries, the toggle]
      ["#bKeep", [], { off: true, on: false }], // nothing selected
      [`paste ${A}`, [`📁 ${A}`], { off: false, on: false }],
      ["#bKeep", [kept(A)], { off: false, on: true }],
      [`paste ${M}`, [kept(A), `📁 ${M}`], { off: false, on: false }],
      ["#bKeep", [kept(A), kept(M)], { off: false, on: true }],
      ["#flist .fi >> nth=0", [kept(A), kept(M)], { off: false, on: true }],
      ["#bKeep", [`📁 ${A}`, kept(M)], { off: false, on: false }],
      ["paste ALL", ["📁 Whole computer (fixed drives)"], { off: true, on: false }],
      ["#bKeep", ["📁 Whole computer (fixed drives)"], { off: true, on: false }],
      [`paste ${M}`, [`📁 ${M}`], { off: false, on: false }], // the list was replaced: no mark came back
      ["#bKeep", [kept(M)], { off: false, on: true }],
      ["#bRem", [], { off: true, on: false }],
      [`paste ${M}`, [`📁 ${M}`], { off: false, on: false }],
    ];
    for (const [act, want, state] of steps) {
      if (act.startsWith("paste ")) await paste(act.slice(6));
      else await page.click(act, { force: true }); // a toggle with nothing to act on is still pressed
      assert.deepEqual(await entries(), want, act);
      assert.deepEqual(await toggle(), state, act);
    }
    await page.click("#bKeep");
    assert.equal(await nameOf(page, "#flist .fi"), `${M} kept`);
    await page.selectOption("#lang", "de");
    assert.deepEqual(await entries(), [`📁 ${M} 🔒 geschützt`]);
    assert.equal(await nameOf(page, "#bKeep"), "Ausgewählten Ordner schützen");
    await page.selectOption("#lang", "en");
    await page.click("#bRem");
    assert.deepEqual(errors, []);
  });
});

describe("a kept archive beside a messy folder", () => {
  it("ticks by rule only the messy copies, moves them, and an undo puts every one back", async () => {
    const { archive: A, messy: M } = env.lib;
    const log = ["A kept archive beside a messy folder", `  archive: ${A}`, `  messy:   ${M}`];
    const rules = ["Select exact duplicates", "Select lower resolution ones", "Select smaller files", "Select all duplicate candidates"];
    const inArchive = (p) => p.startsWith("archive/");

    // Without a folder kept, the ranking keeps the downloads and the rules tick the archive.
    await paste(A);
    const plain = page.waitForRequest((r) => r.url().endsWith("/api/scan"));
    await scanFolder(page, dialogs, M, "2");
    assert.equal((await plain).postData(), JSON.stringify({ roots: [A, M], level: 2, minKB: 20 }));
    log.push("", "Scan without a folder kept: " + (await text(page, "#status")));
    await smart("Select exact duplicates");
    const before = await ticked();
    log.push("  Select exact duplicates ticks: " + before.join(", "));
    assert.deepEqual(before.filter(inArchive).sort(), ["archive/2018/dog copy.jpg", "archive/2019/beach.jpg", "archive/2021/cat.jpg", "archive/backup/cat.jpg"]);
    await smart("Clear selection");

    // The archive kept.
    await page.click("#flist .fi >> nth=0");
    await page.click("#bKeep");
    const sent = page.waitForRequest((r) => r.url().endsWith("/api/scan"));
    await statusBecomes(() => page.click("#bGo"), "Scan finished: 4 groups, 6 extra copies found.");
    assert.equal((await sent).postData(), JSON.stringify({ roots: [A, M], level: 2, minKB: 20, keep: [A] }));
    log.push("", "Scan with the archive kept: " + (await text(page, "#status")));
    // A group of archive files alone (dog) is gone; every group keeps an archive file; the
    // archive's second cat is listed with a lock and counts as no extra copy.
    const kept = await page.evaluate(() => groups.map((g) => keptOf(g).path));
    assert.deepEqual(kept.map(rel).sort(), ["archive/2019/beach.jpg", "archive/2020/sunset.jpg", "archive/2021/cat.jpg", "messy/misc/leaf.jpg"]);
    assert.deepEqual(await page.$$eval(".tile .num", (l) => l.slice(1, 3).map((e) => e.textContent)), ["4", "6"]);
    const shown = await listed();
    assert.deepEqual(shown.filter((r) => r.locked).map((r) => r.file), ["archive/backup/cat.jpg"]);
    assert.equal(shown.length, 7);
    const listing = await page.evaluate(() => groups.map((g) => ({ kept: keptOf(g).path, items: g.items.filter((m) => m !== keptOf(g)) })));
    for (const g of listing) {
      log.push(`  keeps ${rel(g.kept)}; candidates: ${g.items.map((m) => rel(m.path) + (m.protected ? " (locked)" : "")).join(", ")}`);
    }

    const sizes = await page.evaluate(() => Object.fromEntries(groups.flatMap((g) => g.items.map((m) => [m.path, { size: m.size, kept: keptOf(g) }]))));
    const want = {
      "Select exact duplicates": ["messy/Downloads/beach.jpg", "messy/Downloads/beach (1).jpg", "messy/cat.jpg", "messy/misc/leaf - Copy.jpg"],
      "Select lower resolution ones": ["messy/misc/sunset small.jpg"],
      "Select smaller files": Object.entries(sizes).filter(([p, m]) => p !== m.kept.path && !p.startsWith(A) && m.size < m.kept.size).map(([p]) => rel(p)),
      "Select all duplicate candidates": shown.filter((r) => !r.locked).map((r) => r.file),
    };
    for (const rule of rules) {
      await smart("Clear selection");
      await smart(rule);
      const got = await ticked();
      log.push(`  ${rule} ticks: ${got.join(", ") || "nothing"}`);
      assert.deepEqual(got.filter(inArchive), [], rule);
      assert.deepEqual([...got].sort(), [...want[rule]].sort(), rule);
    }

    // What moves: every candidate of the messy folder; the archive stays as it was.
    const moved = await ticked();
    const archiveFiles = fs.readdirSync(A, { recursive: true }).filter((f) => fs.statSync(path.join(A, f)).isFile()).sort();
    const stamp = () => archiveFiles.map((f) => { const s = fs.statSync(path.join(A, f)); return `${f} ${s.size} ${s.mtimeMs} ${s.ino}`; });
    const archiveBefore = stamp();
    const rowsBefore = await listed();
    dialogs.answer(true);
    await page.click("#bDel");
    assert.equal((await dialogs.next()).message, "6 files will be moved to the Recycle Bin. Continue?");
    const report = (await dialogs.next()).message;
    assert.match(report, /^6 files moved to the Recycle Bin \(/);
    await until(page, () => /left\.$/.test(document.getElementById("status").textContent));
    log.push("", `Recycle selected: ${report}`, `  moved: ${moved.filter((p) => !onDisk(p)).join(", ")}`, `  status: ${await text(page, "#status")}`);
    assert.deepEqual(moved.filter(onDisk), []);
    assert.deepEqual(stamp(), archiveBefore);
    assert.ok(await undoShown());

    // Undo puts every file back and the results as they were.
    await statusBecomes(() => page.click("#bUndo"), "6 files put back.");
    log.push("", `Undo: ${await text(page, "#status")}`, `  back: ${moved.filter(onDisk).join(", ")}`);
    assert.deepEqual(moved.filter((p) => !onDisk(p)), []);
    assert.deepEqual(await listed(), rowsBefore);
    assert.deepEqual(await page.$$eval(".tile .num", (l) => l.slice(1, 3).map((e) => e.textContent)), ["4", "6"]);
    assert.ok(!(await undoShown()), "nothing is left to undo");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tbl");
    assert.deepEqual(fs.readdirSync(path.join(env.app.trash, "files")), []);
    console.log(log.join("\n"));
    assert.deepEqual(errors, []);
  });

  it("never ticks a file in a kept folder by Space, a click, the header checkbox or Keep the right one", async () => {
    const sel = () => text(page, "#selinfo");
    await pickRow("archive/backup/cat.jpg");
    const locked = await heard(page);
    assert.match(locked.name, /^cat\.jpg in .*\/archive\/backup, in a kept folder, group \d, kept copy cat\.jpg in .*\/archive\/2021$/);
    assert.equal(locked.selected, null, "a row that cannot be selected has no selected state");
    await page.focus("#tbl");
    await page.keyboard.press(" ");
    // Space does nothing there, and says why.
    assert.equal(await text(page, "#status"), "This file is in a kept folder and cannot be selected.");
    await page.click("#rows .row.cur .lk");
    assert.equal(await sel(), "0 selected · 0,0 KB");
    // Its kept copy is in the archive too: swapping would tick it.
    assert.ok(await page.$eval("#bSwap", (b) => b.disabled));
    assert.deepEqual(await page.$$eval("#cl .chip, #cr .chip", (l) => l.map((c) => c.getAttribute("aria-label"))), ["In a kept folder", "In a kept folder"]);
    await page.evaluate(() => swapKeep());
    assert.equal(await sel(), "0 selected · 0,0 KB");
    await pickRow("messy/cat.jpg");
    assert.ok(await page.$eval("#bSwap", (b) => b.disabled));
    await pickRow("messy/misc/leaf - Copy.jpg");
    assert.ok(!(await page.$eval("#bSwap", (b) => b.disabled)));

    // The header checkbox ticks every other row, and shows ticked once they all are.
    await page.check("#selAll");
    assert.match(await sel(), /^6 selected · /);
    assert.ok(await page.$eval("#selAll", (c) => c.checked));
    await page.uncheck("#selAll");
    await page.fill("#q", "backup");
    await page.click("#selAll");
    assert.equal(await sel(), "0 selected · 0,0 KB");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await page.fill("#q", "");
    assert.deepEqual(errors, []);
  });
});

describe("undo", () => {
  // Ticks the rows of these files and moves them.
  const remove = async (...files) => {
    for (const f of files) await page.click(`#rows .row[aria-label^=${JSON.stringify(path.basename(f) + " in " + path.dirname(env.lib.full(f)) + ",")}] input`);
    dialogs.answer(true);
    await page.click("#bDel");
    assert.equal((await dialogs.next()).type, "confirm");
    assert.match((await dialogs.next()).message, /^\d+ files? moved to the Recycle Bin/);
    await until(page, () => /left\.$/.test(document.getElementById("status").textContent));
  };
  const undos = [];

  it("takes deletions back newest first by the button and Ctrl+Z, and stays while there is more", async () => {
    page.on("request", (r) => { if (r.url().endsWith("/api/undo")) undos.push(r); });
    await remove("messy/misc/leaf - Copy.jpg");
    // The button appears beside the status line, and what is announced says how to put the files back.
    assert.ok(await undoShown());
    await until(page, () => document.getElementById("say").textContent === document.getElementById("status").textContent + " “Undo” or Ctrl+Z puts them back.");
    assert.equal(await nameOf(page, "#bUndo"), "Undo");
    await remove("messy/cat.jpg");
    assert.ok(!onDisk("messy/cat.jpg") && !onDisk("messy/misc/leaf - Copy.jpg"));

    // Ctrl+Z in the search field is the field's own.
    await page.focus("#q");
    await page.keyboard.press("Control+z");
    await settled();
    assert.equal(undos.length, 0);
    await page.fill("#q", ""); // the field may have taken back its own last change

    await page.click("h1");
    await statusBecomes(() => page.keyboard.press("Control+z"), "1 file put back.");
    assert.ok(onDisk("messy/cat.jpg") && !onDisk("messy/misc/leaf - Copy.jpg"), "the newest deletion first");
    assert.ok((await listed()).some((r) => r.file === "messy/cat.jpg"), "the results are reloaded");
    assert.ok(await undoShown(), "one deletion is left");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tbl");
    await statusBecomes(() => page.keyboard.press("Control+z"), "1 file put back.");
    assert.ok(onDisk("messy/misc/leaf - Copy.jpg"));
    assert.ok(!(await undoShown()));
    await page.keyboard.press("Control+z");
    await settled();
    assert.equal(undos.length, 2, "nothing left: Ctrl+Z asks nothing");
    assert.equal((await listed()).length, 7, "nor does it take back the search field's last change");
    assert.deepEqual(errors, []);
  });

  it("says which file could not go back, in the page's language, and tries it again once its place is free", async () => {
    await remove("messy/Downloads/beach (1).jpg");
    fs.writeFileSync(env.lib.full("messy/Downloads/beach (1).jpg"), "a newer file");
    await page.selectOption("#lang", "de");
    await statusBecomes(() => page.click("#bUndo"), "0 Dateien zurückgelegt.");
    assert.deepEqual(await dialogs.next(), { type: "alert", message: "Konnten nicht zurückgelegt werden:\nbeach (1).jpg: an seiner Stelle liegt jetzt eine andere Datei", value: "" });
    assert.equal(fs.readFileSync(env.lib.full("messy/Downloads/beach (1).jpg"), "utf8"), "a newer file");
    const beachListed = () => page.$$eval("#rows .row", (l) => l.some((e) => e.getAttribute("aria-label").startsWith("beach (1).jpg")));
    assert.ok(!(await beachListed()));
    assert.ok(await undoShown(), "the file may still come back");
    await page.selectOption("#lang", "en");
    fs.rmSync(env.lib.full("messy/Downloads/beach (1).jpg"));
    await statusBecomes(() => page.click("#bUndo"), "1 file put back.");
    assert.ok(onDisk("messy/Downloads/beach (1).jpg"));
    assert.ok(await beachListed());
    assert.ok(!(await undoShown()));
  });

  it("goes at the next scan; an older deletion then comes back as files only, and asks for a scan", async () => {
    await remove("messy/misc/leaf - Copy.jpg");
    assert.ok(await undoShown());
    await statusBecomes(() => page.click("#bGo"), "Scan finished: 3 groups, 5 extra copies found."); // beach (1).jpg came back
    assert.ok(!(await undoShown()), "gone at the next scan");

    await remove("messy/misc/sunset small.jpg");
    await statusBecomes(() => page.click("#bUndo"), "1 file put back.");
    assert.ok(await undoShown(), "the deletion before the scan is still there");
    const rowsNow = await listed();
    await statusBecomes(() => page.click("#bUndo"), "1 file put back. Scan again to see it in the results.");
    assert.ok(onDisk("messy/misc/leaf - Copy.jpg"));
    assert.deepEqual(await listed(), rowsNow, "the results are left alone");
    assert.ok(!(await undoShown()));
    assert.equal(await page.evaluate(() => document.activeElement.id), "tbl");
    assert.equal(dialogs.pending(), 0);
    assert.deepEqual(errors, []);
  });
});
