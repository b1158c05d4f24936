// The user manual shipped beside the programs: every link of every page leads somewhere.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ids and names a page holds, the targets of "#x" links.
std::set<std::string> Anchors(const std::string& html)
{
    static const std::regex anchor(R"re(\s(?:id|name)\s*=\s*"([^"]*)")re", std::regex::icase);
    std::set<std::string> found;
    for (std::sregex_iterator it(html.begin(), html.end(), anchor), end; it != end; ++it)
        found.insert((*it)[1]);
    return found;
}

// Every href and src of every page of the folder that does not lead to a file of the
// folder (and, with "#x", to an element of that page), one text per fault. Pages that
// no link reaches from index.html count as faults too: a reader never finds them.
std::vector<std::string> ManualFaults(const fs::path& folder)
{
    static const std::regex link(R"re(\s(?:href|src)\s*=\s*"([^"]*)")re", std::regex::icase);
    std::vector<std::string> faults;
    std::set<std::string> reached = {"index.html"};
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".html")
            pages.push_back(entry.path());
    if (!fs::is_regular_file(folder / "index.html"))
        faults.push_back("no index.html");
    for (const fs::path& page : pages) {
        const std::string html = ReadText(page);
        const std::string name = page.filename().string();
        for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1];
            const std::string where = name + ": \"" + target + "\"";
            // The manual is read offline: no web addresses, no absolute paths.
            if (target.empty() || target.front() == '/' || std::regex_search(target, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"))) {
                faults.push_back(where + " is not a relative link");
                continue;
            }
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path resolved = file.empty() ? page : page.parent_path() / file;
            if (!fs::is_regular_file(resolved)) {
                faults.push_back(where + " leads to no file");
                continue;
            }
            if (!file.empty() && resolved.extension() == ".html")
                reached.insert(fs::path(file).filename().string());
            if (hash != std::string::npos && !Anchors(ReadText(resolved)).count(target.substr(hash + 1)))
                faults.push_back(where + " names no element of its page");
        }
    }
    for (const fs::path& page : pages)
        if (!reached.count(page.filename().string()))
            faults.push_back(page.filename().string() + " is reached by no link");
    return faults;
}

std::string Joined(const std::vector<std::string>& faults)
{
    std::string text;
    for (const std::string& f : faults)
        text += f + "\n";
    return text;
}

}  // namespace

TEST(Manual, EveryLinkOfTheBuiltManualLeadsToAFileAndAnchorOfIt)
{
    const fs::path built = fs::path(VANDREL_BIN_DIR) / "help";
    ASSERT_TRUE(fs::is_regular_file(built / "index.html")) << built;
    const std::vector<std::string> faults = ManualFaults(built);
    EXPECT_TRUE(faults.empty()) << Joined(faults);

    // The build ships the source pages as they are, all of them.
    const fs::path source = fs::path(VANDREL_SOURCE_DIR) / "help";
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".html" && ext != ".css")
            continue;
        ++pages;
        EXPECT_EQ(ReadText(built / entry.path().filename()), ReadText(entry.path())) << entry.path();
    }
    EXPECT_GT(pages, 1);
}

// The checker itself finds each kind of dead link in a small manual.
TEST(Manual, CheckerFindsDeadLinks)
{
    struct Case {
        const char* page;  // second.html, linked from index.html
        const char* fault;
    };
    const Case cases[] = {
        {R"(<a href="index.html#top">ok</a> <p id="here"></p><a href="#here">ok</a>)", nullptr},
        {R"(<a href="missing.html">x</a>)", "second.html: \"missing.html\" leads to no file"},
        {R"(<a href="index.html#nowhere">x</a>)", "second.html: \"index.html#nowhere\" names no element of its page"},
        {R"(<a href="#gone">x</a>)", "second.html: \"#gone\" names no element of its page"},
        {R"(<img src="logo.png">)", "second.html: \"logo.png\" leads to no file"},
        {R"(<a href="https://www.example.org/">x</a>)", "second.html: \"https://www.example.org/\" is not a relative link"},
        {R"(<a href="/etc/passwd">x</a>)", "second.html: \"/etc/passwd\" is not a relative link"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::ofstream(dir.File("index.html")) << R"(<h1 id="top">Manual</h1><a href="second.html">next</a>)";
        std::ofstream(dir.File("second.html")) << c.page;
        const std::vector<std::string> faults = ManualFaults(dir.Path());
        if (c.fault)
            EXPECT_EQ(faults, std::vector<std::string>{c.fault}) << c.page;
        else
            EXPECT_TRUE(faults.empty()) << c.page << "\n" << Joined(faults);
    }

    TempDir dir;
    std::ofstream(dir.File("index.html")) << "<h1>Manual</h1>";
    std::ofstream(dir.File("orphan.html")) << R"(<a href="index.html">back</a>)";
    EXPECT_EQ(ManualFaults(dir.Path()), std::vector<std::string>{"orphan.html is reached by no link"});
}
