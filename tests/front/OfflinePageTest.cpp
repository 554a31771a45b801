#include "front/OfflinePage.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvello
{
namespace
{

std::string pageFile(const std::string& type, const std::string& body, int status = 200)
{
    return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nX-Tarvello-Request-Time: 1\r\nX-Tarvello-Response-Time: 2\r\n\r\n" + body;
}

TEST(OfflinePageTest, TitlesComeFromHtmlPagesOnly)
{
    test::TempDir dir;
    struct Case
    {
        std::string file;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {pageFile("text/html; charset=utf-8", "<html><head><title>Recetas</title></head></html>"), "Recetas"},
        {pageFile("text/html", "<html><body>no title</body></html>"), ""},
        {pageFile("image/gif", "GIF89a<title>not a page</title>"), std::nullopt},
        {pageFile("text/html", "<title>moved</title>", 301), std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>no times</title>", std::nullopt},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        const std::string path = dir.file(std::to_string(++i));
        test::TempDir::write(path, c.file);
        EXPECT_EQ(OfflinePage::titleOf(path), c.title) << c.file;
    }
    EXPECT_EQ(OfflinePage::titleOf(dir.file("missing")), std::nullopt);
}

// Titles and addresses come from sites: none of them may become markup of a control page.
TEST(OfflinePageTest, WhatSitesWroteIsShownAsText)
{
    test::TempDir dir;
    const std::string path = dir.file("2");
    test::TempDir::write(path, pageFile("text/html", "<title>&lt;script&gt;alert(1)&lt;/script&gt;</title>"));
    test::TempDir::write(dir.file("3"), pageFile("text/html", "<title>T</title>"));
    const std::vector<DiskCache::Listed> pages = {{"http://a.example/\"><script>x</script>", path, false},
                                                  {"http://b.example/p", dir.file("3"), true}};
    OfflinePage::View view;
    view.search = "\"><b>";
    view.waiting = {"http://c.example/<i>"};
    const std::string page = OfflinePage::reply(pages, view);
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("http://c.example/&lt;i&gt;"), std::string::npos);
    EXPECT_NE(page.find("Ninguna p&aacute;gina guardada coincide"), std::string::npos);
    view.search.clear();
    const std::string all = OfflinePage::reply(pages, view);
    EXPECT_NE(all.find("<h3>a.example</h3>"), std::string::npos);
    EXPECT_NE(all.find("<a href=\"http://b.example/p\">T</a>"), std::string::npos);
    EXPECT_EQ(all.find("<script"), std::string::npos);
}

} // namespace
} // namespace tarvello
