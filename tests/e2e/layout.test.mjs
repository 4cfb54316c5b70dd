// The page at the window sizes of laptops and desktops, at 200 % and 400 % zoom (as CSS pixels:
// a 1366 × 768 window at 200 % is 683 × 384), and the positions a screen reader is told while the
// list has dropped the rows above the view. Pictures of the three common sizes are left for a
// person to look at.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ARTIFACTS, frame, heard, nameOf, scanFolder, scannedPage, until } from "./lib/app.mjs";
import { bigTree } from "./lib/trees.mjs";

let session;
let page;
before(async () => {
  session = await scannedPage("layout", bigTree);
  page = session.page;
});
after(async () => {
  await session?.close();
});

const at = async (width, height) => {
  await page.setViewportSize({ width, height });
  await frame(page);
};

// The rows wholly in view, and whether the bottom bar and the status line lie inside the window.
const room = () => page.evaluate(() => {
  const inWindow = (el) => { const r = el.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight + 0.5; };
  const list = document.getElementById("rows").getBoundingClientRect();
  const rows = [...document.querySelectorAll("#rows .row")].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5 && r.bottom <= innerHeight + 0.5;
  }).length;
  return { rows, bar: inWindow(document.querySelector(".bar")), status: inWindow(document.getElementById("stl")) };
});

describe("the page at every size", () => {
  it("shows at least 3, 4 and 10 whole rows at 1280 × 720, 1366 × 768 and 1920 × 1080, the bottom bar in the window", async () => {
    await page.click('#rows .row[data-i="0"] >> span >> nth=0');
    await until(page, () => [...document.querySelectorAll(".pv img")].every((i) => i.complete && i.naturalWidth > 0));
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    for (const lang of ["en", "de"]) {
      await page.selectOption("#lang", lang);
      for (const [width, height, least] of [[1280, 720, 3], [1366, 768, 4], [1920, 1080, 10]]) {
        await at(width, height);
        const got = await room();
        assert.ok(got.rows >= least, `${lang} ${width} × ${height}: ${got.rows} rows`);
        assert.deepEqual([got.bar, got.status], [true, true], `${lang} ${width} × ${height}: the bottom bar`);
        if (lang === "en") await page.screenshot({ path: path.join(ARTIFACTS, `layout-${width}x${height}.png`) });
      }
    }
    await page.selectOption("#lang", "en");
  });

  it("gives the list the comparison's room by a named button, and remembers it", async () => {
    await at(1366, 768);
    assert.equal(await nameOf(page, "#bCmp"), "Hide comparison");
    await page.focus("#bCmp");
    await page.keyboard.press("Enter");
    await frame(page);
    assert.equal(await nameOf(page, "#bCmp"), "Show comparison");
    assert.ok(!(await page.isVisible("#cmp")));
    const got = await room();
    assert.ok(got.rows >= 10, `${got.rows} rows without the comparison`);
    assert.ok(got.bar);
    // Hidden, it asks for no full pictures; shown again, it shows the current row's.
    const asked = [];
    const onRequest = (r) => { if (r.url().includes("/img?")) asked.push(r.url()); };
    page.on("request", onRequest);
    await page.focus("#tbl");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await new Promise((r) => setTimeout(r, 300));
    page.off("request", onRequest);
    assert.deepEqual(asked, []);
    await page.click("#bCmp");
    assert.equal(await page.$eval("#vr img", (i) => new URL(i.src).search), `?id=${await page.evaluate(() => R[cur].m.id)}`);
    await page.click("#bCmp");

    await page.reload();
    assert.ok(!(await page.isVisible("#cmp")), "still hidden after a reload");
    await page.click("#bCmp");
    assert.ok(await page.isVisible("#cmp"));
    await page.reload();
    assert.ok(await page.isVisible("#cmp"), "shown again after a reload");
    await scanFolder(page, session.dialogs, session.tree.root);
  });

  // No element lies outside the window sideways (the list's rows excepted, which scroll inside it),
  // nothing scrolls sideways, and every control shown has a box that scrolling brings into the window.
  const reflow = () => page.evaluate(() => {
    const W = innerWidth;
    const rows = document.getElementById("rows");
    const name = (e) => e.id || e.getAttribute("data-t") || e.getAttribute("data-ta") || e.className || e.tagName;
    const bad = [];
    const layer = [...document.querySelectorAll(".ov")].filter((o) => o.style.display === "flex").at(-1) || document.body;
    for (const el of layer.querySelectorAll("*")) {
      if (rows.contains(el) || el.closest(".vh") || !el.checkVisibility()) continue;
      const r = el.getBoundingClientRect();
      if ((r.width || r.height) && (r.left < -0.5 || r.right > W + 0.5)) bad.push(`${name(el)} spans ${r.left}..${r.right}`);
      const s = getComputedStyle(el);
      if (el !== rows && /auto|scroll/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 1) bad.push(`${name(el)} scrolls sideways`);
    }
    if (document.documentElement.scrollWidth > W) bad.push(`the page scrolls sideways (${document.documentElement.scrollWidth})`);
    for (const el of layer.querySelectorAll("button, input, select, [tabindex]")) {
      if (rows.contains(el) || !el.checkVisibility() || el.closest("[inert]")) continue;
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) bad.push(`${name(el)} is ${r.width} × ${r.height}`);
      else if (r.left < -0.5 || r.right > W + 0.5 || r.top < -0.5 || r.top >= innerHeight) bad.push(`${name(el)} out of reach at ${r.left},${r.top}`);
    }
    scrollTo(0, 0);
    return bad;
  });

  it("reflows at 320 CSS px and at 200 %: only the list's rows scroll inside it, every control can be reached", async () => {
    await page.click('#rows .row[data-i="0"] >> span >> nth=0');
    // 400 % of 1280 × 720; 200 % of 1366 × 768 and of 1920 × 1080.
    for (const [width, height] of [[320, 180], [683, 384], [960, 540]]) {
      await at(width, height);
      for (const lang of ["en", "de"]) {
        await page.selectOption("#lang", lang);
        await frame(page);
        assert.deepEqual(await reflow(), [], `results, ${lang}, ${width} × ${height}`);
      }
      // Each dialog fits the window and scrolls inside.
      for (const [open, close] of [["[data-t=guide]", "Escape"], ["[data-t=about]", "Escape"], ["#vr", "Escape"]]) {
        if (open === "#vr") await page.dblclick(open);
        else await page.click(`.topr button${open}`);
        await frame(page);
        assert.deepEqual(await reflow(), [], `${open}, ${width} × ${height}`);
        await page.keyboard.press(close);
      }
    }
    await page.selectOption("#lang", "en");
    await at(1440, 940);
  });

  it("tells each row's position while the rows above the view are dropped", async () => {
    await at(1366, 768);
    await page.$eval("#rows", (e) => { e.scrollTop = 0; });
    await page.focus("#tbl");
    await page.keyboard.press("Home");
    // Every cell says its row and column: the rows above the view are not there to be counted.
    const cells = () => page.evaluate(() => {
      const r = document.getElementById(document.getElementById("tbl").getAttribute("aria-activedescendant"));
      return [...r.querySelectorAll("[role=gridcell]")].map((c) => `${c.getAttribute("aria-rowindex")}:${c.getAttribute("aria-colindex")}`).join(" ");
    });
    let presses = 0;
    // The header is row 1, the first file row 2.
    for (const [downs, index] of [[9, 11], [18, 20]]) {
      for (; presses < downs; presses++) await page.keyboard.press("ArrowDown");
      assert.deepEqual([(await heard(page)).index, (await heard(page)).of], [index, 301], `after ${downs} Downs`);
      assert.equal(await cells(), [1, 2, 3, 4, 5, 6].map((c) => `${index}:${c}`).join(" "));
    }
    assert.ok(await page.$eval("#rows .row", (e) => Number(e.dataset.i) > 0), "the first rows have left the document");
    await page.keyboard.press("End");
    assert.deepEqual([(await heard(page)).index, (await heard(page)).of], [301, 301]);
    assert.equal(await page.$eval("#tbl [role=columnheader]", (c) => `${c.closest("[role=rowgroup]") !== null}:${c.getAttribute("aria-rowindex")}`), "true:1");
    assert.deepEqual(session.errors, []);
  });
});
