// The results view with 300 candidates: batches, the rows and thumbnails near the view, filters,
// search, keyboard, swap, the lightbox, the header checkbox and a deletion with more than ten
// failed moves.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { allRows, eventually, frame as nextFrame, rows, scannedPage, text, until } from "./lib/app.mjs";
import { bigTree } from "./lib/trees.mjs";

let app;
let tree;
let page;
let errors;
let dialogs;
let session;
before(async () => {
  session = await scannedPage("results", bigTree);
  ({ app, tree, page, errors, dialogs } = session);
});
after(async () => {
  await session?.close();
});

// The rows rendered in batches so far; only those near the view are in the document.
const rendered = () => page.evaluate(() => shown);
const inDocument = () => page.$$eval("#rows .row", (l) => l.length);
const frame = () => nextFrame(page);
const scrollToRow = async (i) => {
  await page.$eval("#rows", (e, top) => { e.scrollTop = top; }, i * 46);
  await frame();
};
const rowAt = async (i) => (await rows(page)).find((r) => r.i === i);
// Clicks row i, or its checkbox, after scrolling the list to it.
const clickRow = async (i, part = "span >> nth=0") => {
  await scrollToRow(i);
  await page.click(`#rows .row[data-i="${i}"] >> ${part}`);
};

// Scrolls the table to its end until no further batch appears; returns the number of rows.
async function renderAll() {
  for (;;) {
    const n = await rendered();
    await page.$eval("#rows", (e) => { e.scrollTop = e.scrollHeight; });
    await frame();
    if ((await rendered()) === n) return n;
  }
}

async function search(q) {
  await page.fill("#q", q);
  await frame();
}

async function show(filter, q = "") {
  await page.selectOption("#flt", filter);
  await search(q);
}

const curIndex = () => page.$$eval("#rows .row.cur", (l) => l.map((e) => Number(e.dataset.i)));
const caption = (side) => page.$eval(`#c${side}`, (c) => ({
  name: c.querySelector(".n").textContent,
  dir: c.children[2]?.textContent ?? "",
  chips: [...c.querySelectorAll(".chip")].map((x) => x.textContent),
}));
const clearSelection = async () => {
  await page.click("#bSmart");
  await page.click("#menu .dd >> text=Clear selection");
};
const blurSearch = () => page.click("h1");

describe("results of 300 candidates", () => {
  it("asks for thumbnails only near the view and gives up those of rows that leave it", async () => {
    // The pictures of the first rows, asked for as the results came, are in first.
    await until(page, () => [...document.querySelectorAll("#rows img")].every((i) => i.hasAttribute("src") && i.complete));
    const asked = [];
    const dropped = new Set();
    let hold = true;
    await page.route("**/thumb?*", async (route) => {
      asked.push(Number(new URL(route.request().url()).searchParams.get("id")));
      while (hold) await new Promise((r) => setTimeout(r, 20));
      await route.continue().catch(() => {}); // a request the page gave up is gone
    });
    const onFail = (r) => { if (r.url().includes("/thumb?")) dropped.add(Number(new URL(r.url()).searchParams.get("id"))); };
    page.on("requestfailed", onFail);
    try {
      const near = () => page.evaluate(() => ({
        ids: [...live.values()].map((e) => Number(e.dataset.id)),
        view: [...live.keys()].filter((i) => i * 46 >= $("rows").scrollTop - 1 && (i + 1) * 46 <= $("rows").scrollTop + $("rows").clientHeight + 1)
          .map((i) => R[i].m.id),
      }));
      // Rows far from the top, whose pictures were never asked for. The browser sends a few
      // requests at a time; the others wait in it until one of these is answered or given up.
      await scrollToRow(60);
      await eventually(async () => asked.length > 0, "the thumbnails near the view", 20000);
      await new Promise((r) => setTimeout(r, 300));
      const before = await near();
      assert.ok(asked.every((id) => before.ids.includes(id)), `${asked} are all near the view (${before.ids})`);
      assert.ok(before.view.length >= 2 && before.view.includes(asked[0]), "a row in view goes first");

      // Scrolled away before any picture came: every request sent is given up, and those that
      // waited in the browser are never sent.
      const sent = asked.length;
      await scrollToRow(100);
      await eventually(async () => asked.slice(0, sent).every((id) => dropped.has(id)), "the requests of rows that left to be given up", 20000);
      hold = false;
      await new Promise((r) => setTimeout(r, 500));
      const after = await near();
      assert.deepEqual(asked.slice(sent).filter((id) => !after.ids.includes(id)), []);
    } finally {
      hold = false;
      page.off("requestfailed", onFail);
      await page.unroute("**/thumb?*");
    }
    await scrollToRow(0);
  });

  it("renders rows in batches of 120 as the table scrolls, with only those near the view in the document", async () => {
    await scrollToRow(0);
    assert.equal(await text(page, "#status"), "Scan finished: 108 groups, 300 extra copies found.");
    assert.equal(await rendered(), 120);
    const first = await rows(page);
    assert.deepEqual(first.map((r) => r.i), [...Array(first.length).keys()]);
    assert.ok(first.length >= 3 && first.length < 30, `${first.length} rows in the document`);
    assert.equal(first[0].group, "#1");

    await page.$eval("#rows", (e) => { e.scrollTop = e.scrollHeight; });
    await until(page, () => shown === 240);
    await page.$eval("#rows", (e) => { e.scrollTop = e.scrollHeight; });
    await until(page, () => shown === 300);
    assert.ok(await inDocument() < 30);
    // A screen reader reads the rows in the order the document holds them.
    const atEnd = (await rows(page)).map((r) => r.i);
    assert.deepEqual(atEnd, [...atEnd].sort((x, y) => x - y));

    const all = await allRows(page);
    assert.deepEqual(all.map((r) => r.i), [...Array(300).keys()]);
    assert.equal(new Set(all.map((r) => r.group)).size, 108);
    for (const r of all) {
      assert.equal(r.badge, "%100 · Same");
      assert.ok(r.mint);
      assert.match(r.res, /^(360 × 288|180 × 144)$/);
    }
    // The similar pairs waste least, so they come last; their small copy is the candidate.
    assert.deepEqual(all.slice(288).map((r) => r.name).sort(), [...Array(12).keys()].map((k) => `s${String(k + 1).padStart(2, "0")} small.png`));
    await page.$eval("#rows", (e) => { e.scrollTop = 0; });
    await until(page, () => { const i = document.querySelector("#rows .row img"); return i.complete && i.naturalWidth === 360; });
  });

  it("filters by kind and selection and searches the candidate's path", async () => {
    await show("same");
    assert.equal(await renderAll(), 288);
    await show("sim");
    assert.equal(await renderAll(), 12);

    const cases = [
      ["/C/PIC00", 9, (r) => r.dir.endsWith("/c")],
      ["pic007", 3, (r) => r.name === "pic007.jpg"],
      ["/d/", 96, (r) => r.dir.endsWith("/d")],
      ["photos/a/pic001", 0], // only the kept copy's path holds it
    ];
    for (const [q, n, each] of cases) {
      await show("all", q);
      const count = await renderAll();
      assert.equal(count, n, `search ${q}`);
      for (const r of await allRows(page)) assert.ok(each(r), `search ${q}: ${r.dir}/${r.name}`);
    }
    assert.equal(await text(page, "#rows"), "—");

    await show("all", "pic007");
    await clickRow(0, "input");
    await clickRow(1, "input");
    await show("sel", "pic007");
    assert.deepEqual((await rows(page)).map((r) => r.dir.slice(-2)), ["/b", "/c"]);
    await show("unsel", "pic007");
    assert.deepEqual((await rows(page)).map((r) => r.dir.slice(-2)), ["/d"]);
    await show("sel");
    assert.equal(await renderAll(), 2);
    await clearSelection();
    await show("all");
    assert.equal(await rendered(), 120);

    // Keys typed into the search field stay there.
    await page.focus("#q");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await curIndex(), []);
  });

  it("keeps the current row through a rebuild while its member is listed", async () => {
    await search("pic00");
    const target = (await allRows(page)).find((r) => r.name === "pic005.jpg" && r.dir.endsWith("/c"));
    await scrollToRow(target.i);
    await page.click(`#rows .row[data-i="${target.i}"] span >> nth=0`);
    assert.deepEqual(await curIndex(), [target.i]);
    await search("pic005");
    const now = await rows(page);
    assert.deepEqual(now.filter((r) => r.cur).map((r) => r.dir.slice(-2)), ["/c"]);
    assert.equal((await caption("r")).name, "pic005.jpg");
    assert.ok((await caption("r")).dir.endsWith("/c"));
    assert.ok((await caption("l")).dir.endsWith("/a"));
    assert.ok(!(await page.$eval("#bSwap", (b) => b.disabled)));

    await search("pic006");
    assert.deepEqual(await curIndex(), []);
    assert.deepEqual(await page.$$eval(".pv", (l) => l.map((v) => v.className)), ["pv empty", "pv empty"]);
    assert.equal((await caption("l")).name, "Make room for the best shot.");
    assert.ok(await page.$eval("#bSwap", (b) => b.disabled));
  });

  it("moves through every batch with the arrow keys and ticks with Space", async () => {
    await search("");
    await blurSearch();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await curIndex(), [0]);
    await search("zzz"); // hides every row: no current row any more
    await search("");
    await blurSearch();
    await page.keyboard.press("ArrowUp");
    assert.equal(await rendered(), 300);
    assert.deepEqual(await curIndex(), [299]);
    const visible = await page.evaluate(() => {
      const t = document.getElementById("rows").getBoundingClientRect();
      const r = document.querySelector("#rows .row.cur").getBoundingClientRect();
      return r.top >= t.top && r.bottom <= t.bottom;
    });
    assert.ok(visible, "the current row is scrolled into view");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await curIndex(), [299]);
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await curIndex(), [298]);
    await page.click(".tb button >> nth=1"); // →
    assert.deepEqual(await curIndex(), [299]);

    await blurSearch();
    await page.keyboard.press(" ");
    assert.ok((await rowAt(299)).checked);
    assert.match(await text(page, "#selinfo"), /^1 selected · /);
    await page.keyboard.press(" ");
    assert.ok(!(await rowAt(299)).checked);
    assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
  });

  it("swaps the kept copy without touching the tiles", async () => {
    await search("");
    const tiles = await page.$$eval(".tile .num", (l) => l.map((e) => e.textContent));
    await clickRow(0);
    const r0 = await rowAt(0);
    assert.ok((await caption("l")).dir.endsWith("/a"));
    await page.click("#bSwap");

    assert.deepEqual(await page.$$eval(".tile .num", (l) => l.map((e) => e.textContent)), tiles);
    assert.ok((await caption("l")).dir.endsWith("/b"));
    const group = (await rows(page)).filter((r) => r.group === r0.group);
    assert.deepEqual(group.map((r) => [r.dir.slice(-2), r.checked, r.cur]), [["/a", true, true], ["/c", false, false], ["/d", false, false]]);
    assert.match(await text(page, "#selinfo"), /^1 selected · /);

    // Under "unsel" the former kept copy disappears at once, and may leave nothing to show.
    await clearSelection();
    await search("pic010");
    await clickRow(1, "input");
    await clickRow(2, "input");
    await show("unsel", "pic010");
    await clickRow(0);
    await page.click("#bSwap");
    assert.equal(await text(page, "#rows"), "—");
    assert.ok(await page.$eval("#bSwap", (b) => b.disabled));
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await clearSelection();
    await show("all");
  });

  it("shows full pictures in the lightbox and the file's folder", async () => {
    await clickRow(0);
    const r0 = await rowAt(0);
    await page.dblclick("#vr");
    await until(page, () => document.getElementById("lb").style.display === "flex");
    const id = await page.$eval("#vr img", (i) => new URL(i.src).searchParams.get("id"));
    assert.equal(await page.$eval("#lbi", (i) => new URL(i.src).pathname + new URL(i.src).search), `/img?id=${id}`);
    await until(page, () => { const i = document.getElementById("lbi"); return i.complete && i.naturalWidth === 360; });
    await page.click("#lb");
    await until(page, () => document.getElementById("lb").style.display === "none");
    await page.dblclick("#vl");
    await until(page, () => document.getElementById("lb").style.display === "flex");
    await page.keyboard.press("Escape");
    await until(page, () => document.getElementById("lb").style.display === "none");

    await page.click("#bOpen");
    await eventually(async () => app.calls().includes(`xdg-open ${r0.dir}\n`), "the folder to be shown", 20000);
  });

  it("selects every row that a search lets through, rendered or not", async () => {
    await search(".jpg");
    assert.equal(await rendered(), 120);
    await page.check("#selAll");
    assert.match(await text(page, "#selinfo"), /^288 selected · /);
    assert.ok((await rows(page)).every((r) => r.checked));
    await search("");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await show("sel");
    assert.equal(await renderAll(), 288);
    await show("all", "zzz");
    assert.equal(await text(page, "#rows"), "—");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await page.click("#selAll");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    assert.match(await text(page, "#selinfo"), /^288 selected · /);
    await clearSelection();
    await search("");
  });

  it("deletes, lists at most ten failed moves, drops the files found gone and reloads the table", async () => {
    await search("/d/");
    await page.check("#selAll");
    const gone = [];
    for (let n = 1; n <= 12; n++) {
      const name = `pic${String(n).padStart(3, "0")}.jpg`;
      fs.rmSync(tree.full(`d/${name}`));
      gone.push(name);
    }
    let freed = 0;
    for (let n = 13; n <= 96; n++) freed += tree.size(`a/pic${String(n).padStart(3, "0")}.jpg`);

    dialogs.answer(true);
    await page.click("#bDel");
    assert.equal((await dialogs.next()).message, "96 files will be moved to the Recycle Bin. Continue?");
    const report = (await dialogs.next()).message.split("\n");
    assert.equal(report[0], `84 files moved to the Recycle Bin (${await page.evaluate((b) => fmt(b), freed)}).`);
    assert.deepEqual(report.slice(1, 3), ["", "Could not move:"]);
    const fails = report.slice(3);
    assert.equal(fails.length, 10);
    assert.equal(new Set(fails).size, 10);
    for (const f of fails) assert.ok(gone.map((n) => `${n}: no longer on disk`).includes(f), f);

    // Files that were already gone are no longer listed.
    await until(page, () => document.getElementById("rows").textContent === "—");
    assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
    assert.ok(await page.$eval("#bDel", (b) => b.disabled));
    await search("");
    assert.equal(await renderAll(), 204);
    assert.equal(fs.readdirSync(path.join(app.trash, "files")).length, 84);
    assert.ok(!fs.existsSync(tree.full("d/pic013.jpg")));
    // The status line tells what the tiles show.
    assert.equal(await text(page, "#status"), "Scan finished: 108 groups, 204 extra copies found.");
    assert.equal(await text(page, "#k3"), "204");
    assert.deepEqual(errors, []);
  });

  it("says why a move failed in the page's language, and keeps the file listed", async () => {
    await page.selectOption("#lang", "de");
    await search("/b/pic020.jpg");
    await clickRow(0, "input");
    // After the scan the copy became another picture: it is not what the user was shown.
    fs.writeFileSync(tree.full("b/pic020.jpg"), fs.readFileSync(tree.full("a/pic021.jpg")));
    dialogs.answer(true);
    await page.click("#bDel");
    assert.equal((await dialogs.next()).message, "1 Datei wird in den Papierkorb verschoben. Fortfahren?");
    assert.equal((await dialogs.next()).message,
      "0 Dateien in den Papierkorb verschoben (0,0 KB).\n\nKonnten nicht verschoben werden:\npic020.jpg: seit dem Scan geändert");
    await until(page, () => shown === 1);
    assert.equal((await rowAt(0)).name, "pic020.jpg");
    assert.ok(fs.existsSync(tree.full("b/pic020.jpg")));
    await page.selectOption("#lang", "en");
    assert.deepEqual(errors, []);
  });
});
