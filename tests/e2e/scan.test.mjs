// Starting, watching and cancelling scans from the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { openPage, results, rows, scanFolder, scanIdle, sharedApp, shownBox, text, until } from "./lib/app.mjs";
import { slowTree, smallTree } from "./lib/trees.mjs";

const env = sharedApp("scan", (dir) => {
  const empty = path.join(dir, "empty");
  fs.mkdirSync(empty);
  return { small: smallTree(path.join(dir, "photos")), slow: slowTree(path.join(dir, "slow")), empty };
});

const overlay = (page) => page.evaluate(() => ({
  shown: getComputedStyle(document.getElementById("ov")).display === "flex",
  head: document.getElementById("ovh").textContent,
  bar: document.getElementById("ovb").style.width,
  count: document.getElementById("ovt").textContent,
}));
// What a screen reader hears of the overlay: the phase, announced, and the bar's count, in words.
const spoken = (page) => page.evaluate(() => [document.getElementById("ovs").textContent, document.getElementById("ovp").getAttribute("aria-valuetext")]);

describe("scan control", () => {
  it("shows each phase with its bar and count, and closes only when the scan ends", async () => {
    const { app, browser } = env;
    const { page, ctx, errors, dialogs } = await openPage(browser, null);
    // The server's side is scripted here so that every phase can be held and looked at.
    let stage = -1;
    const replies = [
      { phase: "Başlıyor…", total: 0, done: 0, running: true },
      { phase: "Fotoğraflar aranıyor… 400 bulundu", total: 0, done: 0, running: true },
      { phase: "Fotoğraflar inceleniyor", total: 480, done: 120, running: true },
      { phase: "Fotoğraflar inceleniyor", total: 8, done: 1, running: true },
      { phase: "Benzer fotoğraflar karşılaştırılıyor", total: 480, done: 480, running: true },
      { phase: "Tamamlandı", total: 480, done: 480, running: true },
      { phase: "İptal edildi", total: 0, done: 0, running: false },
    ];
    const scanBodies = [];
    await page.route("**/api/scan", (r) => { scanBodies.push(r.request().postData()); r.fulfill({ json: { ok: "1" } }); });
    await page.route("**/api/status", async (r) => {
      while (stage < 0) await new Promise((res) => setTimeout(res, 20));
      await r.fulfill({ json: replies[stage] });
    });
    await page.route("**/api/results", (r) => r.fulfill({ json: { groups: null, scanned: 0 } }));
    await page.goto(app.url);

    dialogs.answer("/some/where");
    await page.click("button.lnk");
    await dialogs.next();
    await page.selectOption("#lvl", "1");
    await page.click("#bGo");
    await until(page, () => document.getElementById("ov").style.display === "flex");
    assert.deepEqual(scanBodies, ['{"roots":["/some/where"],"level":1,"minKB":20}']);
    assert.deepEqual(await overlay(page), { shown: true, head: "…", bar: "", count: "" });
    assert.deepEqual(await spoken(page), ["Getting ready", "Getting ready"]);

    const expect = [
      { head: "Starting…", bar: "4%", count: "", words: ["Starting", "Starting"] },
      { head: "Searching for photos… 400 found", bar: "4%", count: "", words: ["Searching for photos", "Searching for photos, 400 found"] },
      { head: "Analysing photos", bar: "25%", count: "120 / 480 (%25)", words: ["Analysing photos", "120 of 480 files analysed, 25 percent"] },
      { head: "Analysing photos", bar: "13%", count: "1 / 8 (%13)", words: ["Analysing photos", "1 of 8 files analysed, 13 percent"] },
      { head: "Comparing similar photos", bar: "4%", count: "480 / 480 (%100)", words: ["Comparing similar photos", "480 of 480 files analysed, 100 percent"] },
      { head: "Done", bar: "100%", count: "480 / 480 (%100)", words: ["Done", "480 of 480 files analysed, 100 percent"] },
    ];
    for (let i = 0; i < expect.length; i++) {
      stage = i;
      await until(page, (w) => document.getElementById("ovh").textContent === w.head &&
        document.getElementById("ovt").textContent === w.count && document.getElementById("ovb").style.width === w.bar, expect[i]);
      assert.deepEqual(await spoken(page), expect[i].words, expect[i].head);
      if (i === 2) {
        await page.keyboard.press("Escape");
        await page.mouse.click(5, 5);
        assert.ok((await overlay(page)).shown, "Escape and the backdrop leave the overlay open");
      }
    }
    stage = 6;
    await until(page, () => document.getElementById("ov").style.display === "none");
    assert.equal(await text(page, "#ovh"), "Cancelled");
    await until(page, () => document.getElementById("status").textContent === "Scan cancelled.");

    // The next scan's overlay starts from nothing, not from the last one's end.
    stage = -1;
    await page.click("#bGo");
    await until(page, () => document.getElementById("ov").style.display === "flex");
    assert.deepEqual(await overlay(page), { shown: true, head: "…", bar: "", count: "" });
    stage = 6;
    await until(page, () => document.getElementById("ov").style.display === "none");
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("scans at the chosen level and shows what it found", async () => {
    const { app, browser, small, empty } = env;
    const { page, ctx, errors, dialogs } = await openPage(browser, app.url);
    const tiles = () => page.$$eval(".tile .num", (l) => l.map((e) => e.textContent));

    await scanFolder(page, dialogs, small.root, "0");
    assert.equal(await text(page, "#status"), "Scan finished: 3 groups, 4 extra copies found.");
    assert.deepEqual((await tiles()).slice(0, 3), ["11", "3", "4"]);

    await scanFolder(page, dialogs, small.root, "2");
    assert.equal(await text(page, "#status"), "Scan finished: 4 groups, 6 extra copies found.");
    const waste = small.order.reduce((a, g) => a + small.waste(small.groups[g]), 0);
    assert.deepEqual(await tiles(), ["11", "4", "6", await page.evaluate((b) => fmt(b), waste)]);
    assert.equal((await rows(page)).length, 6);
    assert.deepEqual(await page.$$eval("#flist .fi", (l) => l.map((e) => e.textContent)), ["📁 " + small.root]);

    // A folder without copies: nothing found, the table goes back to its placeholder.
    await page.click("#flist .fi");
    await page.click("#bRem");
    await scanFolder(page, dialogs, empty, "2");
    assert.equal(await text(page, "#status"), "No duplicates found 🎉");
    assert.equal(await text(page, "#rows"), "Ready. Add a folder to begin.");
    assert.deepEqual(await tiles(), ["0", "0", "0", "0,0 KB"]);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("cancels a running scan, which then publishes nothing", async () => {
    const { app, browser, slow } = env;
    const { page, ctx, errors, dialogs } = await openPage(browser, app.url);
    dialogs.answer(slow.root);
    await page.click("button.lnk");
    await dialogs.next();
    await page.click("#bGo");
    await until(page, () => document.getElementById("ovh").textContent === "Analysing photos");
    const o = await overlay(page);
    const m = /^(\d+) \/ 16 \(%(\d+)\)$/.exec(o.count);
    assert.ok(m, `count text ${o.count}`);
    await page.click("#ov button");
    await until(page, () => document.getElementById("ov").style.display === "none", undefined, 120000);
    assert.equal(await text(page, "#ovh"), "Cancelled");
    // A cancelled scan says so: it found nothing because it did not finish.
    await until(page, () => document.getElementById("status").textContent === "Scan cancelled.");
    assert.deepEqual(await results(app.url), { groups: null, scanned: 0 });
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("refuses folders that cannot be scanned, in the page's language", async () => {
    const { app, browser, small, empty } = env;
    const { page, ctx, errors, dialogs } = await openPage(browser, app.url, { locale: "de-DE" });
    const scans = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/scan")) scans.push(r); });
    const file = small.full("albums/sunset.jpg");
    const cases = [
      ["photos/2024", "Der Ordnerpfad ist nicht vollständig: photos/2024"],
      [path.join(empty, "missing"), `Ordner nicht gefunden: ${path.join(empty, "missing")}`],
      [file, `Das ist kein Ordner: ${file}`],
    ];
    for (const [root, want] of cases) {
      dialogs.answer(root);
      await page.click("button.lnk");
      await dialogs.next();
      await page.click("#bGo");
      assert.deepEqual(await dialogs.next(), { type: "alert", message: want, value: "" });
      assert.equal((await overlay(page)).shown, false);
      await page.click("#flist .fi.on");
      await page.click("#bRem");
    }
    assert.equal(scans.length, cases.length);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("refuses a second scan from another page and a deletion while a scan runs", async () => {
    const { app, browser, small, slow } = env;
    const ctx = await browser.newContext({ locale: "en-US", viewport: { width: 1440, height: 940 } });
    const first = await openPage(browser, app.url, { context: ctx });
    const second = await openPage(browser, app.url, { context: ctx });
    await scanFolder(first.page, first.dialogs, small.root, "2");
    await first.page.click("#rows .row >> nth=0 >> input");
    const before = { info: await text(first.page, "#selinfo"), rows: await rows(first.page) };
    assert.equal(before.info.startsWith("1 selected · "), true);

    // The second page starts a long scan; the first tries to start one and to delete meanwhile.
    second.dialogs.answer(slow.root);
    await second.page.click("button.lnk");
    await second.dialogs.next();
    await second.page.click("#bGo");
    await until(second.page, () => document.getElementById("ov").style.display === "flex");

    await first.page.click("#bGo");
    assert.deepEqual(await first.dialogs.next(), { type: "alert", message: "A scan is already running", value: "" });
    assert.equal((await overlay(first.page)).shown, false);

    first.dialogs.answer(true);
    await first.page.click("#bDel");
    assert.deepEqual(await first.dialogs.next(), {
      type: "confirm", message: "1 file will be moved to the Recycle Bin. Continue?", value: "",
    });
    assert.deepEqual(await first.dialogs.next(), { type: "alert", message: "Nothing can be deleted while a scan is running", value: "" });
    assert.equal(await text(first.page, "#selinfo"), before.info);
    assert.deepEqual(await rows(first.page), before.rows);
    assert.ok(fs.existsSync(small.full(small.groups.A.cands[0])));

    await second.page.click("#ov button");
    await until(second.page, () => document.getElementById("ov").style.display === "none", undefined, 120000);
    await scanIdle(app.url);
    assert.ok(!(await shownBox(first.page, "ov")));
    assert.deepEqual(first.errors, []);
    assert.deepEqual(second.errors, []);
    await ctx.close();
  });
});
