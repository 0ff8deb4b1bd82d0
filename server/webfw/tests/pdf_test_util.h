// Helpers of the PDF tests: the afm/ directory, the document's text, its
// cross-reference table and the texts of its pages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/webfw/pdf_document.h"
#include <jx_test_paths.h>

namespace pdftest
{

// Runs the test in the build directory, where the build writes afm/.
class InBuildDir : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(JX_BINARY_DIR);
        ASSERT_TRUE(std::filesystem::exists("afm/phvr8a.afm"));
    }
    void TearDown() override { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

inline std::string text_of(const safestring *s)
{
    return std::string(safestring_cstr(s), s->length);
}

// Every object the cross-reference table lists starts at its offset
// (counted from `start`), the table has `size` entries and startxref points at it.
inline void expect_xref_sound(const std::string &out, std::size_t start = 0)
{
    std::string doc = out.substr(start);
    std::size_t sx = doc.rfind("startxref\n");
    ASSERT_NE(sx, std::string::npos);
    long xref = std::atol(doc.c_str() + sx + 10);
    ASSERT_EQ(doc.compare(xref, 5, "xref\n"), 0);
    int count = std::atoi(doc.c_str() + xref + 7);
    std::string size = "/Size " + std::to_string(count) + "\n";
    EXPECT_NE(doc.find(size, xref), std::string::npos);
    std::size_t line = doc.find('\n', xref + 5) + 1;
    EXPECT_EQ(doc.compare(line, 20, "0000000000 65535 f \n"), 0);
    for (int i = 1; i < count; ++i) {
        std::string entry = doc.substr(line + 20 * i, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
        long offset = std::atol(entry.substr(0, 10).c_str());
        std::string head = std::to_string(i) + " 0 obj\n";
        EXPECT_EQ(doc.compare(offset, head.size(), head), 0) << "object " << i << " at " << offset;
    }
}

// Content streams of the pages, in order.
inline std::vector<std::string> page_streams(const std::string &out)
{
    std::vector<std::string> pages;
    std::size_t at = 0;
    while ((at = out.find("/Length", at)) != std::string::npos) {
        std::size_t s = out.find("stream\n", at);
        std::size_t e = out.find("endstream\n", s);
        if (out.compare(at, 8, "/Length ") == 0 && out.find("/Image", at) > s)
            pages.push_back(out.substr(s + 7, e - s - 7));
        at = e;
    }
    return pages;
}

struct shown_text {
    double x, y; // points, PDF coordinates
    std::string text;
};

inline std::vector<shown_text> texts_of(const std::string &stream)
{
    static const std::regex line(R"(1 0 0 1 (-?[0-9.]+) (-?[0-9.]+) Tm\n\((.*)\) Tj\n)");
    std::vector<shown_text> result;
    for (auto it = std::sregex_iterator(stream.begin(), stream.end(), line); it != std::sregex_iterator();
         ++it)
        result.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return result;
}

} // namespace pdftest
