#include "core/lists/ListExport.h"

#include "core/util/Cp932.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using test::TempFolder;

namespace {

std::vector<WatchSettings> sampleItems() {
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"日本語のページ ～ 新着情報", "https://example.jp/新着?a=1&b=2"},
        {"quotes \"'<>&: # yes", "https://example.com/path#frag"},
        {"yes", "http://example.net/"},
        {"123", "https://user:pa%40ss@example.org:8443/x?y=z"},
    };
    std::vector<WatchSettings> items;
    for (const auto& [name, address] : pages) {
        WatchSettings item;
        item.name = jp(name);
        item.targetUrl = jp(address);
        items.push_back(item);
    }
    return items;
}

void expectReadBack(ListFormat format) {
    const std::vector<WatchSettings> items = sampleItems();
    const ImportResult result = parseImport(exportText(items, format));
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.format, format);
    EXPECT_TRUE(result.notes.empty());
    const ImportPlan plan = planImport(result, {});
    ASSERT_EQ(plan.toAdd.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(plan.toAdd[i].targetUrl, items[i].targetUrl);
        if (format == ListFormat::Urls) {
            EXPECT_EQ(plan.toAdd[i].name, items[i].targetUrl);
        } else {
            EXPECT_EQ(fromCp932(plan.toAdd[i].name), fromCp932(items[i].name));
        }
    }
}

} // namespace

TEST(ListExport, EachFormatReadsBackToTheSameItems) {
    expectReadBack(ListFormat::Urls);
    expectReadBack(ListFormat::Opml);
    expectReadBack(ListFormat::Yaml);
}

TEST(ListExport, FormatsAsOtherProgramsReadThem) {
    std::vector<WatchSettings> items(1);
    items[0].name = jp("ニュース");
    items[0].targetUrl = "https://news.example/?a=1&b=2";
    EXPECT_EQ(exportText(items, ListFormat::Urls), "https://news.example/?a=1&b=2\n");
    EXPECT_EQ(exportText(items, ListFormat::Yaml),
              "---\nname: \"ニュース\"\nurl: https://news.example/?a=1&b=2\n");
    const std::string opml = exportText(items, ListFormat::Opml);
    EXPECT_NE(opml.find("<opml version=\"2.0\">"), std::string::npos) << opml;
    EXPECT_NE(opml.find("<outline text=\"ニュース\" title=\"ニュース\" type=\"link\" "
                        "url=\"https://news.example/?a=1&amp;b=2\" "
                        "htmlUrl=\"https://news.example/?a=1&amp;b=2\" />"),
              std::string::npos)
        << opml;
    EXPECT_EQ(listFormatNamed("opml"), ListFormat::Opml);
    EXPECT_EQ(listFormatNamed("xml"), std::nullopt);
}

TEST(ListExport, WritesThroughNoPlantedSymlink) {
    TempFolder folder;
    const std::string victim = folder / "victim";
    const std::string target = folder / "export.opml";
    TempFolder::writeFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_EQ(writeExport(target, sampleItems(), ListFormat::Opml), "");
    EXPECT_EQ(TempFolder::readFile(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(planImport(readImportFile(target), {}).toAdd.size(), 4u);
}

TEST(ListExport, ReplacesAnExistingFileInOneRename) {
    TempFolder folder;
    const std::string target = folder / "urls.txt";
    TempFolder::writeFile(target, "old\n");
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(writeExport(target, sampleItems(), ListFormat::Urls), "");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(TempFolder::readFile(target).rfind("https://example.jp/新着", 0), 0u);
    // Nothing is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ListExport, UnwritableFolderSaysWhy) {
    EXPECT_EQ(writeExport("/nonexistent-folder/x.txt", sampleItems(), ListFormat::Urls),
              "ファイルまたはフォルダがありません");
}

TEST(ListExport, ItemNamedByItsLongestAddressReadsBack) {
    // Imported without a name, the item is named by its address: its export names it so.
    const std::string address = "https://long.example/" + std::string(kMaxAddressBytes - 21, 'a');
    const ImportPlan plan = planImport(parseImport(address + "\n"), {});
    ASSERT_EQ(plan.toAdd.size(), 1u);
    for (const ListFormat format : {ListFormat::Opml, ListFormat::Yaml}) {
        const ImportPlan again = planImport(parseImport(exportText(plan.toAdd, format)), {});
        ASSERT_EQ(again.toAdd.size(), 1u) << importSummary(again);
        EXPECT_EQ(again.toAdd[0].name, address);
    }
    // A name beyond the limit is refused.
    const std::string tooLong = "name: \"" + std::string(kMaxNameCharacters + 1, 'n') + "\"\n" +
                                "url: https://a.example/\n";
    EXPECT_EQ(parseImport(tooLong).notes.at(0).reason,
              "名前が長すぎます（2049 文字、2048 文字まで）");
}
