// Drives headless Chromium over the addresses the help page advertises. Called by
// test_addresses.py: node test_addresses_browser.js CONFIG_JSON. Prints one JSON object: the
// advertised addresses and what each one showed.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, 'node_modules', 'playwright-core'));

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

async function main() {
    const browser = await chromium.launch({
        executablePath: config.chromium,
        headless: true,
        proxy: { server: `http://127.0.0.1:${config.proxyPort}`, bypass: '<-loopback>' },
        args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run',
               '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
    });
    const result = { advertised: [], visits: [] };
    try {
        const page = await browser.newPage();
        await page.goto('http://tarvello/index.htm', { timeout: config.timeout * 1000 });
        result.advertised = await page.$$eval('td code', (codes) => codes.map((c) => c.textContent));
        for (const address of result.advertised.filter((a) => a.startsWith('http://tarvello/'))) {
            const response = await page.goto(address, { timeout: config.timeout * 1000 });
            const heading = await page.$eval('h1, h2, title', (e) => e.textContent).catch(() => '');
            result.visits.push({ address, url: page.url(), status: response ? response.status() : 0, heading });
            if (config.shots) {
                await page.screenshot({ path: path.join(config.shots, 'address-' +
                    address.replace(/[^A-Za-z]+/g, '-') + '.png') });
            }
        }
    } catch (error) {
        result.error = String(error && error.stack || error);
    } finally {
        await browser.close();
    }
    console.log(JSON.stringify(result));
}

main();
