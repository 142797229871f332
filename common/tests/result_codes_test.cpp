// The result-code table against the places that write the codes for people:
// the constants and their comments in plclink.h, the tables of README.md and
// docs/index.md, and the Result table of every entry's page. A code, a name
// or a meaning that differs from the table fails here with the file it is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/entries.h"
#include "common/result_codes.h"

namespace {

using plclink_results::codes;
using plclink_results::meanings;

std::string Read(const std::string& relative) {
    std::ifstream in(std::string(PLCLINK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Collapse(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// A table cell as text: links by their text, no code marks, no full stop at
// the end, lower case at the start.
std::string Plain(const std::string& cell) {
    std::string text = std::regex_replace(cell, std::regex(R"(\[([^\]]*)\]\([^)]*\))"), "$1");
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    text = Collapse(text);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The rows of the first table under `heading` (before the next heading), as
// cells; the header row and the rule under it left out.
std::vector<std::vector<std::string>> Table_Under(const std::string& text, const std::string& heading,
                                                  const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    size_t at = text.find("\n" + heading + "\n");
    if (at == std::string::npos) {
        ADD_FAILURE() << file << ": no \"" << heading << "\"";
        return rows;
    }
    std::istringstream in(text.substr(at + heading.size() + 2));
    std::string line;
    int table_lines = 0;
    while (std::getline(in, line) && line.rfind("## ", 0) != 0) {
        if (line.empty() || line[0] != '|') {
            if (table_lines > 0) {
                break;
            }
            continue;
        }
        if (++table_lines <= 2) {
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream row(line.substr(1));
        std::string cell;
        while (std::getline(row, cell, '|')) {
            cells.push_back(Collapse(cell));
        }
        rows.push_back(cells);
    }
    EXPECT_FALSE(rows.empty()) << file << ": no table under \"" << heading << "\"";
    return rows;
}

std::set<std::string> Entries_Of(const char* constant) {
    std::set<std::string> entries;
    for (const auto& row : meanings) {
        if (std::string(row.constant) == constant) {
            for (const char* entry : row.entries) {
                if (entry != nullptr) {
                    entries.insert(entry);
                }
            }
        }
    }
    return entries;
}

std::set<std::string> Entries_With_Codes() {
    std::set<std::string> entries;
    for (const auto& code : codes) {
        std::set<std::string> more = Entries_Of(code.constant);
        entries.insert(more.begin(), more.end());
    }
    return entries;
}

TEST(ResultCodes, TheHeaderHasEachConstantWithItsMeaning) {
    std::string header = Read("include/plclink.h");
    size_t begin = header.find("---- Result codes");
    size_t end = header.find("/* ----", begin);
    ASSERT_NE(begin, std::string::npos);
    std::string block = header.substr(begin, end - begin);
    // Constants past the codes (PLCLINK_PORT_MIN ...) follow a blank line.
    block = block.substr(0, block.find("\n\n", block.find("#define")));
    std::map<std::string, std::pair<int, std::string>> found;
    std::regex define(R"(#define (PLCLINK_\w+) +\(?(-?\d+)\)? */\*((?:[^*]|\*[^/])*)\*/)");
    for (std::sregex_iterator it(block.begin(), block.end(), define), none; it != none; ++it) {
        EXPECT_TRUE(found.insert({(*it)[1], {std::stoi((*it)[2]), Collapse((*it)[3])}}).second) << (*it)[1];
    }
    EXPECT_EQ(found.size(), sizeof codes / sizeof codes[0]) << "constants in plclink.h and in the table";
    for (const auto& code : codes) {
        auto it = found.find(code.constant);
        if (it == found.end()) {
            ADD_FAILURE() << "plclink.h: no " << code.constant;
            continue;
        }
        EXPECT_EQ(it->second.first, code.code) << "plclink.h: " << code.constant;
        EXPECT_EQ(it->second.second, code.meaning) << "plclink.h: the comment of " << code.constant;
    }
}

// | Code | Constant | Meaning | Returned by |
void Expect_Code_Table(const std::string& file) {
    std::set<std::string> shown;
    for (const auto& cells : Table_Under(Read(file), "## Result codes", file)) {
        ASSERT_EQ(cells.size(), 4u) << file << ": " << cells[0];
        std::string constant = cells[1];
        constant.erase(std::remove(constant.begin(), constant.end(), '`'), constant.end());
        const plclink_results::Code* code = nullptr;
        for (const auto& c : codes) {
            code = constant == c.constant ? &c : code;
        }
        if (code == nullptr) {
            ADD_FAILURE() << file << ": " << cells[1] << " is not in the table";
            continue;
        }
        SCOPED_TRACE(file + ": " + constant);
        EXPECT_TRUE(shown.insert(constant).second) << "shown twice";
        EXPECT_EQ(cells[0], std::to_string(code->code));
        EXPECT_EQ(Plain(cells[2]), code->meaning);
        std::set<std::string> by;
        std::string returned = cells[3];
        std::regex name("`(\\w+)`");
        for (std::sregex_iterator it(returned.begin(), returned.end(), name), none; it != none; ++it) {
            by.insert((*it)[1]);
        }
        if (Plain(returned) == "every entry that returns a result code") {
            by = Entries_With_Codes();
        }
        EXPECT_EQ(by, Entries_Of(code->constant)) << "returned by";
    }
    EXPECT_EQ(shown.size(), sizeof codes / sizeof codes[0]) << file << ": every constant once";
}

TEST(ResultCodes, TheReadmeTableIsTheTable) { Expect_Code_Table("README.md"); }

TEST(ResultCodes, TheIndexTableIsTheTable) { Expect_Code_Table("docs/index.md"); }

// Each entry's page lists the codes the table has for it; each row begins
// with the table's meaning, and what follows is the page's detail, after
// "; ", ", " or in parentheses. Rows that are not a code (UNITObis: the
// counter, the driver's own result) are the page's own.
TEST(ResultCodes, EachEntryPageListsItsCodesWithTheirMeanings) {
    for (const std::string& entry : Entries_With_Codes()) {
        std::string file = "docs/" + entry + ".md";
        SCOPED_TRACE(file);
        std::map<int, std::string> expected;
        for (const auto& row : meanings) {
            if (plclink_results::Gives(row, entry.c_str())) {
                expected[row.code] = row.meaning;
            }
        }
        std::set<int> listed;
        for (const auto& cells : Table_Under(Read(file), "## Result", file)) {
            if (!std::regex_match(cells[0], std::regex("-?[0-9]+"))) {
                continue;
            }
            int code = std::stoi(cells[0]);
            EXPECT_TRUE(listed.insert(code).second) << code << " listed twice";
            auto it = expected.find(code);
            if (it == expected.end()) {
                ADD_FAILURE() << code << " is not a code the table has for " << entry;
                continue;
            }
            ASSERT_EQ(cells.size(), 2u) << code;
            std::string text = Plain(cells[1]);
            std::string rest = text.substr(std::min(text.size(), it->second.size()));
            EXPECT_TRUE(text.rfind(it->second, 0) == 0 && (rest.empty() || rest.rfind("; ", 0) == 0 ||
                                                           rest.rfind(", ", 0) == 0 || rest.rfind(" (", 0) == 0))
                << code << ": \"" << text << "\" does not begin with \"" << it->second << "\"";
        }
        for (const auto& code : expected) {
            EXPECT_EQ(listed.count(code.first), 1u) << code.first << " (" << code.second << ") is not listed";
        }
    }
}

}  // namespace
