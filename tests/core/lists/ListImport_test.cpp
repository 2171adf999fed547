#include "core/lists/ListImport.h"

#include "core/util/Cp932.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using test::TempFolder;

namespace {

const ImportNote* noteAt(const std::vector<ImportNote>& notes, int line) {
    for (const ImportNote& note : notes) {
        if (note.line == line) {
            return &note;
        }
    }
    return nullptr;
}

std::string reasonAt(const ImportResult& result, int line) {
    const ImportNote* note = noteAt(result.notes, line);
    return note ? note->reason : "(no note at line " + std::to_string(line) + ")";
}

} // namespace

TEST(ListImport, UrlsYamlTakesUrlJobsAndListsTheOthersAsSkipped) {
    const ImportResult result = parseImport("name: \"Example news\"\n"
                                            "url: \"https://example.com/news\"\n"
                                            "---\n"
                                            "url: https://example.org/\n"
                                            "name: 日本語のページ\n"
                                            "filter:\n"
                                            "  - html2text\n"
                                            "---\n"
                                            "name: \"disk space\"\n"
                                            "command: \"df -h\"\n"
                                            "---\n"
                                            "url: https://EXAMPLE.com/news\n"
                                            "---\n"
                                            "navigate: https://example.net/app\n");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.format, ListFormat::Yaml);
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].address, "https://example.com/news");
    EXPECT_EQ(result.entries[0].name, "Example news");
    EXPECT_EQ(result.entries[1].name, "日本語のページ");
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0].kind, ImportNote::Kind::Skipped);
    EXPECT_EQ(result.notes[0].what, "command");
    EXPECT_EQ(result.notes[0].line, 9);
    EXPECT_EQ(result.notes[1].what, "navigate");

    const ImportPlan plan = planImport(result, {});
    ASSERT_EQ(plan.toAdd.size(), 2u);
    EXPECT_EQ(plan.toAdd[1].targetUrl, "https://example.org/");
    EXPECT_EQ(plan.toAdd[1].name, jp("日本語のページ"));
    EXPECT_EQ(plan.count(ImportNote::Kind::Duplicate), 1u);
    EXPECT_EQ(plan.count(ImportNote::Kind::Skipped), 2u);
    // A new item's defaults, as the sheet starts one.
    WatchSettings expected;
    expected.targetUrl = "https://example.com/news";
    expected.name = "Example news";
    EXPECT_EQ(plan.toAdd[0], expected);
    const std::string summary = importSummary(plan);
    EXPECT_EQ(summary.substr(0, summary.find('\n')),
              "2 件を追加しました（重複で飛ばした 1 件、対象外 2 件、取り込めない 0 件）。");
    EXPECT_NE(summary.find("12 行目 [重複] https://EXAMPLE.com/news: 1 行目 と同じアドレスです"),
              std::string::npos)
        << summary;
}

TEST(ListImport, OpmlOfAFeedReaderAtAnyDepth) {
    const ImportResult result =
        parseImport("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<opml version=\"2.0\">\n"
                    "<head><title>Subscriptions</title></head>\n"
                    "<body>\n"
                    "<outline text=\"Tech\" title=\"Tech\">\n"
                    "  <outline text=\"Blog A\" title=\"Blog A\" type=\"rss\"\n"
                    "    xmlUrl=\"https://a.example/feed.xml\" htmlUrl=\"https://a.example/\"/>\n"
                    "  <outline text=\"Nested\">\n"
                    "    <outline title=\"B &amp; C\" type=\"rss\" "
                    "xmlUrl=\"https://b.example/rss?x=1&amp;y=2\"/>\n"
                    "  </outline>\n"
                    "</outline>\n"
                    "<outline text=\"ニュース\" type=\"rss\" htmlUrl=\"https://news.example/\"/>\n"
                    "<outline text=\"empty&#10;line\"/>\n"
                    "</body></opml>\n");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.format, ListFormat::Opml);
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].address, "https://a.example/feed.xml");
    EXPECT_EQ(result.entries[0].name, "Blog A");
    EXPECT_EQ(result.entries[0].line, 6);
    EXPECT_EQ(result.entries[1].address, "https://b.example/rss?x=1&y=2");
    EXPECT_EQ(result.entries[1].name, "B & C");
    EXPECT_EQ(result.entries[2].name, "ニュース");
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0].kind, ImportNote::Kind::Skipped);
    EXPECT_EQ(result.notes[0].line, 13);
    EXPECT_EQ(result.notes[0].what, "empty\\nline");
}

TEST(ListImport, PlainListWithCommentsAndBlankLines) {
    const ImportResult result = parseImport("\xEF\xBB\xBF# my pages\r\n"
                                            "\r\n"
                                            "https://one.example/\r\n"
                                            "   # indented comment\r\n"
                                            "  http://two.example/path?q=1#top  \r\n"
                                            "\n");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.format, ListFormat::Urls);
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries[0].address, "https://one.example/");
    EXPECT_EQ(result.entries[1].address, "http://two.example/path?q=1#top");
    EXPECT_EQ(result.entries[1].line, 5);
    EXPECT_TRUE(result.notes.empty());
    const ImportPlan plan = planImport(result, {});
    ASSERT_EQ(plan.toAdd.size(), 2u);
    EXPECT_EQ(plan.toAdd[0].name, "https://one.example/");
}

TEST(ListImport, BadAddressesAreRefusedOneByOneAndTheOthersTaken) {
    const ImportResult result = parseImport("url: \"https://a.example/\\r\\nX-Injected: 1\"\n"
                                            "---\n"
                                            "url: \"https://b.example/a\\nb\"\n"
                                            "---\n"
                                            "url: \"https://c.example/a b\"\n"
                                            "---\n"
                                            "url: \"https://d.example/\\x01\"\n"
                                            "---\n"
                                            "url: file:///etc/passwd\n"
                                            "---\n"
                                            "url: \"javascript:alert(1)\"\n"
                                            "---\n"
                                            "url: \"data:text/html,<script>alert(1)</script>\"\n"
                                            "---\n"
                                            "url: https://good.example/\n"
                                            "---\n"
                                            "url: \"https://e.example/\\tx\"\n"
                                            "---\n"
                                            "url: https://\n");
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].address, "https://good.example/");
    EXPECT_EQ(reasonAt(result, 1), "アドレスに改行 (CR) があります");
    EXPECT_EQ(noteAt(result.notes, 1)->what, "https://a.example/\\r\\nX-Injected: 1");
    EXPECT_EQ(reasonAt(result, 3), "アドレスに改行 (LF) があります");
    EXPECT_EQ(reasonAt(result, 5), "アドレスに空白 (U+0020) があります");
    EXPECT_EQ(reasonAt(result, 7), "アドレスに制御文字 (U+0001) があります");
    EXPECT_EQ(reasonAt(result, 9), "http と https のほかのアドレス (file:) は取り込みません");
    EXPECT_EQ(reasonAt(result, 11),
              "http と https のほかのアドレス (javascript:) は取り込みません");
    EXPECT_EQ(reasonAt(result, 13), "http と https のほかのアドレス (data:) は取り込みません");
    EXPECT_EQ(reasonAt(result, 17), "アドレスに空白 (U+0009) があります");
    EXPECT_EQ(reasonAt(result, 19), "アドレスにホスト名がありません");
    const ImportPlan plan = planImport(result, {});
    EXPECT_EQ(plan.toAdd.size(), 1u);
    EXPECT_EQ(plan.count(ImportNote::Kind::Refused), 9u);
}

TEST(ListImport, PlainListRefusesControlsAndLongAddresses) {
    const std::string longAddress = "https://long.example/" + std::string(kMaxAddressBytes, 'a');
    const ImportResult result = parseImport("https://a.example/\rb\nhttps://x.example/\x7f\n" +
                                            longAddress + "\nwww.example.com/a:b\n");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(reasonAt(result, 1), "アドレスに改行 (CR) があります");
    EXPECT_EQ(reasonAt(result, 2), "アドレスに制御文字 (U+007F) があります");
    EXPECT_EQ(reasonAt(result, 3), "アドレスが長すぎます（2,069 バイト、2048 バイトまで）");
    EXPECT_EQ(reasonAt(result, 4), "http:// か https:// で始まるアドレスではありません");
    // The summary shows a long address cut short.
    EXPECT_LT(importSummary(planImport(result, {})).size(), 600u);
}

TEST(ListImport, NameThatCodePage932CannotHoldIsRefusedWithTheCharacter) {
    const ImportResult result = parseImport("name: \"絵文字 😀 のページ\"\n"
                                            "url: https://emoji.example/\n"
                                            "---\n"
                                            "name: \"丸数字 ① と 〜 は保存できる\"\n"
                                            "url: https://ok.example/\n");
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(reasonAt(result, 1), "「名前」の文字「😀」(U+1F600) は保存できません");
    const ImportPlan plan = planImport(result, {});
    ASSERT_EQ(plan.toAdd.size(), 1u);
    EXPECT_EQ(fromCp932(plan.toAdd[0].name), "丸数字 ① と ～ は保存できる");
}

TEST(ListImport, AddressesInTheListAlreadyAreDuplicates) {
    std::vector<WatchSettings> existing(2);
    existing[0].targetUrl = "https://Example.COM";
    existing[1].targetUrl = "http://other.example/Page";
    const ImportResult result = parseImport("https://example.com/\n"
                                            "http://other.example/page\n"
                                            "HTTP://OTHER.example/Page\n"
                                            "https://user:Secret@example.com/\n");
    const ImportPlan plan = planImport(result, existing);
    ASSERT_EQ(plan.toAdd.size(), 2u);
    EXPECT_EQ(plan.toAdd[0].targetUrl, "http://other.example/page");
    EXPECT_EQ(plan.toAdd[1].targetUrl, "https://user:Secret@example.com/");
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_EQ(plan.notes[0].reason, "ウォッチリストにあります");
    EXPECT_EQ(plan.notes[1].line, 3);
    EXPECT_TRUE(sameAddress("https://a.example", "HTTPS://A.EXAMPLE/"));
    EXPECT_FALSE(sameAddress("https://a.example/x", "https://a.example/x/"));
    EXPECT_FALSE(sameAddress("https://u:A@a.example/", "https://u:a@a.example/"));
}

TEST(ListImport, SummaryNamesAtMostTheLinesAskedFor) {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "ftp://host" + std::to_string(i) + ".example/\n";
    }
    text += "https://fine.example/\n";
    const std::string summary = importSummary(planImport(parseImport(text), {}), 5);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7);
    EXPECT_NE(summary.find("  1 行目 [不可] ftp://host0.example/: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("  ほか 25 件\n"), std::string::npos) << summary;
}

// --- Files that end the import as a whole -----------------------------------------------------

TEST(ListImportBadFile, FiftyMegabytesAreRefusedUnread) {
    TempFolder folder;
    const std::string path = folder / "big.txt";
    TempFolder::writeFile(path, "https://a.example/\n");
    ASSERT_EQ(::truncate(path.c_str(), 50LL * 1024 * 1024), 0);
    const ImportResult result = readImportFile(path);
    EXPECT_EQ(result.error, "ファイルが大きすぎます（52,428,800 バイト、8 MB まで）");
    EXPECT_TRUE(result.entries.empty());
    EXPECT_TRUE(planImport(result, {}).toAdd.empty());
}

TEST(ListImportBadFile, YamlAliasBombIsRefused) {
    std::string text =
        "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        const std::string prev(1, static_cast<char>(c - 1));
        text += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 9; ++i) {
            text += (i ? ",*" : "*") + prev;
        }
        text += "]\n";
    }
    text += "url: https://bomb.example/\n";
    const ImportResult result = parseImport(text);
    EXPECT_EQ(result.error, "YAML の別名 (*) を含むファイルは読みません（2 行目）");
    EXPECT_TRUE(result.entries.empty());
}

TEST(ListImportBadFile, YamlNestedDeepIsRefused) {
    const std::string text = "url: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
    const ImportResult result = parseImport(text);
    EXPECT_EQ(result.error.rfind("YAML の入れ子が深すぎます（64 段まで", 0), 0u) << result.error;
}

TEST(ListImportBadFile, YamlSyntaxErrorNamesTheLine) {
    const ImportResult result = parseImport("url: https://a.example/\nname: [unclosed\n");
    EXPECT_EQ(result.error.rfind("YAML として読めません", 0), 0u) << result.error;
    EXPECT_TRUE(result.entries.empty());
}

TEST(ListImportBadFile, XmlEntityBombIsRefused) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [\n<!ENTITY a \"lollollollol\">\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        text += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) {
            text += std::string("&") + static_cast<char>(c - 1) + ";";
        }
        text += "\">\n";
    }
    text += "]>\n<opml version=\"2.0\"><body><outline text=\"&j;\" xmlUrl=\"https://x.example/\"/>"
            "</body></opml>\n";
    const ImportResult result = parseImport(text);
    EXPECT_EQ(result.error, "DOCTYPE 宣言のある XML は読みません（実体の定義を含みうるため）");
    EXPECT_TRUE(result.entries.empty());
}

TEST(ListImportBadFile, OpmlNestedTenThousandDeepIsRefused) {
    std::string text = "<opml version=\"2.0\"><body>\n";
    for (int i = 0; i < 10000; ++i) {
        text += "<outline text=\"f\">";
    }
    text += "<outline text=\"deep\" xmlUrl=\"https://deep.example/\"/>";
    for (int i = 0; i < 10000; ++i) {
        text += "</outline>";
    }
    text += "\n</body></opml>\n";
    const ImportResult result = parseImport(text);
    EXPECT_EQ(result.error, "OPML の入れ子が深すぎます（64 段まで、2 行目）");
    EXPECT_TRUE(result.entries.empty());
    EXPECT_TRUE(result.notes.empty());
}

TEST(ListImportBadFile, XmlThatIsNotOpml) {
    EXPECT_EQ(parseImport("<rss><channel/></rss>").error,
              "OPML ではありません（最上位の要素が <rss>）");
    EXPECT_EQ(parseImport("<opml><body><outline></body></opml>")
                  .error.rfind("XML として読めません（1 行目: ", 0),
              0u);
}

TEST(ListImportBadFile, InvalidUtf8NamesWhere) {
    EXPECT_EQ(parseImport("https://a.example/\nhttps://b.example/\xff\n").error,
              "UTF-8 のテキストではありません（2 行目 19 バイト目）");
    // An overlong "/" and a surrogate are not UTF-8 either.
    EXPECT_FALSE(parseImport("https://a.example/\xC0\xAF").ok());
    EXPECT_FALSE(parseImport("https://a.example/\xED\xA0\x80").ok());
    // Shift_JIS text is not taken for UTF-8.
    EXPECT_FALSE(parseImport("name: " + jp("日本語") + "\nurl: https://a.example/\n").ok());
}

TEST(ListImportBadFile, FifoEndsAtOnce) {
    TempFolder folder;
    const std::string path = folder / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ImportResult result = readImportFile(path);
    EXPECT_EQ(result.error, "名前付きパイプ (FIFO) です。通常のファイルを指定してください");
}

TEST(ListImportBadFile, FolderAndMissingFile) {
    TempFolder folder;
    EXPECT_EQ(readImportFile(folder.path()).error,
              "フォルダです。読み込むファイルを指定してください");
    EXPECT_EQ(readImportFile(folder / "none.txt").error, "ファイルまたはフォルダがありません");
}

TEST(ListImportBadFile, FileReadFromDisk) {
    TempFolder folder;
    const std::string path = folder / "リスト.txt";
    TempFolder::writeFile(path, "https://a.example/\n");
    const ImportResult result = readImportFile(path);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.entries.size(), 1u);
}

TEST(ListImport, YamlSequenceOfJobsAndAnchorsWithoutAliases) {
    const ImportResult result =
        parseImport("- url: https://a.example/\n"
                    "  name: &n first\n"
                    "- {url: \"https://b.example/\", name: second}\n"
                    "- just text\n"
                    "- url:\n"
                    "- url: [https://c.example/]\n"
                    "- {[url]: https://d.example/, url: https://e.example/}\n");
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].name, "first");
    EXPECT_EQ(result.entries[1].address, "https://b.example/");
    EXPECT_EQ(result.entries[2].address, "https://e.example/");
    ASSERT_EQ(result.notes.size(), 3u);
    EXPECT_EQ(result.notes[0].line, 4);
    EXPECT_EQ(reasonAt(result, 5), "url の値がありません");
    EXPECT_EQ(reasonAt(result, 6), "url の値が文字列ではありません");
}

TEST(ListImportBadFile, TooManyEntriesBringNothing) {
    std::string text;
    for (std::size_t i = 0; i <= kMaxImportEntries; ++i) {
        text += "https://a.example/" + std::to_string(i) + "\n";
    }
    const ImportResult result = parseImport(text);
    EXPECT_EQ(result.error, "項目が多すぎます（10,000 件まで）");
    EXPECT_TRUE(result.entries.empty());
}

TEST(ListImportBadFile, YamlCommaOutsideACollectionEnds) {
    // The YAML parser would begin an empty document there again and again.
    EXPECT_EQ(parseImport("url: https://a.example/\n---\n, url: https://b.example/\n").error,
              "YAML として読めません（3 行目 1 桁目）");
    EXPECT_EQ(parseImport("- [a],\n").error.rfind("YAML として読めません", 0), 0u);
}
