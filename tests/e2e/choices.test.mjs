// The scan's three choices (other formats, pictures as shown, turned and mirrored copies): the
// boxes and what they send, and the badge of a copy found through a turn, against the kept copy.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import { nameOf, openPage, rows, scanFolder, sharedApp, text, until } from "./lib/app.mjs";
import { turnTree } from "./lib/trees.mjs";

const env = sharedApp("choices", (dir) => ({ turns: turnTree(path.join(dir, "turns")) }));

const BOXES = ["#oFormats", "#oUpright", "#oTurns"];
const ticks = (page) => page.$$eval(BOXES.join(","), (l) => l.map((b) => b.checked));

// The eight orientations as matrices on the screen's coordinates (x to the right, y down): a
// mirror left to right, then a clockwise turn; how one looks against another is the one's
// matrix times the inverse (the transpose) of the other's.
const ORIENTS = [0, 90, 180, 270].flatMap((turn) => [false, true].map((mirrored) => ({ turn, mirrored })));
const mul = (a, b) => [0, 1].map((i) => [0, 1].map((j) => a[i][0] * b[0][j] + a[i][1] * b[1][j]));
const transpose = (a) => [[a[0][0], a[1][0]], [a[0][1], a[1][1]]];
function matrix({ turn, mirrored }) {
  let m = mirrored ? [[-1, 0], [0, 1]] : [[1, 0], [0, 1]];
  for (let k = 0; k < turn / 90; k++) m = mul([[0, -1], [1, 0]], m); // (1,0) → (0,1): right turns down
  return m;
}
function against(b, a) {
  const m = JSON.stringify(mul(matrix(b), transpose(matrix(a))));
  return ORIENTS.find((o) => JSON.stringify(matrix(o)) === m);
}
const badge = (o) => [o.mirrored && "mirrored", o.turn && `turned ${o.turn}°`].filter(Boolean).join(", ");

describe("the scan's choices", () => {
  it("are reached by the keyboard, named, sent only when ticked, and remembered", async () => {
    const { app, browser } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, null);
    const bodies = [];
    await page.route("**/api/scan", (r) => {
      bodies.push(r.request().postData());
      r.fulfill({ json: { error: "Tarama zaten sürüyor" } });
    });
    await page.goto(app.url);
    assert.deepEqual(await ticks(page), [false, false, false]);
    const names = ["Also compare HEIC, WebP, TIFF and AVIF pictures", "Use pictures as they are shown (camera orientation)",
      "Also find turned and mirrored copies"];
    for (const [i, box] of BOXES.entries()) assert.equal(await nameOf(page, box), names[i]);

    dialogs.answer("/x");
    await page.click("button.lnk");
    await dialogs.next();
    const start = '{"roots":["/x"],"level":2,"minKB":20';
    const cases = [
      [[false, false, false], start + "}"],
      [[false, false, true], start + ',"turns":true}'],
      [[true, true, true], start + ',"formats":true,"upright":true,"turns":true}'],
      [[false, true, false], start + ',"upright":true}'],
    ];
    for (const [want, body] of cases) {
      // From the level select, Tab goes through the three boxes to the start button; Space ticks.
      await page.focus("#lvl");
      for (const [i, on] of want.entries()) {
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => "#" + document.activeElement.id), BOXES[i]);
        if ((await ticks(page))[i] !== on) await page.keyboard.press(" ");
      }
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "bGo");
      await page.keyboard.press("Enter");
      assert.equal((await dialogs.next()).message, "A scan is already running");
      assert.equal(bodies.at(-1), body, JSON.stringify(want));
    }
    await page.reload();
    assert.deepEqual(await ticks(page), [false, true, false]);
    await page.selectOption("#lang", "de");
    assert.equal(await nameOf(page, "#oTurns"), "Auch gedrehte und gespiegelte Kopien finden");
    // A new profile starts with every box unticked.
    const other = await openPage(browser, app.url);
    assert.deepEqual(await ticks(other.page), [false, false, false]);
    assert.deepEqual(errors, []);
    await other.ctx.close();
    await ctx.close();
  });

  it("compose two members' orientations into how one looks against the other, for all 64 pairs", async () => {
    const { app, browser } = env;
    const { page, ctx } = await openPage(browser, app.url);
    const got = await page.evaluate((list) => list.flatMap((b) => list.map((a) => relOrient(b, a))), ORIENTS);
    const want = ORIENTS.flatMap((b) => ORIENTS.map((a) => against(b, a)));
    assert.deepEqual(got, want);
    // A member without the keys is the reference itself; keys of another type are no orientation.
    assert.deepEqual(await page.evaluate(() => relOrient({}, { turn: 90 })), { turn: 270, mirrored: false });
    assert.deepEqual(await page.evaluate(() => relOrient({ turn: "90", mirrored: 1 }, {})), { turn: 0, mirrored: false });
    await ctx.close();
  });

  it("badge each turned or mirrored copy against the kept copy, before and after a swap, in the row and the caption", async () => {
    const { app, browser } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, null);
    const members = [
      { name: "a.jpg" }, { name: "b.jpg", turn: 90 }, { name: "c.jpg", mirrored: true }, { name: "d.jpg", turn: 270, mirrored: true },
    ].map((m, i) => ({ id: i, dir: "/p", path: "/p/" + m.name, size: 30000, w: 300, h: 300, mod: "01.05.2024 12:00",
      best: i === 0, match: 100, ...m }));
    await page.route("**/api/scan", (r) => r.fulfill({ json: { ok: "1" } }));
    await page.route("**/api/status", (r) => r.fulfill({ json: { phase: "Tamamlandı", total: 4, done: 4, running: false } }));
    await page.route("**/api/results", (r) => r.fulfill({ json: { groups: [{ id: 0, kind: "benzer", items: members, waste: 1 }], scanned: 4 } }));
    await page.goto(app.url);
    await scanFolder(page, dialogs, "/p");

    const badges = () => page.$$eval("#rows .row", (l) => l.map((e) => [e.querySelector("b").textContent, e.querySelector(".ot")?.textContent ?? ""]));
    const expect = (kept) => members.filter((m) => m !== kept).map((m) => [m.name, badge(against(m, kept))]);
    assert.deepEqual(await badges(), [["b.jpg", "turned 90°"], ["c.jpg", "mirrored"], ["d.jpg", "mirrored, turned 270°"]]);
    assert.match(await nameOf(page, '#rows .row[data-i="2"]'), /^d\.jpg in \/p, not selected, group 1, kept copy a\.jpg in \/p, mirrored, turned 270°$/);
    await page.click('#rows .row[data-i="0"] >> span >> nth=0');
    assert.deepEqual(await page.$$eval("#cr .chip", (l) => l.map((c) => c.textContent)), ["turned 90°"]);
    assert.deepEqual(await page.$$eval("#cl .chip", (l) => l.map((c) => c.textContent)), []);

    // b is kept now: every badge is how its copy looks against b.
    await page.click("#bSwap");
    assert.deepEqual(await badges(), expect(members[1]));
    assert.deepEqual(await badges(), [["a.jpg", "turned 270°"], ["c.jpg", "mirrored, turned 90°"], ["d.jpg", "mirrored"]]);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("finds turned, mirrored and camera copies with the choices on, and shows each picture as it is shown", async () => {
    const { app, browser, turns } = env;
    const { page, ctx, dialogs, errors } = await openPage(browser, app.url);
    // With no choice, only the two copies whose pixels are turned alike match: the tag is not read.
    await scanFolder(page, dialogs, turns.root, "1");
    assert.equal(await text(page, "#status"), "Scan finished: 1 group, 1 extra copy found.");
    await page.click('#rows .row[data-i="0"] >> span >> nth=0');
    const [only] = await rows(page);
    assert.deepEqual([await text(page, "#cl .n"), only.name].sort(), ["camera.jpg", "turned.png"]);
    assert.deepEqual([only.res, only.orient], ["288 × 360", ""]);

    for (const box of ["#oUpright", "#oTurns"]) await page.check(box);
    await scanFolder(page, dialogs, turns.root, "1");
    assert.equal(await text(page, "#status"), "Scan finished: 1 group, 3 extra copies found.");
    const check = async () => {
      await page.click('#rows .row[data-i="0"] >> span >> nth=0');
      const kept = await text(page, "#cl .n");
      const got = (await rows(page)).map((r) => [r.name, r.res, r.orient]);
      const want = Object.keys(turns.shown).filter((n) => n !== kept).map((n) => [n, n === "turned.png" ? "288 × 360" : "360 × 288",
        badge(against(turns.shown[n], turns.shown[kept]))]);
      assert.deepEqual(got.sort(), want.sort(), `kept ${kept}`);
      return kept;
    };
    const kept = await check();
    // The camera's copy is shown upright in the comparison and the lightbox, as the browser shows it.
    const side = kept === "camera.jpg" ? "vl" : "vr";
    if (side === "vr") await page.click('#rows .row:has(b:text-is("camera.jpg")) >> span >> nth=0');
    const natural = (sel) => page.$eval(sel, (i) => (i.complete && i.naturalWidth ? `${i.naturalWidth} × ${i.naturalHeight}` : ""));
    await until(page, (s) => document.querySelector(`#${s} img`)?.naturalWidth > 0, side);
    assert.equal(await natural(`#${side} img`), "360 × 288");
    await page.dblclick("#" + side);
    await until(page, () => document.getElementById("lbi").naturalWidth > 0);
    assert.equal(await natural("#lbi"), "360 × 288");
    await page.keyboard.press("Escape");

    // Another kept copy: the badges follow it.
    const next = kept === "turned.png" ? "mirrored.png" : "turned.png";
    await page.click(`#rows .row:has(b:text-is("${next}")) >> span >> nth=0`);
    await page.click("#bSwap");
    assert.equal(await text(page, "#cl .n"), next);
    await check();
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});
