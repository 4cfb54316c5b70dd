// Starts the real executable in a sandbox of its own and opens its page in headless chromium.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

export const EXE = process.env.FD_EXE;
export const PICTURES = process.env.FD_PICTURES;
export const ARTIFACTS = process.env.FD_ARTIFACTS || path.join(os.tmpdir(), "fendrilo-e2e-artifacts");
const CHROMIUM = process.env.FD_CHROMIUM || "/usr/bin/chromium";


export function tempDir(tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `fd-e2e-${tag}-`));
}

function script(file, body) {
  fs.writeFileSync(file, "#!/bin/sh\n" + body + "\n");
  fs.chmodSync(file, 0o755);
}

// The process gets a PATH whose first folder holds stand-ins for the browser, xdg-open and
// zenity, so it never starts a real window; the stand-ins log how they were called.
export async function startApp(dir) {
  if (!EXE) throw new Error("FD_EXE must name the built program (CTest sets it)");
  const bin = path.join(dir, "bin");
  const home = path.join(dir, "home");
  const data = path.join(dir, "xdg-data");
  for (const d of [bin, home, data]) fs.mkdirSync(d, { recursive: true });
  const calls = path.join(dir, "calls.log");
  const pick = path.join(dir, "pick.txt");
  script(path.join(bin, "microsoft-edge"), `echo "browser $*" >> '${calls}'`);
  script(path.join(bin, "xdg-open"), `echo "xdg-open $*" >> '${calls}'`);
  // Answers the folder dialog with the text in pick.txt; an empty text is a cancelled dialog.
  script(path.join(bin, "zenity"), `echo "zenity $*" >> '${calls}'\np=$(cat '${pick}' 2>/dev/null)\n[ -n "$p" ] || exit 1\nprintf '%s\\n' "$p"`);
  const env = {
    PATH: `${bin}:/usr/bin:/bin`,
    HOME: home,
    XDG_DATA_HOME: data,
    TZ: "UTC",
    LANG: "C.UTF-8",
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", // no desktop portal: the dialog falls back to zenity
  };
  const proc = spawn(EXE, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /Fendrilo: (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    proc.on("exit", (code) => reject(new Error(`fendrilo exited with ${code} before printing its address`)));
  });
  const exited = new Promise((r) => proc.once("exit", (code) => r(code)));
  return {
    url,
    exited,
    trash: path.join(data, "Trash"),
    calls: () => (fs.existsSync(calls) ? fs.readFileSync(calls, "utf8") : ""),
    setPick: (text) => fs.writeFileSync(pick, text),
    // Ends the process and removes the sandbox with its photos and Trash.
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const gone = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await gone;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// The process ends a few seconds after its last page has gone; tests that open and close pages
// keep one extra page open so that it stays up between them.
export async function keepAlive(browser, url) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  await page.goto(url);
  return ctx;
}

// One program and one browser for a whole test file, on the trees that `makeTrees(dir)` writes
// into the program's sandbox; its fields are filled before the first test.
export function sharedApp(tag, makeTrees = () => ({})) {
  const shared = {};
  before(async () => {
    const dir = tempDir(tag);
    Object.assign(shared, makeTrees(dir));
    shared.app = await startApp(dir);
    shared.browser = await launchBrowser();
    await keepAlive(shared.browser, shared.app.url);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.app?.stop();
  });
  return shared;
}

// One page in a fresh profile. Script errors fail the test that checks `errors`.
export async function openPage(browser, url, { locale = "en-US", context } = {}) {
  const ctx = context || (await browser.newContext({ locale, viewport: { width: 1440, height: 940 }, acceptDownloads: true }));
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const dialogs = watchDialogs(page);
  if (url) await page.goto(url);
  return { page, ctx, errors, dialogs };
}

// Every alert, confirm and prompt is recorded; planned answers are used in order
// (true accepts, false dismisses, a text is typed into a prompt). Unplanned ones are dismissed.
export function watchDialogs(page) {
  const seen = [];
  const plan = [];
  let waiters = [];
  let taken = 0;
  page.on("dialog", async (d) => {
    seen.push({ type: d.type(), message: d.message(), value: d.defaultValue() });
    const act = plan.shift();
    if (act === true) await d.accept();
    else if (typeof act === "string") await d.accept(act);
    else await d.dismiss();
    const w = waiters;
    waiters = [];
    w.forEach((f) => f());
  });
  return {
    seen,
    answer: (...acts) => plan.push(...acts),
    // The next dialog not yet taken, waiting for it if needed.
    async next() {
      while (seen.length <= taken) await new Promise((r) => waiters.push(r));
      return seen[taken++];
    },
    pending: () => seen.length - taken,
  };
}

export async function until(page, fn, arg, timeout = 60000) {
  await page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

export const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
export const shownBox = (page, id) => page.$eval("#" + id, (e) => getComputedStyle(e).display !== "none");

// Rows as the user sees them: one record per row in or near the view, in the order the
// document holds them, which is the order a screen reader reads them in.
export function rows(page) {
  return page.$$eval("#rows .row", (els) =>
    els.map((e) => {
      const c = e.children;
      return {
        i: Number(e.dataset.i),
        group: c[0].textContent,
        name: c[1].querySelector("b").textContent,
        dir: c[1].querySelector("i").textContent,
        // How the copy looks against the kept copy, when it was found turned or mirrored.
        orient: c[1].querySelector(".ot")?.textContent ?? "",
        res: c[2].textContent,
        size: c[3].textContent,
        badge: c[4].querySelector(".mt").textContent,
        mint: c[4].querySelector(".mt").classList.contains("s"),
        // A file in a kept folder has a lock in place of its checkbox.
        checked: c[5].querySelector("input")?.checked ?? null,
        locked: !!c[5].querySelector(".lk"),
        cur: e.classList.contains("cur"),
      };
    }));
}

// What assistive technology is told has the focus, read from chromium's accessibility tree: the
// focused element, or the row that it names as its active descendant, with the row's position
// among the list's rows.
const axSessions = new WeakMap();
export async function heard(page) {
  if (!axSessions.has(page)) axSessions.set(page, await page.context().newCDPSession(page));
  const { nodes } = await axSessions.get(page).send("Accessibility.getFullAXTree");
  const prop = (n, k) => n.properties?.find((p) => p.name === k)?.value;
  let n = nodes.find((x) => !x.ignored && prop(x, "focused")?.value && x.role?.value !== "RootWebArea");
  if (!n) return null;
  const active = prop(n, "activedescendant")?.relatedNodes?.[0];
  if (active) n = nodes.find((x) => x.backendDOMNodeId === active.backendDOMNodeId);
  const out = { role: n.role.value, name: n.name?.value ?? "", selected: prop(n, "selected")?.value ?? null, checked: prop(n, "checked")?.value ?? null };
  if (n.role.value === "row" && active) {
    Object.assign(out, await page.evaluate((id) => {
      const r = document.getElementById(id);
      return { index: Number(r.getAttribute("aria-rowindex")), of: Number(r.closest("[role=grid]").getAttribute("aria-rowcount")) };
    }, active?.idref));
  }
  return out;
}

// The accessible name of the element `selector` names, as chromium computes it.
export async function nameOf(page, selector) {
  if (!axSessions.has(page)) axSessions.set(page, await page.context().newCDPSession(page));
  const cdp = axSessions.get(page);
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
  return nodes[0]?.name?.value ?? "";
}

export const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every row of the list, read as a user reads them: scrolling from the top to the end, which
// also renders the further batches.
export async function allRows(page) {
  const seen = new Map();
  await page.$eval("#rows", (e) => { e.scrollTop = 0; });
  for (;;) {
    await frame(page);
    for (const r of await rows(page)) seen.set(r.i, r);
    const atEnd = await page.$eval("#rows", (e) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1);
    if (atEnd) break;
    await page.$eval("#rows", (e) => { e.scrollTop += e.clientHeight; });
  }
  return [...seen.values()].sort((a, b) => a.i - b.i);
}

// Adds a folder through the paste prompt and starts a scan at the given level; returns once the
// page has shown the outcome (the status line is written when the results have been loaded).
export async function scanFolder(page, dialogs, folder, level = "2", timeout = 180000) {
  dialogs.answer(folder);
  await page.click("button.lnk");
  await dialogs.next();
  await page.selectOption("#lvl", level);
  await page.evaluate(() => {
    window.__statusWritten = false;
    new MutationObserver(() => { window.__statusWritten = true; })
      .observe(document.getElementById("status"), { childList: true, characterData: true, subtree: true });
  });
  await page.click("#bGo");
  await until(page, () => window.__statusWritten && document.getElementById("ov").style.display === "none", undefined, timeout);
}

// Repeats an async check from the test's side until it holds.
// One page on a freshly scanned tree: the set-up that a test file about results shares.
// `makeTree(folder)` writes the pictures and returns the tree with its `root`.
export async function scannedPage(tag, makeTree, level = "2") {
  const dir = tempDir(tag);
  const tree = makeTree(path.join(dir, "photos"));
  const app = await startApp(dir);
  const browser = await launchBrowser();
  const { page, errors, dialogs } = await openPage(browser, app.url);
  await scanFolder(page, dialogs, tree.root, level);
  const close = async () => {
    await browser?.close();
    await app?.stop();
  };
  return { app, browser, tree, page, errors, dialogs, close };
}

export async function eventually(check, what = "condition", timeout = 180000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function status(url) {
  return (await fetch(new URL("/api/status", url))).json();
}

export async function results(url) {
  return (await fetch(new URL("/api/results", url))).json();
}

// Waits until the server has no scan running.
export async function scanIdle(url) {
  await eventually(async () => !(await status(url)).running, "the scan to end");
}
