// The page without results: languages, its helper functions, the heartbeat marker, the folder
// list and the two dialogs.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, keepAlive, launchBrowser, openPage, shownBox, startApp, tempDir, text, until } from "./lib/app.mjs";

let app;
let browser;
before(async () => {
  app = await startApp(tempDir("shell"));
  browser = await launchBrowser();
  await keepAlive(browser, app.url);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

const START_TEXT = { tr: "Kopyaları bul", en: "Find duplicates", de: "Duplikate finden", es: "Buscar duplicados" };
const READY = {
  tr: "Hazır. Başlamak için klasör ekleyin.",
  en: "Ready. Add a folder to begin.",
  de: "Bereit. Fügen Sie einen Ordner hinzu, um zu beginnen.",
  es: "Listo. Añade una carpeta para empezar.",
};

async function pageIn({ locale, stored, noLanguage }) {
  const ctx = await browser.newContext({ locale, viewport: { width: 1440, height: 940 } });
  if (stored !== undefined) await ctx.addInitScript((v) => localStorage.setItem("fd_lang", v), stored);
  if (noLanguage) await ctx.addInitScript(() => Object.defineProperty(Navigator.prototype, "language", { get: () => "" }));
  const { page, errors, dialogs } = await openPage(browser, app.url, { context: ctx });
  return { page, ctx, errors, dialogs };
}

describe("language at start", () => {
  const cases = [
    { name: "stored de wins over the browser", locale: "es-MX", stored: "de", want: "de" },
    { name: "es-MX gives Spanish", locale: "es-MX", want: "es" },
    { name: "fr-FR falls back to English", locale: "fr-FR", want: "en" },
    { name: "stored junk gives English", locale: "tr-TR", stored: "xx", want: "en" },
    // Names that every object answers to are no languages either.
    { name: "stored constructor gives English", locale: "de-DE", stored: "constructor", want: "en" },
    { name: "stored toString gives English", locale: "de-DE", stored: "toString", want: "en" },
    { name: "stored __proto__ gives English", locale: "de-DE", stored: "__proto__", want: "en" },
    { name: "no browser language gives Turkish", locale: "en-US", noLanguage: true, want: "tr" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { page, ctx, errors } = await pageIn(c);
      assert.equal(await page.$eval("html", (e) => e.lang), c.want);
      assert.equal(await page.$eval("#lang", (e) => e.value), c.want);
      assert.equal(await text(page, "#bGo"), START_TEXT[c.want]);
      assert.equal(await text(page, "#status"), READY[c.want]);
      assert.equal(await page.evaluate(() => localStorage.getItem("fd_lang")), c.want);
      assert.equal(await page.title(), "Fendrilo | Kopya Resim Bulucu");
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});

describe("switching language", () => {
  it("relabels everything, the status line and the controls' names too, keeps the selects' values and survives a reload", async () => {
    const { page, ctx, errors } = await pageIn({ locale: "en-US" });
    await page.selectOption("#lvl", "1");
    await page.selectOption("#flt", "sim");
    await page.selectOption("#lang", "de");
    assert.equal(await page.$eval("html", (e) => e.lang), "de");
    assert.equal(await text(page, "h1"), "Weniger Kopien. Mehr Erinnerungen.");
    assert.equal(await page.$eval("#lvl", (e) => e.value), "1");
    assert.equal(await page.$eval("#lvl", (e) => e.selectedOptions[0].textContent), "Sehr ähnliche Bilder");
    assert.equal(await page.$eval("#flt", (e) => e.value), "sim");
    assert.equal(await page.$eval("#flt", (e) => e.options.length), 5);
    assert.equal(await page.$$eval("#gdl li", (l) => l.length), 7);
    assert.equal(await text(page, "#selinfo"), "0 gewählt · 0,0 KB");
    assert.equal(await text(page, "#bDel"), "🗑 Ausgewählte in den Papierkorb");
    assert.equal(await text(page, "#bSmart"), "Intelligente Auswahl ▾");
    assert.equal(await text(page, "#flist"), "📁Ihre Ordner erscheinen hier.Fügen Sie unten einen Ordner hinzu.");
    assert.equal(await text(page, "#rows"), READY.de);
    assert.equal(await text(page, "#status"), READY.de);
    const names = await page.$$eval("#lang, #flt, #selAll, .tb .sq, #tbl", (l) => l.map((e) => e.getAttribute("aria-label")));
    assert.deepEqual(names, ["Sprache", "Vorheriges Ergebnis", "Nächstes Ergebnis", "Ergebnisse filtern", "Duplikat-Kandidaten", "Alle aufgeführten Zeilen auswählen"]);

    await page.reload();
    assert.equal(await page.$eval("#lang", (e) => e.value), "de");
    assert.equal(await text(page, "#status"), READY.de);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("has all texts in every language and names the web address's domain", async () => {
    const { page, ctx } = await pageIn({ locale: "en-US" });
    const domain = (await text(page, "#bWeb")).replace("🌐 ", "");
    assert.match(domain, /^[a-z0-9.-]+\.[a-z]+$/);
    const tables = await page.evaluate(() => T);
    const keys = Object.keys(tables.tr).sort();
    assert.equal(keys.length, 152);
    for (const code of ["tr", "en", "de", "es"]) {
      assert.deepEqual(Object.keys(tables[code]).sort(), keys, code);
      assert.equal(tables[code].gl.length, 7, code);
      assert.ok(tables[code].abw.includes(domain), `${code} abw names ${domain}`);
      assert.ok(tables[code].abv.includes("2.1"), code);
      assert.equal(tables[code].empty.split("<br>").length, 2, code);
      for (const k of keys) {
        const v = k === "gl" ? tables[code][k].join(" ") : tables[code][k];
        assert.ok(v.trim().length > 0, `${code}.${k}`);
        assert.doesNotMatch(v.replace("<br>", ""), /[<>&"']/, `${code}.${k} holds markup characters`);
      }
    }
    // German and Spanish are translations, not English left in place.
    for (const code of ["de", "es"]) {
      const same = keys.filter((k) => k !== "gl" && tables[code][k] === tables.en[k]);
      assert.ok(same.length <= 3, `${code} repeats English for ${same}`);
      assert.notDeepEqual(tables[code].gl, tables.en.gl);
    }
    await ctx.close();
  });
});

describe("page functions", () => {
  it("format sizes, fill texts, escape markup and tolerate plain replies", async () => {
    const { page, ctx } = await pageIn({ locale: "en-US" });
    const sizes = [
      [0, "0,0 KB"], [500, "0,5 KB"], [256, "0,3 KB"], [1023, "1,0 KB"], [1048575, "1024,0 KB"],
      [1048576, "1,0 MB"], [1310720, "1,3 MB"], [1073741824, "1,00 GB"], [1207959552, "1,13 GB"],
    ];
    for (const [b, want] of sizes) assert.equal(await page.evaluate((n) => fmt(n), b), want, `fmt(${b})`);

    const texts = [
      ["tr", "sel", [3, "1,5 MB"], "3 seçili · 1,5 MB"],
      ["en", "sel", [12345, "x"], "12345 selected · x"],
      ["de", "done", [2, 5], "Scan beendet: 2 Gruppen, 5 überflüssige Kopien."],
      ["es", "confirm", [1234], "Se enviarán 1234 archivos a la Papelera. ¿Continuar?"],
      // Counts take the word form of their number.
      ["en", "confirm", [1], "1 file will be moved to the Recycle Bin. Continue?"],
      ["en", "done", [1, 1], "Scan finished: 1 group, 1 extra copy found."],
      ["en", "moved", [0, "0,0 KB"], "0 files moved to the Recycle Bin (0,0 KB)."],
      ["de", "confirm", [1], "1 Datei wird in den Papierkorb verschoben. Fortfahren?"],
      ["de", "done", [1, 3], "Scan beendet: 1 Gruppe, 3 überflüssige Kopien."],
      ["es", "confirm", [1], "Se enviará 1 archivo a la Papelera. ¿Continuar?"],
      ["es", "sel", [1, "x"], "1 seleccionada · x"],
      ["es", "done", [2, 1], "Escaneo terminado: 2 grupos, 1 copia sobrante."],
      ["tr", "moved", [1, "x"], "1 dosya Geri Dönüşüm Kutusuna taşındı (x)."],
      // What is left after a deletion.
      ["tr", "left", [1, 2], "1 grup, 2 fazladan kopya kaldı."],
      ["en", "left", [1, 2], "1 group, 2 extra copies left."],
      ["en", "left", [0, 0], "0 groups, 0 extra copies left."],
      ["de", "left", [2, 1], "2 Gruppen, 1 überflüssige Kopie übrig."],
      ["es", "left", [1, 1], "Quedan 1 grupo y 1 copia sobrante."],
      ["es", "swn", [1], "1 encontrada"],
      ["es", "swn", [40], "40 encontradas"],
      ["en", "no-such-key", [], "no-such-key"],
    ];
    for (const [lang, key, args, want] of texts) {
      assert.equal(await page.evaluate(([l, k, a]) => { setLang(l); return t(k, ...a); }, [lang, key, args]), want);
    }
    assert.equal(await page.evaluate(() => esc(`a&b<c>"d'e`)), "a&amp;b&lt;c&gt;&quot;d&#39;e");
    assert.equal(await page.evaluate(() => esc(42)), "42");
    assert.deepEqual(await page.evaluate(() => post("/api/ping")), {});
    await ctx.close();
  });

  it("shows the server's refusals and failure reasons in the page's language, and unknown texts as they come", async () => {
    const { page, ctx } = await pageIn({ locale: "en-US" });
    const refusals = [
      ["en", "Tarama zaten sürüyor", "A scan is already running"],
      ["de", "Tarama sürerken silinemez", "Während eines Scans kann nichts gelöscht werden"],
      ["en", "Klasör yolu tam değil: photos/2024", "The folder path is not complete: photos/2024"],
      ["es", "Klasör bulunamadı: /gone: really", "No se encontró la carpeta: /gone: really"],
      ["en", "Bu bir klasör değil: /a/b.jpg", "This is not a folder: /a/b.jpg"],
      ["de", "Klasör okunamıyor: /root", "Der Ordner kann nicht gelesen werden: /root"],
      ["tr", "Klasör okunamıyor: /root", "Klasör okunamıyor: /root"],
      ["en", "Bu klasör korunamaz: /a: b", "This folder cannot be kept: /a: b"],
      ["es", "Tarama sürerken geri alınamaz", "No se puede deshacer nada mientras hay un escaneo en curso"],
      ["en", "Sunucu meşgul", "Sunucu meşgul"],
    ];
    for (const [lang, said, want] of refusals) {
      assert.equal(await page.evaluate(([l, s]) => { setLang(l); return srv(s); }, [lang, said]), want, said);
    }
    const fails = [
      ["en", "IMG_1.jpg: taramadan sonra değişti", "IMG_1.jpg: changed since the scan"],
      // A name holding ": " and a reason's words: only the ending is the reason.
      ["en", "a: artık diskte yok: izin yok.jpg: artık diskte yok", "a: artık diskte yok: izin yok.jpg: no longer on disk"],
      ["de", "b.png: grubun kalan tek kopyası", "b.png: jetzt die einzige verbliebene Kopie der Gruppe, behalten"],
      ["es", "c.gif: sonuçlar değişti, yeniden tarayın", "c.gif: los resultados han cambiado, vuelve a escanear"],
      ["en", "d.jpg: Geri Dönüşüm Kutusuna taşınamadı (kod 15)", "d.jpg: could not be moved to the Recycle Bin (code 15)"],
      ["es", "e (1).jpg: Geri Dönüşüm Kutusuna sığmıyor", "e (1).jpg: no cabe en la Papelera"],
      ["de", "f.jpg: Geri Dönüşüm Kutusu dolu", "f.jpg: der Papierkorb ist voll"],
      ["en", "g.jpg: dosya hâlâ yerinde (kullanımda olabilir)", "g.jpg: the file is still in place (it may be in use)"],
      ["de", "i.jpg: taramadan sonra değişti; yerine geri konamadı: /home/a/.local/share/Trash/files/i.jpg",
        "i.jpg: seit dem Scan geändert; konnte nicht zurückgelegt werden, liegt jetzt unter /home/a/.local/share/Trash/files/i.jpg"],
      ["de", "j.jpg: korunan klasörde", "j.jpg: im geschützten Ordner"],
      ["en", "k.jpg: artık Geri Dönüşüm Kutusunda yok", "k.jpg: no longer in the Recycle Bin"],
      ["es", "l.jpg: geri yüklenemedi (kod 5)", "l.jpg: no se pudo devolver a su sitio (código 5)"],
      ["en", "t copy.png: başka bir yoldan aynı dosya", "t copy.png: the same file through another path"],
      ["de", "m.jpg: klasör değişti", "m.jpg: sein Ordner wurde ersetzt"],
      ["es", "n.jpg: Geri Dönüşüm Kutusunda duruyor: /mnt/b/.Trash-1000/files/n.jpg",
        "n.jpg: sigue en la Papelera, en /mnt/b/.Trash-1000/files/n.jpg"],
      ["en", "h.jpg: something new", "h.jpg: something new"],
      ["en", "taramadan sonra değişti", "taramadan sonra değişti"],
    ];
    for (const [lang, line, want] of fails) {
      assert.equal(await page.evaluate(([l, s]) => { setLang(l); return failText(s); }, [lang, line]), want, line);
    }
    // Every reason and refusal the page knows is recognised in its own Turkish form.
    const unknown = await page.evaluate(() => {
      setLang("en");
      return [...REFUSALS.filter((k) => srv(T.tr[k].replace("{0}", "/x")) !== t(k, "/x")),
        ...REASONS.filter((k) => failText("n: " + T.tr[k].replace("{0}", "7")) !== "n: " + t(k, "7"))];
    });
    assert.deepEqual(unknown, []);
    await ctx.close();
  });

  it("names the platform it runs on in the footer", async () => {
    const { page, ctx } = await pageIn({ locale: "en-US" });
    assert.match(await text(page, ".foot"), /Fendrilo 2\.1 · Linux$/);
    await ctx.close();
  });

  it("pings at load with the marker the server accepts", async () => {
    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    const ping = page.waitForRequest((r) => r.url().endsWith("/api/ping"));
    await page.goto(app.url);
    const req = await ping;
    assert.equal(req.method(), "POST");
    assert.equal(req.postData(), null);
    const marker = req.headers()["x-fd"];
    assert.equal(marker.length, 1);
    const send = (m) => fetch(new URL("/api/ping", app.url), { method: "POST", headers: { "X-FD": m } });
    assert.equal((await send(marker)).status, 200);
    assert.equal((await send(marker === "Z" ? "Y" : "Z")).status, 403);
    await ctx.close();
  });
});

describe("heartbeat", () => {
  it("says goodbye when the page goes away, and the process then ends", { timeout: 60000 }, async () => {
    const own = await startApp(tempDir("bye"));
    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    const ping = page.waitForRequest((r) => r.url().endsWith("/api/ping"));
    await page.goto(own.url);
    await ping;
    await page.goto("about:blank");
    // Only a bye ends the process this soon: without one it waits ten minutes for pings.
    assert.equal(await own.exited, 0);
    await ctx.close();
    await own.stop();
  });
});

describe("folder list", () => {
  const entries = (page) => page.$$eval("#flist .fi", (l) => l.map((e) => ({ text: e.textContent, on: e.classList.contains("on") })));

  it("starts empty, refuses to scan without folders and follows the paste rules", async () => {
    const { page, ctx, errors, dialogs } = await pageIn({ locale: "en-US" });
    const scans = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/scan")) scans.push(r); });

    assert.equal(await page.$$eval("#flist br", (l) => l.length), 1);
    await page.click("#bGo");
    assert.deepEqual(await dialogs.next(), { type: "alert", message: "Add a folder first.", value: "" });
    await page.click("#bRem"); // nothing selected: nothing happens
    assert.deepEqual(await entries(page), []);

    const paste = async (answer) => {
      dialogs.answer(answer);
      await page.click("button.lnk");
      const d = await dialogs.next();
      assert.equal(d.type, "prompt");
      assert.equal(d.message, "Paste the folder path:");
      assert.equal(d.value, "");
    };
    const steps = [
      ['  " /photos/with spaces "  ', [{ text: "📁  /photos/with spaces ", on: true }]],
      ["/a", [{ text: "📁  /photos/with spaces ", on: false }, { text: "📁 /a", on: true }]],
      ["/A", [{ text: "📁  /photos/with spaces ", on: false }, { text: "📁 /a", on: false }, { text: "📁 /A", on: true }]],
      ["/a", [{ text: "📁  /photos/with spaces ", on: false }, { text: "📁 /a", on: true }, { text: "📁 /A", on: false }]],
      ["ALL", [{ text: "📁 Whole computer (fixed drives)", on: true }]],
      ["/b", [{ text: "📁 /b", on: true }]],
      ["   ", [{ text: "📁 /b", on: true }]],
      [false, [{ text: "📁 /b", on: true }]],
      [`<i>x</i>&'"`, [{ text: "📁 /b", on: false }, { text: `📁 <i>x</i>&'`, on: true }]],
    ];
    for (const [answer, want] of steps) {
      await paste(answer);
      assert.deepEqual(await entries(page), want, `after pasting ${JSON.stringify(answer)}`);
    }
    assert.equal(await page.$$eval("#flist i", (l) => l.length), 0, "a pasted path never becomes markup");

    await page.click("#flist .fi >> nth=0");
    await page.click("#bRem");
    assert.deepEqual(await entries(page), [{ text: `📁 <i>x</i>&'`, on: false }]);
    await page.click("#bRem");
    assert.deepEqual(await entries(page), [{ text: `📁 <i>x</i>&'`, on: false }]);

    dialogs.answer(false);
    await page.click("#bAll");
    const q = await dialogs.next();
    assert.equal(q.type, "confirm");
    assert.equal(q.message, "All fixed drives will be scanned. This can take a while. Start?");
    assert.deepEqual(await entries(page), [{ text: `📁 <i>x</i>&'`, on: false }]);
    assert.equal(scans.length, 0);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  it("adds the folder picked in the desktop dialog, or asks for a path when it is cancelled, and says what the list holds", async () => {
    const { page, ctx, dialogs } = await pageIn({ locale: "en-US" });
    const focused = () => page.evaluate(() => document.activeElement.textContent);
    app.setPick("/home/someone/Pictures/2024 trip");
    await page.click("#bAdd");
    await until(page, () => document.querySelectorAll("#flist .fi").length === 1);
    assert.equal(await text(page, "#flist .fi"), "📁 /home/someone/Pictures/2024 trip");
    assert.equal(await text(page, "#status"), "1 folder. Ready to scan.");
    // The focus is on the entry a screen reader has just been told of.
    assert.equal(await focused(), "📁 /home/someone/Pictures/2024 trip");

    app.setPick("");
    dialogs.answer(false);
    await page.click("#bAdd");
    const d = await dialogs.next();
    assert.equal(d.type, "prompt");
    assert.equal(d.message, "Paste the folder path:");
    assert.equal(await page.$$eval("#flist .fi", (l) => l.length), 1);
    assert.equal(await text(page, "#status"), "1 folder. Ready to scan.");
    assert.match(app.calls(), /^zenity /m);

    // A path pasted, then the whole computer, then an entry removed: the idle line follows the list.
    const steps = [["/photos", "2 folders. Ready to scan.", "📁 /photos"], ["ALL", "Whole computer. Ready to scan.", "📁 Whole computer (fixed drives)"]];
    for (const [path, status, entry] of steps) {
      dialogs.answer(path);
      await page.click("button.lnk");
      await dialogs.next();
      assert.equal(await text(page, "#status"), status);
      assert.equal(await focused(), entry);
    }
    await page.click("#bRem");
    assert.equal(await text(page, "#status"), "Ready. Add a folder to begin.");
    await ctx.close();
  });
});

describe("guide and about", () => {
  it("open, close by OK, backdrop and Escape, and ask the server to open the web page", async () => {
    const { page, ctx, errors } = await pageIn({ locale: "en-US" });
    await page.click("text=Guide");
    assert.ok(await shownBox(page, "gd"));
    assert.equal(await text(page, "#gdl li >> nth=0"), "Add a folder or press “Scan whole computer”.");
    await page.keyboard.press("Escape");
    assert.ok(!(await shownBox(page, "gd")));
    await page.click("text=Guide");
    await page.mouse.click(5, 5); // the backdrop
    assert.ok(!(await shownBox(page, "gd")));
    await page.click("text=Guide");
    await page.click("#gd button");
    assert.ok(!(await shownBox(page, "gd")));

    await page.click("text=About");
    assert.ok(await shownBox(page, "ab"));
    await page.click("#bWeb");
    await eventually(async () => /^xdg-open https:\/\//m.test(app.calls()), "the web page to be opened", 20000);
    const domain = (await text(page, "#bWeb")).replace("🌐 ", "");
    assert.ok(app.calls().includes(domain));
    await page.click("#ab .okr button");
    assert.ok(!(await shownBox(page, "ab")));
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});
