// bench/real-network-browser.js CONFIG_JSON: headless Chromium (Debian's, through the e2e tests'
// playwright-core) loads one page LOADS times, each in a fresh browser context (an empty cache of
// its own, new connections), through the proxy at 127.0.0.1:proxyPort, or straight to the origin
// when proxyPort is 0. The time of a load runs from the navigation's start to the page's "load"
// event (every part in).
// CONFIG_JSON: { chromium, proxyPort, url, loads }.
// Prints one JSON object: { ms: [per load], failed: [requests that failed], bad: [statuses >= 400] }.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'e2e', 'node_modules', 'playwright-core'));

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

async function main() {
    const options = {
        executablePath: config.chromium,
        headless: true,
        args: [
            '--no-sandbox',
            '--disable-quic',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
            '--disable-dev-shm-usage',
            `--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE ${new URL(config.url).hostname}`,
        ],
    };
    if (config.proxyPort) {
        options.proxy = { server: `http://127.0.0.1:${config.proxyPort}`, bypass: '<-loopback>' };
    }
    const browser = await chromium.launch(options);
    const result = { ms: [], failed: [], bad: [] };
    for (let n = 0; n < config.loads; n++) {
        const context = await browser.newContext();
        const page = await context.newPage();
        page.setDefaultTimeout(30000);
        page.on('requestfailed', (request) => result.failed.push(`${request.failure().errorText} ${request.url()}`));
        page.on('response', (response) => {
            if (response.status() >= 400) {
                result.bad.push(`${response.status()} ${response.url()}`);
            }
        });
        await page.goto(config.url, { waitUntil: 'load' });
        const ms = await page.evaluate(() => {
            const [entry] = performance.getEntriesByType('navigation');
            return entry.loadEventStart;
        });
        result.ms.push(Math.round(ms * 10) / 10);
        await context.close();
    }
    await browser.close();
    console.log(JSON.stringify(result));
}

main().catch((error) => {
    console.log(JSON.stringify({ fatal: String(error.stack || error) }));
    process.exit(1);
});
