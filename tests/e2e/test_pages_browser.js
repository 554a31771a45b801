// Drives headless Chromium (Debian's, through playwright-core) over the proxy's own pages.
// Called by test_pages.py: node test_pages_browser.js CONFIG_JSON. Prints one JSON object with
// what it saw; screenshots go to config.shots.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, 'node_modules', 'playwright-core'));

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const result = { steps: [] };

function note(step, data) {
    result.steps.push(Object.assign({ step }, data));
}

async function shot(target, name) {
    const file = path.join(config.shots, name + '.png');
    await target.screenshot({ path: file, fullPage: true });
}

// The frame of the menu page that shows the pages.
function mainFrame(page) {
    return page.frame({ name: 'principal' });
}

async function main() {
    const browser = await chromium.launch({
        executablePath: config.chromium,
        headless: true,
        proxy: { server: `http://127.0.0.1:${config.proxyPort}`, bypass: '<-loopback>' },
        args: [
            '--no-sandbox',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
            '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
        ],
    });
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 760 } });
    const page = await context.newPage();
    page.setDefaultTimeout(20000);

    // The menu: a frame set whose main frame shows the configuration.
    await page.goto('http://tarvello/', { waitUntil: 'load' });
    await mainFrame(page).waitForSelector('h1');
    note('menu', { title: await page.title(), frame: await mainFrame(page).title() });
    await page.screenshot({ path: path.join(config.shots, 'menu.png') });

    // Every entry of the menu bar.
    const bar = page.frame({ name: 'barra' });
    for (const [label, name] of [['Configuración', 'config'], ['Anticipación', 'ahead'], ['Atajos', 'alias'],
                                 ['Correo', 'email'], ['Ayuda', 'help']]) {
        await Promise.all([mainFrame(page).waitForNavigation({ waitUntil: 'load' }),
                           bar.click(`text=${label}`)]);
        const frame = mainFrame(page);
        note('menu-entry', { label, url: frame.url(), h1: await frame.textContent('h1') });
        await page.screenshot({ path: path.join(config.shots, `frame-${name}.png`) });
    }

    // Each page on its own, for full-length screenshots.
    for (const name of ['CONFIG', 'AHEAD', 'ALIAS', 'EMAIL', 'CONFIG?PART=6', 'CONFIG?PART=7', 'NOSUCHPAGE']) {
        const address = name.includes('?') ? name : name + '?';
        const response = await page.goto(`http://tarvello/${address}`);
        note('page', { name, status: response.status(), h1: await page.textContent('h1'),
                       text: (await page.textContent('body')).slice(0, 2000) });
        await shot(page, 'page-' + name.replace(/[^A-Za-z0-9]+/g, '_'));
    }

    // Each page's name alone, as a bookmark or a reload asks for it.
    for (const name of ['CONFIG', 'AHEAD', 'ALIAS', 'EMAIL', 'MENU', 'config']) {
        const response = await page.goto(`http://tarvello/${name}`, { waitUntil: 'load' });
        const frame = name === 'MENU' ? mainFrame(page) : page;
        await frame.waitForSelector('h1');
        note('bookmark', { name, status: response.status(), h1: await frame.textContent('h1') });
    }

    // The configuration page: fields of two sections (Conexiones, Anticipación), then its one Guardar.
    await page.goto('http://tarvello/CONFIG?');
    const connections = () => page.locator('form', { has: page.locator('input[name="_TIMEOUT"]') });
    const section = (legend) => page.locator('fieldset', { has: page.locator(`legend:text-is("${legend}")`) });
    await section('Conexiones').locator('input[name="_TIMEOUT"]').fill(String(config.timeout));
    await section('Conexiones').locator('input[name="_RETRY"]').fill(String(config.retry));
    await section('Anticipación').locator('input[name="_OUTSOCKNO"]').fill(String(config.outgoing));
    const saveButtons = await page.locator('button:text-is("Guardar")').count();
    await Promise.all([page.waitForNavigation(), page.click('button:text-is("Guardar")')]);
    const savedAt = page.url();
    note('config-saved', { timeout: await page.inputValue('input[name="_TIMEOUT"]'), url: savedAt,
                           outgoing: await page.inputValue('input[name="_OUTSOCKNO"]'), saveButtons,
                           notice: await page.locator('.aviso.hecho').count() });
    await shot(page, 'config-saved');
    // Enter in the address bar after saving: the same page, without the notice.
    const again = await page.goto(savedAt);
    note('config-reloaded', { status: again.status(), h1: await page.textContent('h1'),
                              notice: await page.locator('.aviso').count() });

    // A time-out that is not a number (as a browser without number fields sends it): refused.
    await connections().locator('input[name="_TIMEOUT"]').evaluate((input) => { input.type = 'text'; });
    await connections().locator('input[name="_TIMEOUT"]').fill('abc');
    await Promise.all([page.waitForNavigation(), connections().locator('button').click()]);
    note('bad-number', { error: await page.locator('.aviso.error').textContent(),
                         timeout: await page.inputValue('input[name="_TIMEOUT"]') });
    await shot(page, 'config-bad-number');

    // A visit to a named site teaches its word; its page has an e-mail link.
    await page.goto(config.siteUrl);
    note('site', { h1: await page.textContent('h1') });

    // The word alone as the address: a 302 to the site.
    const statuses = [];
    page.on('response', (response) => statuses.push([response.url(), response.status()]));
    await page.goto(`http://${config.word}/`);
    note('shortcut', { url: page.url(), statuses, h1: await page.textContent('h1') });
    page.removeAllListeners('response');

    // A word with no single site: the choice page, inside the menu with its bar.
    await page.goto(`http://${config.unknownWord}/`, { waitUntil: 'load' });
    await mainFrame(page).waitForSelector('h1');
    const choiceBar = page.frame({ name: 'barra' });
    note('choice', { url: page.url(), h1: await mainFrame(page).textContent('h1'),
                     bar: await choiceBar.textContent('nav'), frameUrl: mainFrame(page).url() });
    await page.screenshot({ path: path.join(config.shots, 'choice.png') });

    // The help page offers each command as a link.
    await page.goto('http://tarvello/index.htm');
    const commandLinks = await page.locator('a.orden').count();
    await shot(page, 'help');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a.orden >> nth=1')]);
    await mainFrame(page).waitForSelector('h1');
    note('help', { commandLinks, url: page.url(), h1: await mainFrame(page).textContent('h1') });

    // The e-mail book: the address is listed; export its day.
    await page.goto('http://tarvello/EMAIL?');
    const listed = await page.locator(`text=${config.email}`).count();
    const [download] = await Promise.all([page.waitForEvent('download'),
                                          page.click('a:has-text("Exportar")')]);
    const exported = fs.readFileSync(await download.path(), 'latin1');
    note('export', { listed, exported, suggested: download.suggestedFilename() });
    await shot(page, 'email-listed');

    // Another site frames the real confirmation page (token and all): the browser refuses to show it.
    const confirmation = new URL(await page.getAttribute('a.borrar', 'href'), page.url()).href;
    await page.goto(config.framingUrl + '#' + encodeURIComponent(confirmation), { waitUntil: 'load' });
    await page.waitForTimeout(1000);
    const framed = page.frames().find((frame) => frame !== page.mainFrame());
    let framedText = '';
    try {
        framedText = await framed.textContent('body', { timeout: 2000 });
    } catch (error) {
        framedText = '(unreadable)';
    }
    note('framed', { url: framed ? framed.url() : '(none)', text: framedText });
    await shot(page, 'framed');
    // Without the token the confirmation page is refused.
    const tokenless = await page.goto(confirmation.replace(/&_TOKEN=[0-9a-f]*/, ''));
    note('tokenless', { status: tokenless.status() });
    await page.goto('http://tarvello/EMAIL?');

    // Delete the address, with the confirmation page in between.
    await Promise.all([page.waitForNavigation(), page.click('a.borrar')]);
    note('confirm', { h1: await page.textContent('h1'), url: page.url() });
    await shot(page, 'email-confirm');
    await Promise.all([page.waitForNavigation(), page.click('a:has-text("Sí, borrar")')]);
    note('deleted', { listed: await page.locator(`text=${config.email}`).count() });
    await shot(page, 'email-deleted');

    // The shortcuts page lists the learnt word.
    await page.goto(`http://tarvello/ALIAS?_MASK=${config.word}`);
    note('alias', { listed: await page.locator(`text=${config.word}`).count() });
    await shot(page, 'alias-listed');

    // Another site's page asks for a change: refused, nothing changes.
    await page.goto(config.evilUrl, { waitUntil: 'load' });
    await page.waitForTimeout(500);
    const refused = await page.goto(`http://tarvello/CONFIG?PART=2&_TIMEOUT=${config.evilTimeout}`);
    note('refused', { status: refused.status(), text: await page.textContent('body') });
    await shot(page, 'refused');

    await browser.close();
}

main().then(() => {
    process.stdout.write(JSON.stringify(result) + '\n');
}).catch((error) => {
    result.error = String(error && error.stack || error);
    process.stdout.write(JSON.stringify(result) + '\n');
    process.exit(1);
});
