// Phone book: entries, comments, malformed lines with their numbers, look-up on digits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "platform/modem/modem_phonebook.h"

using namespace pc;

// Loads phone numbers from text and checks what the book keeps, what it reports and what a look-up
// finds. A line either becomes an entry or reaches the callback with its line number. Loading from
// a file takes the same text but fails with a message naming the path. The default location comes
// from environment variables.
TEST(ModemPhoneBook, ReadsEntriesAndReportsBadLines) {
    const char* text = "# my BBS list\n"
                       "\n"
                       "555-1234 127.0.0.1:2323\n"
                       "  5550000   bbs.example.org:23   TELNET  \n"
                       "7 [::1]:99 raw\r\n"
                       "8 host\n"
                       "9 host:0\n"
                       "10 host:65536\n"
                       "11 host:23 ssh\n"
                       "12 host:23 raw extra\n"
                       "abc host:23\n"
                       "5551234 other:1\n"
                       "13 ho$t:23\n"
                       "14 ::1:23\n"
                       "-- host:23\n"
                       "15\n";
    std::vector<std::pair<int, std::string>> reports;
    PhoneBook book;
    book.load_text(text, [&](int line, const std::string& m) { reports.emplace_back(line, m); });
    ASSERT_EQ(book.entries().size(), 3u);
    EXPECT_EQ(book.entries()[0].digits, "5551234");
    EXPECT_EQ(book.entries()[0].host, "127.0.0.1");
    EXPECT_EQ(book.entries()[0].port, 2323);
    EXPECT_FALSE(book.entries()[0].telnet);
    EXPECT_EQ(book.entries()[0].line, 3);
    EXPECT_TRUE(book.entries()[1].telnet);
    EXPECT_EQ(book.entries()[1].host, "bbs.example.org");
    EXPECT_EQ(book.entries()[2].host, "::1");
    EXPECT_EQ(book.entries()[2].port, 99);

    std::vector<int> lines;
    for (auto& r : reports)
        lines.push_back(r.first);
    EXPECT_EQ(lines, (std::vector<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    for (auto& r : reports)
        EXPECT_FALSE(r.second.empty());
    EXPECT_NE(reports[6].second.find("already listed in line 3"), std::string::npos);

    ASSERT_TRUE(book.find("5551234"));
    EXPECT_EQ(book.find("(555) 1234")->port, 2323);
    EXPECT_FALSE(book.find("555123"));
    EXPECT_FALSE(book.find(""));
}

TEST(ModemPhoneBook, LoadsFileOrTellsWhy) {
    char path[] = "/tmp/modem-phonebook-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes the stream, so the text is on disk before load_file reads it.
        std::ofstream out(path);
        out << "42 localhost:7\n";
    }
    PhoneBook book;
    std::string error;
    EXPECT_TRUE(book.load_file(path, nullptr, &error));
    ASSERT_TRUE(book.find("42"));
    std::remove(path);
    EXPECT_FALSE(book.load_file(path, nullptr, &error));
    EXPECT_NE(error.find(path), std::string::npos);
    // The failed load also drops entry 42 from the load before.
    EXPECT_TRUE(book.entries().empty());
}

TEST(ModemPhoneBook, DefaultPathFollowsXdg) {
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_EQ(default_phonebook_path(), "/x/config/pcsuite/phonebook");
    // XDG_CONFIG_HOME wins while it is set, so it must go before the HOME fallback shows.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_phonebook_path(), "/home/u/.config/pcsuite/phonebook");
}
