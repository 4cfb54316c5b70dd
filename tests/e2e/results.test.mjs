// The results view with 300 candidates: a list as tall as all its rows, the rows and thumbnails
// near the view, filters, search, keyboard, swap, the lightbox, the header checkbox and a deletion
// with more than ten failed moves.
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

// The rows the list says it has (the header row is its first); only those near the view are in the document.
const listed = () => page.$eval("#tbl", (g) => (g.querySelector("#rows .emp") ? 0 : Number(g.getAttribute("aria-rowcount")) - 1));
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

// Whether row i is in the document and wholly in view.
const inView = (i) => page.evaluate((i) => {
  const el = document.querySelector(`#rows .row[data-i="${i}"]`);
  if (!el) return false;
  const t = document.getElementById("rows").getBoundingClientRect(), r = el.getBoundingClientRect();
  return r.top >= t.top - 0.5 && r.bottom <= t.bottom + 0.5;
}, i);
// The scroll bar: the list's scroll height and the share of it in view (the thumb's share of the track).
const scrollBar = () => page.$eval("#rows", (e) => ({ height: e.scrollHeight, thumb: e.clientHeight / e.scrollHeight }));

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
    await until(page, () => [...document.querySelectorAll("#rows .tn")].every((t) => t.querySelector("img")?.complete));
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

  it("is as tall as all its rows from the start, with only those near the view in the document", async () => {
    await scrollToRow(0);
    assert.equal(await text(page, "#status"), "Scan finished: 108 groups, 300 extra copies found.");
    assert.equal(await listed(), 300);
    const top = await scrollBar();
    assert.equal(top.height, 300 * 46);
    const first = await rows(page);
    assert.deepEqual(first.map((r) => r.i), [...Array(first.length).keys()]);
    assert.ok(first.length >= 3 && first.length < 30, `${first.length} rows in the document`);
    assert.equal(first[0].group, "#1");

    // At the end the scroll bar is the same: nothing grows under the pointer.
    await page.$eval("#rows", (e) => { e.scrollTop = e.scrollHeight; });
    await frame();
    assert.deepEqual(await scrollBar(), top);
    assert.ok(await inView(299));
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
    await until(page, () => { const i = document.querySelector("#rows .row .tn img"); return i && i.complete && i.naturalWidth === 360; });
  });

  it("draws a plain dark box for a thumbnail not yet come, while scrolling and after", async () => {
    // A box is dark when no pixel of its middle band (clear of its rounded corners) is lit.
    const dark = async (i) => {
      const png = await page.locator(`#rows .row[data-i="${i}"] .tn`).screenshot();
      const lit = await page.evaluate(async (b64) => {
        const bmp = await createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
        const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
        c.drawImage(bmp, 0, 0);
        const d = c.getImageData(0, 6, bmp.width, bmp.height - 12).data;
        let max = 0;
        for (let k = 0; k < d.length; k += 4) max = Math.max(max, d[k], d[k + 1], d[k + 2]);
        return max;
      }, png.toString("base64"));
      return lit <= 8;
    };
    let hold = true;
    await page.route("**/thumb?*", async (route) => {
      while (hold) await new Promise((r) => setTimeout(r, 20));
      await route.continue().catch(() => {});
    });
    try {
      // Scrolling that never comes to rest: no thumbnail is asked for.
      await scrollToRow(200);
      await page.evaluate(() => {
        window.__nudge = setInterval(() => { const e = $("rows"); e.scrollTop += e.scrollTop % 2 ? -1 : 1; }, 20);
      });
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await page.$$eval('#rows .row[data-i="202"] .tn img', (l) => l.length), 0);
      assert.ok(await dark(202), "while scrolling");
      await page.evaluate(() => clearInterval(window.__nudge));
      // At rest: asked for, and not yet come.
      await until(page, () => document.querySelector('#rows .row[data-i="202"] .tn img')?.hasAttribute("src"));
      assert.ok(await dark(202), "asked for");
    } finally {
      await page.evaluate(() => clearInterval(window.__nudge));
      hold = false;
      await page.unroute("**/thumb?*");
    }
    await until(page, () => { const i = document.querySelector('#rows .row[data-i="202"] .tn img'); return i.complete && i.naturalWidth > 0; });
    await scrollToRow(0);
  });

  it("keeps a list taller than a browser lays out to the largest height it draws, every row still reachable", async () => {
    const was = await page.evaluate(() => maxListHeight);
    await page.evaluate(() => { maxListHeight = 46 * 150; refresh(); });
    try {
      assert.equal((await scrollBar()).height, 46 * 150);
      // Halfway down the scroll bar is halfway down the list, its rows in order, one under the other.
      const at = await page.$eval("#rows", (e) => {
        e.scrollTop = (e.scrollHeight - e.clientHeight) / 2;
        return (300 * 46 - e.clientHeight) * (e.scrollTop / (e.scrollHeight - e.clientHeight));
      });
      await frame();
      const placed = await page.$$eval("#rows .row", (l) => {
        const t = document.getElementById("rows").getBoundingClientRect().top;
        return l.map((e) => [Number(e.dataset.i), e.getBoundingClientRect().top - t]);
      });
      const firstInView = Math.floor(at / 46);
      assert.ok(placed.some(([i]) => i === firstInView), `row ${firstInView} at the top of the view`);
      for (const [i, y] of placed) assert.ok(Math.abs(y - (i * 46 - at)) <= 1, `row ${i} at ${y}, not ${i * 46 - at}`);
      // The end of the scroll bar is the end of the list.
      await page.$eval("#rows", (e) => { e.scrollTop = e.scrollHeight; });
      await frame();
      assert.ok(await inView(299));
      // And the keys reach either end.
      await page.focus("#tbl");
      await page.keyboard.press("Home");
      assert.deepEqual(await curIndex(), [0]);
      assert.ok(await inView(0));
      for (const [key, i] of [["End", 299], ["ArrowUp", 298], ["PageUp", null], ["Home", 0], ["ArrowDown", 1]]) {
        await page.keyboard.press(key);
        const [now] = await curIndex();
        if (i !== null) assert.equal(now, i, key);
        assert.ok(await inView(now), `${key}: row ${now} in view`);
      }
    } finally {
      await page.evaluate((h) => { maxListHeight = h; refresh(); }, was);
    }
  });

  it("filters by kind and selection and searches the candidate's path", async () => {
    await show("same");
    assert.equal(await listed(), 288);
    await show("sim");
    assert.equal(await listed(), 12);

    const cases = [
      ["/C/PIC00", 9, (r) => r.dir.endsWith("/c")],
      ["pic007", 3, (r) => r.name === "pic007.jpg"],
      ["/d/", 96, (r) => r.dir.endsWith("/d")],
      ["photos/a/pic001", 0], // only the kept copy's path holds it
    ];
    for (const [q, n, each] of cases) {
      await show("all", q);
      assert.equal(await listed(), n, `search ${q}`);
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
    assert.equal(await listed(), 2);
    await clearSelection();
    await show("all");
    assert.equal(await listed(), 300);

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

  it("moves with the arrows, Home, End and the page keys to a row always in view, and ticks with Space", async () => {
    await search("");
    await blurSearch();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await curIndex(), [0]);
    await search("zzz"); // hides every row: no current row any more
    await search("");
    await blurSearch();
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await curIndex(), [299]);
    assert.ok(await inView(299), "the current row is scrolled into view");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await curIndex(), [299]);
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await curIndex(), [298]);
    await page.click(".tb button >> nth=1"); // →
    assert.deepEqual(await curIndex(), [299]);

    // In the list, Home and End reach either end of it, and the page keys move by the rows in view.
    await page.focus("#tbl");
    await page.keyboard.press("Home");
    assert.deepEqual(await curIndex(), [0]);
    const page1 = await page.evaluate(() => {
      const t = document.getElementById("rows").getBoundingClientRect();
      return [...document.querySelectorAll("#rows .row")].filter((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= t.top && r.bottom <= t.bottom;
      }).length;
    });
    assert.ok(page1 >= 2, `${page1} rows in view`);
    const steps = [["PageDown", page1], ["PageDown", 2 * page1], ["PageUp", page1], ["Control+End", 299], ["PageDown", 299],
      ["PageUp", 299 - page1], ["Control+Home", 0], ["PageUp", 0], ["End", 299]];
    for (const [key, i] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await curIndex(), [i], key);
      assert.ok(await inView(i), `${key}: row ${i} in view`);
    }
    // Elsewhere they are the focused control's.
    await page.focus("#q");
    await page.keyboard.press("Home");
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

  it("selects every row that a search lets through, in the document or not", async () => {
    await search(".jpg");
    assert.ok(await inDocument() < 30);
    await page.check("#selAll");
    assert.match(await text(page, "#selinfo"), /^288 selected · /);
    assert.ok((await rows(page)).every((r) => r.checked));
    await search("");
    assert.ok(!(await page.$eval("#selAll", (c) => c.checked)));
    await show("sel");
    assert.equal(await listed(), 288);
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
    // Nothing is left to list: the focus waits on the status line, not on the page's body.
    assert.equal(await page.evaluate(() => document.activeElement.id), "status");
    await search("");
    assert.equal(await listed(), 204);
    assert.equal(fs.readdirSync(path.join(app.trash, "files")).length, 84);
    assert.ok(!fs.existsSync(tree.full("d/pic013.jpg")));
    // The status line tells what is left, as the tiles show it.
    assert.equal(await text(page, "#status"), "108 groups, 204 extra copies left.");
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
    // The list is reloaded (the same one row), and the file that stayed is the current row, in the focused list.
    await until(page, () => document.activeElement.id === "tbl");
    assert.equal((await rowAt(0)).name, "pic020.jpg");
    assert.deepEqual(await curIndex(), [0]);
    assert.ok(fs.existsSync(tree.full("b/pic020.jpg")));
    await page.selectOption("#lang", "en");
    assert.deepEqual(errors, []);
  });
});
