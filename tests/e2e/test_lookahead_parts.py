"""The look-ahead brings a page with its parts: a page linked from the one the browser shows is
fetched ahead together with its style sheet, script, icon and the images a desktop browser takes
from its srcset and picture sources, before the other links; the click then asks nothing of the
origin."""

import time

from lib import E2ETestCase, Reply

# Only the picture's AVIF source is taken: the first source lacks a format browsers decode, the
# second is for narrow screens only. From the srcsets a window 1280 CSS pixels wide takes 1400w,
# 1300w (not 1200w) and, at half its width, 700w.
PAGE_B = """<html><head><title>B</title>
<link rel=stylesheet href="/b/style.css?v=3">
<link rel='icon' href='/b/icon.png'>
<script src="/b/app.js"></script>
</head><body><h1>B</h1>
<img src="/b/plain.png" alt="plain">
<img src="/b/fallback.jpg" srcset="/b/w400.jpg 400w, /b/w1400.jpg 1400w, /b/w2000.jpg 2000w" alt="srcset">
<img srcset="/b/v1200.jpg 1200w, /b/v1300.jpg 1300w" alt="wide">
<img srcset="/b/h600.jpg 600w, /b/h700.jpg 700w" sizes="(min-width: 1000px) 50vw, 100vw" alt="half">
<picture>
<source type="image/x-unknown" srcset="/b/pic.unknown">
<source media="(max-width: 600px)" type="image/png" srcset="/b/narrow.png">
<source type="image/avif" srcset="/b/pic.avif 1x, /b/pic-2x.avif 2x">
<source type="image/webp" srcset="/b/pic.webp">
<source type="image/svg+xml" srcset="/b/pic.svg">
<img src="/b/pic.jpg" alt="picture">
</picture>
</body></html>"""

# What the browser fetches for B, and what it never does (the other candidates).
PARTS = {
    "/b/style.css": ("text/css", b"h1 { color: #345; }"),
    "/b/app.js": ("text/javascript", b"document.documentElement.dataset.ran = 'yes';"),
    "/b/icon.png": ("image/png", b"\x89PNG\r\n\x1a\n"),
    "/b/plain.png": ("image/png", b"\x89PNG\r\n\x1a\n"),
    "/b/w1400.jpg": ("image/jpeg", b"\xff\xd8\xff"),
    "/b/v1300.jpg": ("image/jpeg", b"\xff\xd8\xff"),
    "/b/h700.jpg": ("image/jpeg", b"\xff\xd8\xff"),
    "/b/pic.avif": ("image/avif", b"\x00\x00\x00\x1cftypavif"),
}
NEVER = ["/b/fallback.jpg", "/b/w400.jpg", "/b/w2000.jpg", "/b/v1200.jpg", "/b/h600.jpg", "/b/pic.unknown",
         "/b/narrow.png", "/b/pic-2x.avif", "/b/pic.webp", "/b/pic.svg", "/b/pic.jpg"]


def page(title, links):
    anchors = "".join(f'<p><a href="{link}">{link}</a></p>' for link in links)
    return f"<html><head><title>{title}</title></head><body><h1>{title}</h1>{anchors}</body></html>"


class LookAheadPartsTest(E2ETestCase):
    def wait_for_paths(self, origin, paths, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(path in [r.path for r in origin.requests] for path in paths):
                return
            time.sleep(0.1)
        self.fail(f"the origin was never asked for all of {paths}; it saw {origin.requests}")

    def test_a_page_fetched_ahead_brings_its_parts_and_the_click_asks_the_origin_nothing(self):
        origin = self.start_origin()
        origin.route("/a.html", Reply(body=page("A", ["/b.html", "/c.html"])))
        origin.route("/b.html", Reply(body=PAGE_B))
        origin.route("/c.html", Reply(body=page("C", [])))
        for path, (kind, body) in PARTS.items():
            origin.route(path, Reply(body=body, content_type=kind))
        for path in NEVER:
            origin.route(path, Reply(body=b"never", content_type="image/png"))
        proxy = self.start_tarvello()
        # The window of the usual desktop screen the look-ahead chooses images for (headless
        # Chromium's own default is a small 800 x 600).
        browser = self.chromium(proxy.port, extra_args=["--window-size=1280,800"])

        self.assertIn("<h1>A</h1>", browser.dump_dom(origin.url("/a.html")))
        self.wait_for_paths(origin, ["/b.html", "/c.html"] + list(PARTS))
        time.sleep(1.5)
        ahead = [r for r in origin.requests if r.header("Sec-Purpose") == "prefetch"]
        # The browser itself asked for A and, lacking an icon link there, the site's icon.
        self.assertLessEqual({r.path for r in origin.requests if r not in ahead}, {"/a.html", "/favicon.ico"})
        paths = [r.path for r in ahead]
        self.assertEqual(sorted(paths), sorted(["/b.html", "/c.html"] + list(PARTS)), "each once, nothing else")
        # B's parts come before the next page's link: B without them would save little.
        self.assertEqual(paths[0], "/b.html")
        self.assertEqual(paths[-1], "/c.html")
        self.assertIn("/b/style.css?v=3", [r.target for r in ahead])

        before = len(origin.requests)
        dom = browser.dump_dom(origin.url("/b.html"))
        self.assertIn("<h1>B</h1>", dom)
        self.assertIn('data-ran="yes"', dom, "the script came from the cache and ran")
        time.sleep(1)
        clicked = [r for r in origin.requests[before:] if r.header("Sec-Purpose") != "prefetch"]
        self.assertEqual(clicked, [], "the click to B and its parts asked the origin")
        for path in ["/b.html"] + list(PARTS):
            proxy.wait_for_log(f"^Serving {origin.url(path)}[^ ]* from cache \\(")
