#include "prefetch/EmailStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvello
{
namespace
{

class EmailStoreTest : public ::testing::Test
{
protected:
    EmailStoreTest() { reopen(); }

    void reopen()
    {
        book.reset();
        book = std::make_unique<EmailStore>(dir.path().string(), [this] { return now; });
    }

    // "DDMMYY:address page|title" for every day and address, in listing order.
    std::vector<std::string> listing()
    {
        std::vector<std::string> out;
        book->beginDays();
        MailDate date;
        while (book->nextDay(date) == 1)
        {
            book->resetAddresses();
            std::string page;
            std::string title;
            out.push_back(date.dayText() + " " + std::to_string(date.year));
            while (auto address = book->nextAddress(page, title))
            {
                out.push_back("  " + *address + " " + page + "|" + title);
            }
        }
        return out;
    }

    test::TempDir dir;
    LocalDateTime now{2026, 2, 1, 10, 0, 0};
    std::unique_ptr<EmailStore> book;
};

using Lines = std::vector<std::string>;

TEST_F(EmailStoreTest, RecordsAddressesPerDayAndTheLaterPageWins)
{
    EXPECT_EQ(book->addAddress("ana@example.org", "http://a.example/", "A"), 1);
    EXPECT_EQ(book->addAddress("bob@example.org?subject=hi", "http://a.example/", "A"), 1);
    EXPECT_EQ(book->addAddress("ana@example.org", "http://b.example/", "B page"), 1);
    now.day = 2;
    EXPECT_EQ(book->addAddress("ana@example.org", "http://c.example/", ""), 1);
    EXPECT_EQ(listing(), (Lines{"020226 2026", "  ana@example.org http://c.example/|", "010226 2026",
                                "  ana@example.org http://b.example/|B page",
                                "  bob@example.org?subject=hi http://a.example/|A"}));
    EXPECT_EQ(book->addAddress("x@y\r\n[010226]", "p", "t"), 0);
    EXPECT_EQ(book->addAddress("", "p", "t"), 0);
    EXPECT_EQ(book->addAddress("z@y", "http://d.example/", "two\r\nlines"), 1);
    EXPECT_STREQ(book->getString("020226", "z@y"), "http://d.example/ two  lines");
}

TEST_F(EmailStoreTest, FileSyntaxShowsAfterAReload)
{
    ASSERT_EQ(book->addAddress("bob@example.org?subject=a=b", "http://a.example/", ""), 1);
    reopen();
    // Split at its first separator by the file syntax.
    EXPECT_EQ(listing(), (Lines{"010226 2026", "  bob@example.org?subject a=b|= http://a.example/"}));

    book->deleteDay("010226");
    ASSERT_EQ(book->addAddress("ana@example.org", "http://a.example/", ""), 1);
    EXPECT_STREQ(book->getString("010226", "ana@example.org"), "http://a.example/ ");
    reopen();
    // The empty title's blank is gone; the title still reads as empty.
    EXPECT_STREQ(book->getString("010226", "ana@example.org"), "http://a.example/");
    EXPECT_EQ(listing(), (Lines{"010226 2026", "  ana@example.org http://a.example/|"}));
}

TEST_F(EmailStoreTest, DaysSortNewestFirstAcrossTheCentury)
{
    for (const char* day : {"311299", "150626", "010100", "320298", "010298", "010198"})
    {
        book->setString(day, std::string("a@") + day, "p t");
    }
    EXPECT_EQ(
        listing(),
        (Lines{"150626 2026", "  a@150626 p|t", "010100 2000", "  a@010100 p|t", "311299 1999", "  a@311299 p|t",
               // The impossible day 32 reads as day 1 and was stored before
               // the real 010298, so it comes after it, listing that day's
               // addresses again; its own are not found under the corrected text.
               "010298 1998", "  a@010298 p|t", "010298 1998", "  a@010298 p|t", "010198 1998", "  a@010198 p|t"}));
}

TEST_F(EmailStoreTest, DeletingAddressesAndDays)
{
    book->addAddress("ana@example.org", "p", "t");
    book->addAddress("bob@example.org", "p", "t");
    book->deleteAddress("010226", "ANA@example.org");
    EXPECT_EQ(book->keyCount("010226"), 1);
    book->deleteAddress("020226", "bob@example.org"); // no such day
    book->deleteAddress("010226", "bob@example.org");
    EXPECT_EQ(book->sectionExists("010226"), 0); // the last address took its day along

    book->addAddress("c@example.org", "p", "t");
    book->deleteDay("010226");
    EXPECT_EQ(listing(), Lines{});
}

TEST_F(EmailStoreTest, ExportGivesOneAddressPerLine)
{
    book->addAddress("ana@example.org", "p", "t");
    book->addAddress("bob@example.org", "p", "t");
    std::string text = "left over";
    EXPECT_EQ(book->exportDay("010226", text), 1);
    EXPECT_EQ(text, "ana@example.org\r\nbob@example.org\r\n");

    EXPECT_EQ(book->exportDay("020226", text), 0);
    EXPECT_EQ(text, "");
}

TEST_F(EmailStoreTest, SavedOnDestruction)
{
    book->addAddress("ana@example.org", "http://a.example/", "Title");
    reopen();
    EXPECT_EQ(listing(), (Lines{"010226 2026", "  ana@example.org http://a.example/|Title"}));
}

TEST_F(EmailStoreTest, DamagedFilesGiveAnswersNotCrashes)
{
    const char* files[] = {"[]\n = x\n[1]\na = \n[99999999]\nb = c d\n", "[ab]\n[x\n", ""};
    for (const char* file : files)
    {
        book.reset();
        test::TempDir::write(dir.file("EMAIL.MEM"), file);
        reopen();
        for (const std::string& line : listing())
        {
            EXPECT_FALSE(line.empty());
        }
        std::string exported;
        EXPECT_EQ(book->exportDay("", exported), book->keyCount("") > 0 ? 1 : 0);
        book->deleteAddress("1", "a");
    }
}

TEST(MailtoAddressesTest, AnAddressEndsAtItsQueryAndMustBeOnePlainAddress)
{
    struct Case
    {
        const char* link;
        bool isMailto;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"mailto:soporte@ejemplo.test?subject=Hola", true, {"soporte@ejemplo.test"}},
        {"  MailTo:ana@example.org#frag", true, {"ana@example.org"}},
        {"mailto:ana@example.org,%20bob%40example.org?cc=x@y", true, {"ana@example.org", "bob@example.org"}},
        {"mailto:?subject=nadie", true, {}},
        {"mailto:sin-arroba", true, {}},
        {"mailto:@example.org", true, {}},
        {"mailto:a b@example.org", true, {}},
        {"mailto:a%0D%0A[BASE]@example.org", true, {}}, // would break the file's syntax
        {"mailto:a=b@example.org", true, {}},
        {"http://example.org/?to=mailto:ana@example.org", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases)
    {
        bool isMailto = !c.isMailto;
        EXPECT_EQ(EmailStore::mailtoAddresses(c.link, isMailto), c.addresses) << c.link;
        EXPECT_EQ(isMailto, c.isMailto) << c.link;
    }
    // One link gives a bounded number of addresses.
    std::string many = "mailto:";
    for (int i = 0; i < 1000; ++i)
    {
        many += "a" + std::to_string(i) + "@example.org,";
    }
    bool isMailto = false;
    EXPECT_EQ(EmailStore::mailtoAddresses(many, isMailto).size(), EmailStore::MaxAddressesPerLink);
}

TEST(MailDateTest, TwoDigitYearsAndImpossibleDates)
{
    struct Case
    {
        const char* text;
        int reference;
        int day, month, year;
    };
    const Case cases[] = {
        {"070398", 2026, 7, 3, 1998}, {"070326", 2026, 7, 3, 2026}, {"070327", 2026, 7, 3, 2027},
        {"070328", 2026, 7, 3, 1928}, {"010100", 2099, 1, 1, 2100}, {"010199", 2099, 1, 1, 2099},
        {"320013", 2026, 1, 1, 2013}, {"x", 2026, 1, 1, 2000},      {"", 2026, 1, 1, 2000},
    };
    for (const Case& c : cases)
    {
        const MailDate date = MailDate::fromDayText(c.text, c.reference);
        EXPECT_EQ(date.day, c.day) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.year, c.year) << c.text << " in " << c.reference;
    }
    EXPECT_EQ(MailDate(7, 3, 1998).dayText(), "070398");
    EXPECT_TRUE(MailDate(1, 1, 2000).laterOrSame(MailDate(31, 12, 1999)));
    EXPECT_TRUE(MailDate(1, 1, 2000).laterOrSame(MailDate(1, 1, 2000)));
    EXPECT_FALSE(MailDate(1, 2, 2000).laterOrSame(MailDate(2, 2, 2000)));
}

} // namespace
} // namespace tarvello
