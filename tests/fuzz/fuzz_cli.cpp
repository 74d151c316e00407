// The command line from random arguments: start-up never crashes, never
// reads beyond an argument, and nothing it prints can act on the terminal
// (no control byte but the line feed, no C1 control, nothing that is not
// UTF-8 beyond ASCII).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz.h"
#include "platform/console/speaker.h"
#include "popup/keycode.h"
#include "popup/startup.h"
#include "popup/win/model.h"

using namespace tl;

namespace {

// The pop-up object under test.
Popup st;

// clang-format off
const std::vector<std::string> pieces = {
    "-", "/", "T", "t", "K", "=", ",", "W", "X", "0", "1", "2", "9", "99999", "-5", "x", "phone.txt",
    "sub/", "\x1b[2J", "\x1b]0;t\x07", "\xc2\x9b", "\x9b", "\xc3\xa9", " ", "Q", "R"};

const std::vector<std::string> known = {"-K=", "-K=1", "-K=1,", "-W=", "-W=1,2,3,4,5,6,7", "-X", "-X9",
                                        "\x1b]0;x\x07.txt", "-Q\x1b[2J", "-K=12345678901234"};

std::string run_startup(std::vector<std::string> args)
{
    std::vector<char*> argv;
    static char prog[] = "typelark";
    argv.push_back(prog);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *ob = nullptr, *eb = nullptr;
    size_t ol = 0, el = 0;
    FILE* out = open_memstream(&ob, &ol);
    FILE* err = open_memstream(&eb, &el);
    st = Popup{};
    (void)startup(st, static_cast<int>(args.size() + 1), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    std::string s = std::string(ob, ol) + std::string(eb, el);
    std::free(ob);
    std::free(eb);
    return s;
}
// clang-format on

}  // namespace

int main()
{
    spk_fake(true);
    keycode_script(true);
    startup_exe_path(TL_FUZZ_EXE);
    fz::Run run("fuzz_cli");
    return run.go(
        known, [](fz::Rng& r) { return fz::input(r, pieces, 8); },
        [&run](fz::Rng& r, const std::string& in) {
            // Cut into arguments at random; -K alone would ask the
            // terminal and -R a resident copy, so those are never given.
            std::vector<std::string> args;
            std::string a;
            for (char c : in) {
                a += c;
                if (r.one_in(6)) {
                    args.push_back(a);
                    a.clear();
                }
            }
            args.push_back(a);
            for (std::string& x : args) {
                x = x.substr(0, x.find('\0'));
                if (x.size() >= 2 && (x[0] == '-' || x[0] == '/') && (x[1] == 'K' || x[1] == 'k') && x.find('=') != 2)
                    x = "-T";
                if (x.size() >= 2 && (x[0] == '-' || x[0] == '/') && (x[1] == 'R' || x[1] == 'r'))
                    x = "-T";
            }
            run.check(fz::terminal_safe(run_startup(args)), "printed a control character");
        });
}
