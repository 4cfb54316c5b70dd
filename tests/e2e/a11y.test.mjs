// Accessibility: axe-core finds nothing on any screen, the whole flow works from the keyboard
// alone (with the focus order, the dialogs' focus and its return), and Space belongs to the
// focused control.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, it } from "node:test";
import { eventually, heard, nameOf, openPage, rows, scanFolder, sharedApp, text, until } from "./lib/app.mjs";
import { HOSTILE, slowTree, smallTree } from "./lib/trees.mjs";

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// `small` loses files to the keyboard test's deletion; `fresh` is the same tree, left whole.
const env = sharedApp("a11y", (dir) => ({
  small: smallTree(path.join(dir, "photos")), fresh: smallTree(path.join(dir, "fresh")), slow: slowTree(path.join(dir, "slow")),
}));

// Every axe rule, every impact.
async function noViolations(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: AXE });
  // Colours are judged as they end, not in the middle of a button's transition (one cut short
  // by a change of the page has nothing more to wait for).
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`));
  assert.deepEqual(found, [], screen);
}

// What has the focus, named as a person would point at it.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  return a.id || (a.dataset.t && `[${a.dataset.t}]`) || (a.dataset.ta && `<${a.dataset.ta}>`) || a.getAttribute("role") || a.className || a.tagName;
});

// Presses Tab (or Shift+Tab) until `want` has the focus.
async function tabTo(page, want, back = false) {
  for (let i = 0; i < 60; i++) {
    if ((await focused(page)) === want) return;
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  assert.fail(`Tab never reached ${want}; it is on ${await focused(page)}`);
}

// The focus ring of what has the focus: 2 px of the accent colour, far above 3:1 on the page's
// dark backgrounds.
const RING = "solid 2px rgb(94, 234, 212)";
const ring = (page) => page.evaluate(async () => {
  await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))); // buttons ease into it
  const s = getComputedStyle(document.activeElement);
  return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
});

const shown = (page, id) => page.$eval("#" + id, (e) => getComputedStyle(e).display !== "none");
const entries = (page) => page.$$eval("#flist .fi", (l) => l.map((e) => e.textContent.slice(3)));

describe("axe-core", () => {
  it("finds nothing on any screen, dialog or menu, in Turkish and in English", async () => {
    const { app, browser, small, fresh, slow } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url, { locale: "tr-TR" });
    await noViolations(page, "start, Turkish");
    await page.selectOption("#lang", "en");
    await noViolations(page, "start");
    for (const [open, id] of [["[data-t=guide]", "gd"], ["[data-t=about]", "ab"]]) {
      await page.click(`.topr button${open}`);
      await noViolations(page, `dialog ${id}`);
      await page.keyboard.press("Escape");
    }

    // The progress overlay, on a scan that takes a while.
    dialogs.answer(slow.root);
    await page.click("button.lnk");
    await dialogs.next();
    await page.click("#bGo");
    await until(page, () => document.getElementById("ovh").textContent === "Analysing photos");
    await noViolations(page, "progress");
    await page.click("#ov button");
    await until(page, () => document.getElementById("ov").style.display === "none", undefined, 120000);
    await noViolations(page, "after a cancelled scan");

    await page.click("#flist .fi");
    await page.click("#bRem");
    await scanFolder(page, dialogs, small.root);
    await noViolations(page, "results");
    await page.click("#rows .row >> nth=0 >> span >> nth=0");
    await page.click("#rows .row >> nth=0 >> input");
    await noViolations(page, "results with a current row and a selection");
    await page.click("#bSmart");
    await noViolations(page, "smart menu");
    await page.click("h1");
    await page.dblclick("#vr");
    await noViolations(page, "lightbox");
    await page.keyboard.press("Escape");
    await page.fill("#q", "no such photo");
    await noViolations(page, "an empty list");
    await page.fill("#q", "");

    // A folder kept beside a copy of it: its files are listed with a lock.
    await page.click("#flist .fi");
    await page.click("#bKeep");
    await noViolations(page, "a folder marked to keep");
    dialogs.answer(fresh.root);
    await page.click("button.lnk");
    await dialogs.next();
    await page.click("#bGo");
    await until(page, () => document.querySelector("#rows .lk") !== null && document.getElementById("ov").style.display === "none");
    await page.click("#rows .row:has(.lk) >> span >> nth=0");
    await noViolations(page, "results with files in a kept folder");
    // Only files in the kept folder listed (its name searched for), more of them than the list shows.
    await page.setViewportSize({ width: 1280, height: 560 });
    await page.fill("#q", path.basename(small.root) + "/");
    assert.ok(await page.$eval("#rows", (e) => e.scrollHeight > e.clientHeight && [...e.querySelectorAll(".row")].every((r) => r.querySelector(".lk"))),
      "a list of locked rows that scrolls");
    await noViolations(page, "a list of files in a kept folder only");
    await page.fill("#q", "");
    await page.setViewportSize({ width: 1440, height: 940 });
    // The Undo button after a deletion, then the file put back.
    await page.click("#rows .row input >> nth=0");
    dialogs.answer(true);
    await page.click("#bDel");
    await dialogs.next();
    await dialogs.next();
    await until(page, () => !document.getElementById("bUndo").hidden);
    await noViolations(page, "the Undo button");
    await page.click("#bUndo");
    await until(page, () => document.getElementById("status").textContent === "1 file put back.");
    // At 200 % and 400 % zoom.
    for (const [width, height] of [[683, 384], [320, 180]]) {
      await page.setViewportSize({ width, height });
      await noViolations(page, `results at ${width} × ${height}`);
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe("keyboard alone", () => {
  it("adds and removes folders, scans and cancels, reviews, selects, deletes and opens the dialogs", async () => {
    const { app, browser, small, slow } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    const kb = page.keyboard;

    // A scan cancelled from the overlay, whose Cancel button has the focus.
    app.setPick(slow.root);
    await tabTo(page, "bAdd");
    await kb.press("Enter");
    await until(page, () => document.querySelectorAll("#flist .fi").length === 1);
    await tabTo(page, "bGo");
    await kb.press("Enter");
    await until(page, () => document.getElementById("ovh").textContent === "Analysing photos");
    assert.equal(await focused(page), "[cancel]");
    assert.equal(await nameOf(page, "#ov"), "Scan progress", "the overlay's name, whatever its heading shows");
    await kb.press("Tab");
    await kb.press("Shift+Tab");
    assert.equal(await focused(page), "[cancel]", "the focus stays in the overlay");
    await kb.press("Enter");
    await until(page, () => document.getElementById("status").textContent === "Scan cancelled.", undefined, 120000);
    assert.equal(await focused(page), "bGo", "the focus is back where it was");

    // The folder list: a pasted path, the arrow keys to choose an entry, the remove button.
    await tabTo(page, "[paste]");
    dialogs.answer(small.root);
    await kb.press("Enter");
    await dialogs.next();
    assert.deepEqual(await entries(page), [slow.root, small.root]);
    await tabTo(page, "option", true);
    await kb.press("ArrowUp");
    assert.equal(await page.$eval("#flist .fi.on", (e) => e.textContent.slice(3)), slow.root);
    // The keep toggle marks the selected entry and unmarks it again.
    await tabTo(page, "bKeep");
    await kb.press("Enter");
    assert.equal(await page.$eval("#flist .fi.on", (e) => e.textContent.slice(3)), `${slow.root} 🔒 kept`);
    await kb.press(" ");
    assert.equal(await page.$eval("#bKeep", (b) => b.getAttribute("aria-pressed")), "false");
    await tabTo(page, "bRem", true);
    await kb.press("Enter");
    assert.deepEqual(await entries(page), [small.root]);

    // The level, from the keyboard, then the scan.
    await tabTo(page, "lvl");
    await kb.press("ArrowDown");
    assert.equal(await page.$eval("#lvl", (e) => e.value), "3");
    await kb.press("ArrowUp");
    assert.equal(await page.$eval("#lvl", (e) => e.value), "2");
    await tabTo(page, "bGo");
    await kb.press("Enter");
    await until(page, () => document.getElementById("status").textContent.startsWith("Scan finished"), undefined, 120000);
    // The focus goes on from the results, which a screen reader is told of; Space there starts no scan.
    await until(page, () => document.activeElement.id === "tbl");

    // Every enabled control in reading order, one stop each, from the list on (the browser's own
    // stop at the end of the page left out).
    const order = [];
    for (let i = 0; i < 28; i++) {
      await kb.press("Tab");
      order.push(await focused(page));
      if (order.at(-1) !== "body") assert.equal(await ring(page), RING, `the focus ring of ${order.at(-1)}`);
    }
    const cycle = ["selAll", "bSmart", "option", "bAdd", "bAll", "bRem", "bKeep", "[paste]", "lvl", "oFormats", "oUpright", "oTurns",
      "bGo", "[guide]", "[about]", "lang", "bCmp", "<prev>", "<next>", "bOpen", "bCsv", "q", "flt", "tbl", "selAll"];
    assert.deepEqual(order.filter((f) => f !== "body").slice(0, cycle.length), cycle);

    // Rows: the list's arrows and Space; a picture enlarged and closed again.
    await tabTo(page, "tbl");
    await kb.press("ArrowDown");
    await kb.press("ArrowDown");
    await kb.press(" ");
    assert.match(await text(page, "#selinfo"), /^1 selected · /);
    const second = (await rows(page))[1];
    assert.ok(second.cur && second.checked);
    for (const side of ["vr", "vl"]) {
      await tabTo(page, side, true);
      assert.equal(await ring(page), RING, `the focus ring of ${side}`);
      await kb.press("Enter");
      assert.ok(await shown(page, "lb"));
      await kb.press("Tab");
      assert.equal(await focused(page), "lbx", "the focus stays on the lightbox's close button");
      assert.equal(await nameOf(page, "#lbx"), "Close");
      assert.equal(await ring(page), RING);
      assert.ok(await page.$eval("#lbx", (b) => {
        const r = b.getBoundingClientRect();
        return r.left >= 4 && r.top >= 4 && r.right <= innerWidth - 4 && r.bottom <= innerHeight - 4;
      }), "its ring lies inside the window");
      await kb.press(side === "vr" ? "Escape" : "Enter");
      assert.ok(!(await shown(page, "lb")));
      assert.equal(await focused(page), side);
    }

    await tabTo(page, "bOpen");
    await kb.press("Enter");
    await eventually(async () => app.calls().includes(`xdg-open ${second.dir}\n`), "the folder to be shown", 20000);
    await tabTo(page, "bSwap", true);
    await kb.press("Enter");
    assert.equal(await page.$eval("#cl .n", (e) => e.textContent), second.name);
    await tabTo(page, "bCsv");
    const [download] = await Promise.all([page.waitForEvent("download"), kb.press("Enter")]);
    assert.equal(download.suggestedFilename(), "Fendrilo-rapor.csv");

    // Smart selection: the menu takes the focus and gives it back.
    await tabTo(page, "bSmart");
    await kb.press("Enter");
    assert.equal(await focused(page), "[m1]");
    await kb.press("End");
    assert.equal(await focused(page), "[m5]");
    await kb.press("Enter");
    assert.equal(await text(page, "#selinfo"), "0 selected · 0,0 KB");
    assert.equal(await focused(page), "bSmart");
    await kb.press("ArrowDown");
    await kb.press("ArrowDown");
    assert.equal(await focused(page), "[m2]");
    await kb.press("Escape");
    assert.equal(await focused(page), "bSmart");
    assert.ok(!(await page.$eval("#menu", (m) => m.classList.contains("open"))));
    await kb.press("Enter");
    await kb.press("ArrowDown");
    await kb.press(" ");
    assert.match(await text(page, "#selinfo"), /^4 selected · /, "exact duplicates");

    await tabTo(page, "bDel");
    dialogs.answer(true);
    await kb.press("Enter");
    assert.equal((await dialogs.next()).message, "4 files will be moved to the Recycle Bin. Continue?");
    assert.match((await dialogs.next()).message, /^4 files moved to the Recycle Bin/);
    await until(page, () => document.getElementById("status").textContent === "1 group, 2 extra copies left.");
    // The focus is on the list again, not on the page's body, so Tab goes on from there, now
    // past the Undo button beside the status line, which puts the files back.
    assert.equal(await focused(page), "tbl");
    const after = [];
    for (let i = 0; i < 3; i++) {
      await kb.press("Tab");
      after.push(await focused(page));
    }
    assert.deepEqual(after, ["selAll", "bSmart", "bUndo"]);
    assert.equal(await ring(page), RING, "the focus ring of bUndo");
    await kb.press("Enter");
    await until(page, () => document.getElementById("status").textContent === "4 files put back.");
    assert.equal(await focused(page), "tbl", "the button went: the focus is on the list");
    assert.equal((await rows(page)).length, 6);

    // The dialogs take the focus, keep it and give it back.
    for (const [opener, box, stops] of [["[guide]", "gd", ["[ok]"]], ["[about]", "ab", ["bWeb", "[ok]"]]]) {
      await tabTo(page, opener);
      await kb.press("Enter");
      assert.ok(await shown(page, box));
      if (box === "ab") assert.match(await nameOf(page, "#bWeb"), /^[a-z0-9.-]+\.[a-z]+$/, "the globe is no part of the name");
      const seen = [await focused(page)];
      for (let i = 0; i < 3; i++) {
        await kb.press("Tab");
        seen.push(await focused(page));
      }
      assert.deepEqual([...new Set(seen)].sort(), [...stops].sort(), `${box} keeps the focus`);
      await tabTo(page, "[ok]");
      await kb.press("Enter");
      assert.ok(!(await shown(page, box)));
      assert.equal(await focused(page), opener);
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe("Space", () => {
  it("presses the focused control, and ticks the current row only from elsewhere", async () => {
    const { app, browser, small } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    await scanFolder(page, dialogs, small.root);
    await page.click("#rows .row >> nth=0 >> span >> nth=0");
    const state = () => page.evaluate(() => ({ cur, sel: [...sel].length, all: $("selAll").checked }));
    const n = await page.evaluate(() => R.length);
    assert.ok(n >= 2);

    const cases = [
      // [what has the focus, what Space does]
      ["#tbl", { cur: 0, sel: 1, all: false }],
      ["#tbl", { cur: 0, sel: 0, all: false }],
      [".tb .sq >> nth=1", { cur: 1, sel: 0, all: false }], // the → button moves on
      ["#selAll", { cur: 1, sel: n, all: true }], // the header checkbox ticks every row
      ["#selAll", { cur: 1, sel: 0, all: false }],
      ["h1", { cur: 1, sel: 1, all: false }], // nothing focusable: the current row
    ];
    for (const [target, want] of cases) {
      if (target === "h1") await page.click("h1");
      else await page.focus(target);
      await page.keyboard.press(" ");
      assert.deepEqual(await state(), want, `Space on ${target}`);
    }
    // On the delete button it asks before deleting, and the selection stays.
    await page.focus("#bDel");
    await page.keyboard.press(" ");
    assert.equal((await dialogs.next()).type, "confirm");
    assert.deepEqual(await state(), { cur: 1, sel: 1, all: false });
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe("the results list to assistive technology", () => {
  it("names the row each key reaches, its group, the kept copy and the tick, and tells the files' controls apart", async () => {
    const { app, browser, fresh: small } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    await scanFolder(page, dialogs, small.root);
    const dir = (p) => path.dirname(small.full(p));
    const base = (p) => path.basename(p);
    // The six rows, in order, each with the copy kept in its group.
    const list = [];
    for (const [n, key] of small.order.entries()) for (const c of small.groups[key].cands) list.push({ c, k: small.groups[key].kept, group: n + 1 });
    const row = (i, selected = false) => ({
      role: "row", name: `${base(list[i].c)} in ${dir(list[i].c)}, ${selected ? "selected" : "not selected"}, group ${list[i].group}, ` +
        `kept copy ${base(list[i].k)} in ${dir(list[i].k)}`,
      selected, checked: null, index: i + 2, of: 7,
    });

    await page.focus("#tbl");
    assert.deepEqual(await heard(page), { role: "grid", name: "Duplicate candidates", selected: null, checked: null });
    const steps = [
      ["ArrowDown", row(0)], ["ArrowDown", row(1)], ["ArrowRight", row(2)], ["ArrowLeft", row(1)], ["ArrowUp", row(0)],
      ["ArrowUp", row(0)], ["End", row(5)], ["ArrowDown", row(5)], ["Home", row(0)], ["Control+End", row(5)],
      ["Control+Home", row(0)], [" ", row(0, true)], ["ArrowRight", row(1)], ["ArrowLeft", row(0, true)], [" ", row(0)],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await heard(page), want, key);
    }
    // A click on a row puts the focus in the list, on that row.
    await page.click('#rows .row[data-i="3"] span >> nth=0');
    assert.deepEqual(await heard(page), row(3));
    await page.keyboard.press("Home");
    assert.deepEqual(await heard(page), row(0));
    // The focus elsewhere: End is the page's, and the row that was current stays so.
    await page.focus("#q");
    await page.keyboard.press("End");
    await page.focus("#tbl");
    assert.deepEqual(await heard(page), row(0));

    // Controls of files with the same name say which file, and which side, they are for.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const beach = list[2];
    const names = [
      ['#rows .row[data-i="2"] input', `Select beach.jpg in ${dir(beach.c)}`],
      ['#rows .row[data-i="3"] input', `Select beach - Copy.jpg in ${dir(list[3].c)}`],
      ["#vl", "Enlarge the kept copy, beach.jpg"],
      ["#vr", "Enlarge the candidate, beach.jpg"],
      ['#rows .row[data-i="4"] input', `Select ${HOSTILE}.bmp in ${dir(list[4].c)}`],
    ];
    for (const [sel, want] of names) assert.equal(await nameOf(page, sel), want, sel);
    // The match in words: the badge's "%98" would be read as a sign before a number.
    assert.equal(await nameOf(page, '#rows .row[data-i="0"] [aria-colindex="5"]'), "98 percent");
    assert.equal(await nameOf(page, '#rows .row[data-i="1"] [aria-colindex="5"]'), "100 percent, Same");
    await page.click('#rows .row[data-i="2"] input');
    assert.deepEqual((await heard(page)).checked, "true");

    // Symbols are no part of a name; each language option says which language it is in.
    const plain = [["#bSmart", "Smart select"], ["#bDel", "Recycle selected"], ["#flist .fi", small.root]];
    for (const [sel, want] of plain) assert.equal(await nameOf(page, sel), want, sel);
    assert.deepEqual(await page.$$eval("#lang option", (l) => l.map((o) => `${o.lang}:${o.textContent}`)),
      ["tr:Türkçe", "en:English", "de:Deutsch", "es:Español"]);

    // The folder list keeps every arrow and Home and End to itself.
    const current = () => page.evaluate(() => cur);
    const was = await current();
    await page.focus("#flist .fi");
    for (const key of ["ArrowLeft", "ArrowRight", "ArrowDown", "End", "Home"]) {
      await page.keyboard.press(key);
      assert.equal(await current(), was, key);
      assert.equal(await page.evaluate(() => document.activeElement.className), "fi on", key);
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe("what a screen reader is told", () => {
  it("keeps the current row where it was through a deletion and an undo, the focus on the list", async () => {
    const { app, browser, fresh } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    await scanFolder(page, dialogs, fresh.root);
    const now = async () => {
      const h = await heard(page);
      return `${h.name.split(" in ")[0]} ${h.index}/${h.of}`;
    };
    const remove = async (want) => {
      await page.keyboard.press(" ");
      dialogs.answer(true);
      await page.click("#bDel");
      await dialogs.next();
      await dialogs.next();
      await until(page, (w) => document.activeElement.id === "tbl" && document.getElementById("status").textContent.endsWith(w), want);
    };
    await page.focus("#tbl");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await now(), "beach.jpg 4/7");
    // The row that took the deleted row's place is the current row, and stays so when the file comes back.
    await remove("left.");
    assert.equal(await now(), "beach - Copy.jpg 4/6");
    await page.keyboard.press("Control+z");
    await until(page, () => document.getElementById("status").textContent === "1 file put back." && document.activeElement.id === "tbl");
    assert.equal(await now(), "beach - Copy.jpg 5/7");
    // The last row deleted: the new last row.
    await page.keyboard.press("End");
    await remove("left.");
    assert.equal(await now(), `${HOSTILE}.bmp 6/6`);
    await page.keyboard.press("Control+z");
    await until(page, () => document.getElementById("status").textContent === "1 file put back.");
    assert.equal(await now(), `${HOSTILE}.bmp 6/7`);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("hears each status once and nothing again when a dialog closes; the pictures and the lightbox are named", async () => {
    const { app, browser, fresh } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    await page.evaluate(() => {
      window.__said = [];
      new MutationObserver(() => { const t = $("say").textContent; if (t) window.__said.push(t); })
        .observe($("say"), { childList: true, characterData: true, subtree: true });
    });
    const said = () => page.evaluate(() => window.__said);
    // The picture views are buttons from the start, to be pressed once they show a picture.
    assert.deepEqual(await page.$$eval(".pv", (l) => l.map((v) => `${v.getAttribute("role")}:${v.getAttribute("aria-disabled")}`)),
      ["button:true", "button:true"]);

    await scanFolder(page, dialogs, fresh.root);
    await until(page, () => window.__said.length >= 2);
    const scanned = ["1 folder. Ready to scan.", "Scan finished: 4 groups, 6 extra copies found."];
    assert.deepEqual(await said(), scanned);
    await page.keyboard.press("ArrowDown");
    for (const open of ["[data-t=guide]", "[data-t=about]"]) {
      await page.click(`.topr button${open}`);
      await page.keyboard.press("Escape");
    }
    await page.dblclick("#vr");
    assert.equal(await nameOf(page, "#lb"), 'Full-size picture: sunset "edit";v2.png');
    assert.equal(await page.evaluate(() => document.activeElement.id), "lbx");
    await page.keyboard.press("Escape");
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await said(), scanned, "closing a dialog says nothing again");
    assert.equal(await page.$eval("#vr", (v) => v.getAttribute("aria-disabled")), null);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});
