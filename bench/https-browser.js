// bench/https-browser.js CONFIG_JSON: headless Chromium (Debian's, through the e2e tests'
// playwright-core) reads a few pages of an HTTPS site through the proxy, as a user clicks:
// the start page, then CLICKS times the page's "next" link (<link rel="next">, found as an <a>
// of the page and clicked in the page; its address opened when no anchor has it). It trusts what the NSS
// database under config.home holds, nothing else: certificate errors are not ignored, so one
// shows as a failed navigation or request (net::ERR_CERT_*).
// CONFIG_JSON: { chromium, proxyPort, home, start (https URL), clicks }.
// Prints one JSON object: per page its address, status, time to "load", responses, the issuer
// of its certificate as Chromium saw it, failed requests; and the totals.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'e2e', 'node_modules', 'playwright-core'));

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

async function main() {
    const browser = await chromium.launch({
        executablePath: config.chromium,
        headless: true,
        proxy: { server: `http://127.0.0.1:${config.proxyPort}`, bypass: '<-loopback>' },
        env: Object.assign({}, process.env, { HOME: config.home }),
        args: [
            '--no-sandbox',
            '--disable-quic',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
            '--disable-dev-shm-usage',
            '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
        ],
    });
    const page = await (await browser.newContext()).newPage();
    page.setDefaultTimeout(30000);
    let current = null;
    page.on('response', (response) => {
        if (current) {
            current.responses += 1;
            if (response.status() >= 400) {
                current.bad.push(`${response.status()} ${response.url()}`);
            }
        }
    });
    page.on('requestfailed', (request) => {
        if (current) {
            current.failed.push(`${request.failure().errorText} ${request.url()}`);
        }
    });

    const pages = [];
    const open = async (address, click) => {
        current = { address, responses: 0, failed: [], bad: [] };
        const t0 = Date.now();
        let response = null;
        try {
            if (click) {
                [response] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), click()]);
            } else {
                response = await page.goto(address, { waitUntil: 'load' });
            }
            current.status = response ? response.status() : 0;
            const security = response ? await response.securityDetails() : null;
            current.issuer = security ? security.issuer : null;
            current.protocol = security ? security.protocol : null;
        } catch (error) {
            current.status = 0;
            current.error = String(error.message).split('\n')[0];
        }
        current.ms = Date.now() - t0;
        current.clicked = Boolean(click);
        current.address = page.url();
        pages.push(current);
    };

    await open(config.start, null);
    for (let n = 0; n < config.clicks; n++) {
        const next = await page.evaluate(() => {
            const link = document.querySelector('link[rel="next"]');
            return link ? link.href : null;
        });
        if (!next) {
            break;
        }
        const anchor = await page.evaluate((target) => {
            const a = [...document.querySelectorAll('a[href]')].find((e) => e.href === target);
            if (a) {
                a.setAttribute('data-bench-next', '1');
            }
            return Boolean(a);
        }, next);
        await open(next, anchor ? () => page.$eval('a[data-bench-next]', (a) => a.click()) : null);
        if (!anchor) {
            pages[pages.length - 1].clicked = false;
        }
    }
    await browser.close();

    const everything = pages.flatMap((p) => p.failed.concat(p.error ? [p.error] : []));
    console.log(JSON.stringify({
        pages,
        loaded: pages.filter((p) => p.status === 200 && p.failed.length === 0 && p.bad.length === 0).length,
        certificate_errors: everything.filter((e) => /ERR_CERT|CERT_|SSL_PROTOCOL|ERR_SSL/.test(e)).length,
        failed_requests: pages.reduce((n, p) => n + p.failed.length, 0),
    }));
}

main().catch((error) => {
    console.log(JSON.stringify({ fatal: String(error.stack || error) }));
    process.exit(1);
});
