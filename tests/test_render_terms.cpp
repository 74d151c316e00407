// The renderer on the terminals $TERM names. What each can do is what its
// published terminfo entry says (infocmp): bce, colours, an alternate screen.
// A terminal without bce is stood in for by libvterm with every erase put
// in the default background, so a blank erased rather than printed shows
// there in the wrong colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/console/console.h"
#include "platform/console/render.h"
#include "render_vt.h"

using namespace tl;
using tl::test::Vt;

namespace {

struct Term {
    const char* name;
    bool bce;
    bool eight;  // colors#8
    bool alt;    // smcup
    bool rgb;    // 256 colours or more: 24-bit colour where COLORTERM offers it
};

const Term terms[] = {
    {"xterm-256color", true, false, true, true},
    {"screen", false, true, true, false},
    {"screen-256color", false, false, true, true},
    {"linux", true, true, false, false},
    {"typelark-no-such-terminal", false, true, false, false},
    // Made here (below): fifteen colours are too few for the bright ones.
    {"typelark-fifteen", true, true, true, false},
};

// A terminfo entry of xterm's with colors#15, in a folder of its own that
// is looked in first, before any terminal is looked up (the library keeps
// the list of places it looks in).
class FifteenColours : public ::testing::Environment {
public:
    void SetUp() override
    {
        char dir[] = "/tmp/tl-terminfo-XXXXXX";
        if (!mkdtemp(dir))
            return;
        dir_ = dir;
        const std::string src = dir_ + "/fifteen.src";
        if (FILE* f = fopen(src.c_str(), "w")) {
            fputs("typelark-fifteen|xterm with fifteen colours,\n\tcolors#15, use=xterm,\n", f);
            fclose(f);
        }
        const std::string cmd = "tic -o " + dir_ + " " + src + " 2>/dev/null";
        if (std::system(cmd.c_str()) == 0)
            setenv("TERMINFO", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TERMINFO");
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
};
[[maybe_unused]] auto* const fifteen = ::testing::AddGlobalTestEnvironment(new FifteenColours);

class RenderTerms : public ::testing::TestWithParam<Term> {
protected:
    void SetUp() override
    {
        saved_ = getenv("TERM") ? getenv("TERM") : "";
        if (std::string(GetParam().name) == "typelark-fifteen" && !getenv("TERMINFO"))
            GTEST_SKIP() << "tic could not make the entry";
        setenv("TERM", GetParam().name, 1);
        unsetenv("COLORTERM");
        con_reset();
    }
    void TearDown() override
    {
        rend_detach();
        setenv("TERM", saved_.c_str(), 1);
        unsetenv("COLORTERM");
    }
    // The renderer's new bytes to the stand-in terminal, as this terminal
    // takes them; returns them as sent.
    std::string feed(Vt& vt)
    {
        std::string bytes = sink_.substr(fed_);
        fed_ = sink_.size();
        vt.feed(GetParam().bce ? bytes : tl::test::vt_without_bce(bytes));
        return bytes;
    }
    std::string sink_;
    size_t fed_ = 0;
    std::string saved_;
};

// Whether an SGR in the bytes sets a bright colour (90-97, 100-107), which
// a terminal of fewer than sixteen colours does not have.
bool sends_bright(const std::string& bytes)
{
    for (size_t at = bytes.find("\033["); at != std::string::npos; at = bytes.find("\033[", at + 1)) {
        size_t end = bytes.find_first_not_of("0123456789;:", at + 2);
        if (end == std::string::npos || bytes[end] != 'm')
            continue;
        int n = 0;
        for (size_t i = at + 2; i <= end; ++i) {
            if (i < end && bytes[i] >= '0' && bytes[i] <= '9') {
                n = n * 10 + (bytes[i] - '0');
                continue;
            }
            if ((n >= 90 && n <= 97) || (n >= 100 && n <= 107))
                return true;
            n = 0;
        }
    }
    return false;
}

// A screen mostly of blanks in colours: a blue desk, a framed window with
// bright text on cyan, and a bar across it.
void draw_desk()
{
    textbackground(1);
    clrscr();
    window(10, 5, 60, 15);
    textbackground(3);
    textcolor(15);
    clrscr();
    cputs("  bright white on cyan  ");
    gotoxy(1, 3);
    textcolor(14);
    cputs("yellow, then blanks");
    window(1, 1, 80, 25);
}

TEST_P(RenderTerms, BlanksShowTheirBackgroundAndBrightColoursShowBright)
{
    const Term& t = GetParam();
    for (const char* colorterm : {"", "truecolor"}) {
        SCOPED_TRACE(colorterm);
        setenv("COLORTERM", colorterm, 1);
        bool rgb = *colorterm && t.rgb;
        con_reset();
        for (RendMode mode : {RendMode::Alternate, RendMode::Overlay}) {
            Vt vt(80, 25);
            sink_.clear();
            fed_ = 0;
            rend_attach_sink(&sink_, mode, 80, 25);
            draw_desk();
            rend_flush();
            std::string bytes = feed(vt);
            EXPECT_EQ(tl::test::vt_differs_from_console(vt, rgb, t.eight), "");
            // Changed later: a bar of blanks in another colour over part of
            // the window, the rest of a row cleared.
            window(12, 8, 58, 8);
            textbackground(4);
            clrscr();
            window(1, 20, 80, 20);
            textbackground(2);
            clreol();
            window(1, 1, 80, 25);
            rend_flush();
            bytes += feed(vt);
            EXPECT_EQ(tl::test::vt_differs_from_console(vt, rgb, t.eight), "");
            if (t.bce) {
                EXPECT_NE(bytes.find_first_of("XK"), std::string::npos) << "a terminal with bce is erased on";
            }
            if (t.eight && !rgb) {
                EXPECT_FALSE(sends_bright(bytes)) << "bright colours are bold ones here";
            }
            rend_detach();
        }
    }
}

TEST_P(RenderTerms, TestModeLeavesTheTerminalsOwnScreenOrAClearOne)
{
    const Term& t = GetParam();
    Vt vt(80, 25);
    vt.feed("shell prompt $ ");
    rend_attach_sink(&sink_, RendMode::Alternate, 80, 25);
    draw_desk();
    rend_flush();
    std::string bytes = feed(vt);
    EXPECT_EQ(vt.altscreen, t.alt);
    EXPECT_EQ(tl::test::vt_differs_from_console(vt, false, t.eight), "");
    rend_detach();
    bytes += feed(vt);
    EXPECT_FALSE(vt.altscreen);
    if (t.alt) {
        EXPECT_EQ(vt.cell(0, 0).ch, uint32_t{'s'}) << "the terminal's own screen is back";
    } else {
        EXPECT_EQ(bytes.find("\033[?1049"), std::string::npos);
        for (int x = 0; x < 80; ++x)
            ASSERT_TRUE(tl::test::vt_blank(vt.cell(x, 5).ch) && tl::test::vt_default_bg(vt.cell(x, 5)))
                << "the window is not left on the screen, column " << x + 1;
    }
    EXPECT_TRUE(vt.cursor_visible);
}

INSTANTIATE_TEST_SUITE_P(Terms, RenderTerms, ::testing::ValuesIn(terms), [](const testing::TestParamInfo<Term>& i) {
    std::string n;
    for (const char* p = i.param.name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

}  // namespace
