// Accessibility: axe-core finds nothing on any screen, the whole flow works from the keyboard
// alone (with the focus order, the dialogs' focus and its return), and Space belongs to the
// focused control.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, it } from "node:test";
import { eventually, openPage, rows, scanFolder, sharedApp, text, until } from "./lib/app.mjs";
import { slowTree, smallTree } from "./lib/trees.mjs";

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const env = sharedApp("a11y", (dir) => ({ small: smallTree(path.join(dir, "photos")), slow: slowTree(path.join(dir, "slow")) }));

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
    const { app, browser, small, slow } = env;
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
    await tabTo(page, "bRem");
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

    // Every enabled control in reading order, one stop each, from the start button on (the
    // browser's own stop at the end of the page left out).
    const order = [];
    for (let i = 0; i < 22; i++) {
      await kb.press("Tab");
      order.push(await focused(page));
      if (order.at(-1) !== "body") assert.equal(await ring(page), RING, `the focus ring of ${order.at(-1)}`);
    }
    const cycle = ["[guide]", "[about]", "lang", "<prev>", "<next>", "bOpen", "bCsv", "q", "flt", "selAll", "rows", "bSmart",
      "option", "bAdd", "bAll", "bRem", "[paste]", "lvl", "bGo", "[guide]"];
    assert.deepEqual(order.filter((f) => f !== "body").slice(0, cycle.length), cycle);

    // Rows: the list's arrows and Space; a picture enlarged and closed again.
    await tabTo(page, "rows");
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
      assert.equal(await focused(page), "lb", "the focus stays in the lightbox");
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
    await until(page, () => document.getElementById("status").textContent === "Scan finished: 1 group, 2 extra copies found.");

    // The dialogs take the focus, keep it and give it back.
    for (const [opener, box, stops] of [["[guide]", "gd", ["[ok]"]], ["[about]", "ab", ["bWeb", "[ok]"]]]) {
      await tabTo(page, opener);
      await kb.press("Enter");
      assert.ok(await shown(page, box));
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
      ["#rows", { cur: 0, sel: 1, all: false }],
      ["#rows", { cur: 0, sel: 0, all: false }],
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
