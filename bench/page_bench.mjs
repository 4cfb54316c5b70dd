// The page on a big library, in chromium against the real program: the time from the results
// reply to painted rows, each input from its event to the next paint (Event Timing), the keys from
// the first row to the last, what assistive technology hears of ten arrow presses, the scroll
// bar's thumb, scrolling against a static page of the same layout, and the thumbnails in view
// once scrolling stops.
//   node bench/page_bench.mjs LIBRARY      (FD_EXE names the program; run by `make bench`)
import { heard, keepAlive, launchBrowser, openPage, scanFolder, startApp, tempDir, until } from "../tests/e2e/lib/app.mjs";

const library = process.argv[2];
if (!library) throw new Error("usage: node bench/page_bench.mjs LIBRARY");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Recorders in the page: input events to their next paint, long tasks, and the first paint of rows.
function probes() {
  window.__events = [];
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) window.__events.push({ start: e.startTime, dur: e.duration, name: e.name });
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
  window.__long = [];
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) window.__long.push({ start: e.startTime, dur: e.duration });
  }).observe({ type: "longtask", buffered: true });
  // The status polls of a long scan fill the resource timing buffer; an observer sees every entry.
  window.__resultsEnd = 0;
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (e.name.endsWith("/api/results")) window.__resultsEnd = e.responseEnd;
  }).observe({ type: "resource" });
  window.__rowsPainted = 0;
  new MutationObserver((_, seen) => {
    if (!document.querySelector("#rows .row")) return;
    seen.disconnect();
    // A frame's callbacks run before its paint; a task queued from them runs after it.
    requestAnimationFrame(() => setTimeout(() => { window.__rowsPainted = performance.now(); }));
  }).observe(document.getElementById("rows"), { childList: true, subtree: true });
}

// The longest entry of one interaction, from its event to the next paint; 0 when every entry
// stayed under the 16 ms that Event Timing reports.
async function interaction(page, act) {
  const mark = await page.evaluate(() => performance.now());
  await act();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  await sleep(300); // entries arrive after the paint
  return page.evaluate((m) => Math.max(0, ...window.__events.filter((e) => e.start >= m).map((e) => e.dur)), mark);
}

// The median of TRIES interactions, each after `prepare` (not measured): the machine is shared.
const TRIES = 5;
async function medianOf(page, prepare, act) {
  const all = [];
  for (let i = 0; i < TRIES; i++) {
    await prepare();
    all.push(await interaction(page, act));
  }
  return all.sort((a, b) => a - b)[Math.floor(TRIES / 2)];
}

// Wheel scrolling over the list for `seconds`: the 95th-percentile frame and the longest task.
async function scrolling(page, seconds) {
  await page.hover("#rows");
  const mark = await page.evaluate(() => {
    window.__frames = [];
    window.__framing = true;
    const tick = (t) => { window.__frames.push(t); if (window.__framing) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    return performance.now();
  });
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await page.mouse.wheel(0, 100);
    await sleep(50);
  }
  return page.evaluate((m) => {
    window.__framing = false;
    const f = window.__frames;
    const gaps = f.slice(1).map((t, i) => t - f[i]).sort((a, b) => a - b);
    const longest = Math.max(0, ...window.__long.filter((e) => e.start >= m).map((e) => e.dur));
    return { p95: gaps[Math.floor(0.95 * (gaps.length - 1))], frames: gaps.length, longest };
  }, mark);
}

// The rows in view all show their pictures (or the gap of one that cannot be shown).
const thumbsInView = () => {
  const box = document.getElementById("rows").getBoundingClientRect();
  const boxes = [...document.querySelectorAll("#rows .row")]
    .filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > box.top && b.top < box.bottom; })
    .map((r) => r.querySelector(".tn"));
  // An older page (FD_PAGE_EXE) had the picture itself as the box.
  return boxes.length > 0 && boxes.every((t) => {
    const i = t.tagName === "IMG" ? t : t.querySelector("img");
    return i && i.getAttribute("src") && i.complete && (i.naturalWidth > 0 || t.style.visibility === "hidden" || i.style.visibility === "hidden");
  });
};

// The last row is in the document and wholly in view.
const lastInView = () => {
  const el = document.querySelector(`#rows .row[data-i="${R.length - 1}"]`);
  if (!el) return false;
  const t = document.getElementById("rows").getBoundingClientRect(), r = el.getBoundingClientRect();
  return r.top >= t.top - 0.5 && r.bottom <= t.bottom + 0.5;
};

// The thumb's share of the scroll bar's track: the share of the list in view.
const thumbShare = (page) => page.$eval("#rows", (e) => (100 * e.clientHeight) / e.scrollHeight);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// Waits until the list has stopped scrolling (a key's scroll may be animated): the same position
// for three frames.
const atRest = (page) => page.evaluate(() => new Promise((done) => {
  const e = document.getElementById("rows");
  let last = -1, same = 0;
  const tick = () => {
    same = e.scrollTop === last ? same + 1 : 0;
    last = e.scrollTop;
    if (same >= 3) done();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}));

const line = (what, value, target, met) =>
  console.log(`  ${what.padEnd(44)} ${value.padStart(16)}   (target ${target}) ${met ? "met" : "MISSED"}`);
const eventMs = (v) => (v === 0 ? "< 16 ms" : `${Math.round(v)} ms`);

const app = await startApp(tempDir("bench-page"));
const browser = await launchBrowser();
try {
  await keepAlive(browser, app.url);
  const { page, ctx, dialogs } = await openPage(browser, app.url);
  await page.evaluate(probes);
  const t0 = Date.now();
  await scanFolder(page, dialogs, library, "1", 3600000);
  const rowCount = await page.evaluate(() => R.length);
  console.log(`  scan of ${library}: ${((Date.now() - t0) / 1000).toFixed(0)} s, ${rowCount} rows`);
  await until(page, () => window.__rowsPainted > 0);
  await until(page, () => window.__resultsEnd > 0);
  const painted = await page.evaluate(() => window.__rowsPainted - window.__resultsEnd);
  line("results reply to painted rows", `${Math.round(painted)} ms`, "<= 300 ms", painted <= 300);

  console.log(`  (each input: the median of ${TRIES} tries)`);
  // A search that lists nothing leaves no current row behind it.
  const up = await medianOf(page, async () => {
    await page.fill("#q", "no such photo");
    await page.fill("#q", "");
    await page.click("h1");
  }, () => page.keyboard.press("ArrowUp"));
  line("Up arrow with no current row", eventMs(up), "<= 50 ms", up <= 50);
  const nodes = await page.evaluate(() => document.getElementsByTagName("*").length);
  console.log(`  ${"elements in the document after it".padEnd(44)} ${String(nodes).padStart(16)}`);
  const tick = await medianOf(page, async () => {}, () => page.click("#rows .row.cur input"));
  line("checkbox click after the last row", eventMs(tick), "<= 50 ms", tick <= 50);
  const all = await medianOf(page, async () => {
    await page.click("#bSmart");
    await page.click("#menu [data-t=m5]");
    await page.click("#bSmart");
  }, () => page.click("#menu [data-t=m1]"));
  line("smart select all", eventMs(all), "<= 50 ms", all <= 50);
  const key = await medianOf(page, async () => {
    await page.fill("#q", "");
    await page.click("#q");
    await sleep(200);
  }, () => page.keyboard.press("i"));
  line("one search keystroke", eventMs(key), "<= 50 ms", key <= 50);
  await page.fill("#q", "");
  await page.click("h1");

  // From the first row (clicked, so the focus is in the list) to the last: End, each time once the
  // list has come to rest, until the last row is in view.
  await page.$eval("#rows", (e) => { e.scrollTop = 0; });
  await frames(page);
  await page.click('#rows .row[data-i="0"] span >> nth=0');
  const thumbTop = await thumbShare(page);
  let presses = 0;
  const keysFrom = Date.now();
  while (presses < 2000 && !(await page.evaluate(lastInView))) {
    await page.keyboard.press("End");
    await atRest(page);
    presses++;
  }
  const keysMs = Date.now() - keysFrom;
  const reached = await page.evaluate(lastInView);
  line(`keys from row 1 to row ${rowCount} (End)`, `${presses} in ${keysMs} ms`, "1 press", reached && presses === 1);
  const thumbEnd = await thumbShare(page);
  console.log(`  ${"scroll bar's thumb, share of the track".padEnd(44)} ${`${thumbTop.toFixed(3)} %`.padStart(16)}   at the top`);
  console.log(`  ${"".padEnd(44)} ${`${thumbEnd.toFixed(3)} %`.padStart(16)}   at the end`);

  // Ten Down arrows from the first row: how many of them change what assistive technology is
  // told has the focus (the row it names, or its tick), each being one announcement.
  await page.$eval("#rows", (e) => { e.scrollTop = 0; });
  await frames(page);
  await page.click('#rows .row[data-i="0"] span >> nth=0');
  let said = JSON.stringify(await heard(page));
  let announced = 0;
  let last = null;
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press("ArrowDown");
    last = await heard(page);
    if (JSON.stringify(last) !== said) announced++;
    said = JSON.stringify(last);
  }
  line("announcements for ten Down arrows", `${announced}`, "10", announced === 10);
  if (last) {
    const pos = last.index ? `, row ${last.index} of ${last.of}` : "";
    console.log(`    the tenth: ${last.role} "${last.name}"${last.selected !== null ? `, selected ${last.selected}` : ""}${pos}`);
  }

  await page.click("h1");
  await page.$eval("#rows", (e) => { e.scrollTop = 0; });
  await sleep(2000);

  const live = await scrolling(page, 10);
  const stopped = Date.now();
  await until(page, thumbsInView, undefined, 600000);
  const thumbs = Date.now() - stopped;

  // The same document with the rows the scroll went through as plain markup, and no script.
  const html = await page.evaluate(() => {
    const e = document.getElementById("rows");
    const n = Math.min(R.length, Math.ceil((e.scrollTop + e.clientHeight) / 46) + 100);
    const doc = document.documentElement.cloneNode(true);
    for (const s of doc.querySelectorAll("script")) s.remove();
    const host = doc.querySelector("#rowsz") || doc.querySelector("#rows");
    host.innerHTML = R.slice(0, n).map((r, i) => row(r, i)).join("");
    if (host.id === "rowsz") host.style.height = n * 46 + "px";
    for (const img of host.querySelectorAll("img")) img.removeAttribute("src");
    return "<!doctype html>" + doc.outerHTML;
  });
  const still = await ctx.newPage();
  await still.setContent(html);
  await still.evaluate(probes);
  await sleep(1000);
  const base = await scrolling(still, 10);

  const ratio = live.p95 / base.p95;
  line("scrolling: 95th-percentile frame", `${live.p95.toFixed(1)} ms`, `<= 1.25 x static ${base.p95.toFixed(1)} ms`, ratio <= 1.25);
  console.log(`  ${"  ratio to the static page".padEnd(44)} ${ratio.toFixed(2).padStart(16)}   (${live.frames} and ${base.frames} frames)`);
  const longest = (v) => (v === 0 ? "< 50 ms" : `${Math.round(v)} ms`);
  line("scrolling: longest task", longest(live.longest), `<= 100 ms; static ${longest(base.longest)}`, live.longest <= 100);
  line("thumbnails in view after scrolling stops", `${thumbs} ms`, "<= 1000 ms", thumbs <= 1000);
} finally {
  await browser.close();
  await app.stop();
}
