// Shell bindings. The snippet runs `typelark --print` from the key, so the
// window opens on the terminal's alternate screen and the shell's own
// screen comes back whole; the shell then redraws its prompt.
//
// What is inserted is the entry's text with the Enters at its end left
// off (the user presses Enter, so nothing runs by itself) and any other
// Enter as a new line of the command.
#include "popup/shell.h"

#include <cctype>
#include <cstring>
#include <string>
#include <tuple>

namespace tl {

namespace {

enum : unsigned { SH_SHIFT = 1, SH_ALT = 2, SH_CTRL = 4 };

// A modifier's name at the start of `s`, with the "-" or "+" after it.
bool sh_take_modifier(std::string_view& s, unsigned& mods)
{
    struct Name {
        const char* text;
        unsigned bit;
    };
    static constexpr Name names[] = {
        {"alt", SH_ALT},     {"meta", SH_ALT},         {"ctrl", SH_CTRL},         {"control", SH_CTRL},
        {"shift", SH_SHIFT}, {"left-shift", SH_SHIFT}, {"right-shift", SH_SHIFT},
    };
    for (const Name& n : names) {
        const size_t len = std::strlen(n.text);
        if (s.size() <= len + 1 || (s[len] != '-' && s[len] != '+'))
            continue;
        bool same = true;
        for (size_t i = 0; i < len && same; ++i)
            same = std::tolower(static_cast<unsigned char>(s[i])) == n.text[i];
        if (same) {
            mods |= n.bit;
            s.remove_prefix(len + 1);
            return true;
        }
    }
    return false;
}

// F1 to F12 as 1 to 12, else 0.
int sh_function_key(std::string_view s)
{
    if (s.size() < 2 || s.size() > 3 || (s[0] != 'F' && s[0] != 'f'))
        return 0;
    int n = 0;
    for (char c : s.substr(1)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 12 ? n : 0;
}

// The xterm sequences: SS3 for F1-F4 alone, CSI with the modifier as its
// second parameter otherwise.
std::string sh_function_bytes(int n, unsigned mods)
{
    static constexpr int tilde[] = {0, 0, 0, 0, 0, 15, 17, 18, 19, 20, 21, 23, 24};
    const std::string m = std::to_string(1 + mods);
    if (n <= 4) {
        const char final = static_cast<char>('P' + n - 1);
        return mods ? "\x1b[1;" + m + final : std::string("\x1bO") + final;
    }
    return "\x1b[" + std::to_string(tilde[n]) + (mods ? ";" + m : "") + "~";
}

std::string sh_hex(const std::string& bytes, bool keep_alnum)
{
    std::string s;
    for (unsigned char c : bytes) {
        if (keep_alnum && std::isalnum(c)) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

// Readline reads octal, not hex, in a key sequence.
std::string sh_octal(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        if (std::isalnum(c)) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            s += buf;
        }
    }
    return s;
}

// A word in single quotes for sh-like shells, and for fish (which also
// takes a backslash before a quote or a backslash inside them).
std::string sh_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string fish_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "'";
}

void sh_replace(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// The picker's output ends in "." once an entry was chosen, so that the
// command substitution keeps the text's own line ends and a window closed
// without a choice changes nothing. The picker's messages end in a line
// end, so the line is drawn again whole below them.
constexpr const char bash_snippet[] =
    R"(# typelark: @NAME@ puts an entry of $TYPELARK_FILE (else sample.dat) into the command line
__typelark_pick() {
    local text
    text=$(@EXE@ --print "${TYPELARK_FILE:-sample.dat}" && printf .) || return 0
    text=${text%.}
    while [[ $text == *$'\n' ]]; do text=${text%$'\n'}; done
    READLINE_LINE=${READLINE_LINE:0:READLINE_POINT}$text${READLINE_LINE:READLINE_POINT}
    READLINE_POINT=$((READLINE_POINT + ${#text}))
}
bind -x '"@KEY@": __typelark_pick'
# typelark: @SAVENAME@ saves the command line as an entry of $TYPELARK_FILE (else notes.dat), asking its name
__typelark_save() {
    [[ -n $READLINE_LINE ]] || return 0
    @EXE@ --add "${TYPELARK_FILE:-notes.dat}" -- "$READLINE_LINE"
}
bind -x '"@SAVEKEY@": __typelark_save'
)";

constexpr const char zsh_snippet[] =
    R"(# typelark: @NAME@ puts an entry of $TYPELARK_FILE (else sample.dat) into the command line
__typelark_pick() {
    local text
    if text=$(@EXE@ --print "${TYPELARK_FILE:-sample.dat}" && printf .); then
        text=${text%.}
        while [[ $text == *$'\n' ]]; do text=${text%$'\n'}; done
        LBUFFER+=$text
    fi
    zle reset-prompt
}
zle -N __typelark_pick
bindkey '@KEY@' __typelark_pick
# typelark: @SAVENAME@ saves the command line as an entry of $TYPELARK_FILE (else notes.dat), asking its name
# zle -I puts what --add says above the line and draws the line again.
__typelark_save() {
    [[ -n $BUFFER ]] || return 0
    zle -I
    @EXE@ --add "${TYPELARK_FILE:-notes.dat}" -- "$BUFFER" </dev/tty
}
zle -N __typelark_save
bindkey '@SAVEKEY@' __typelark_save
)";

// fish: the picker's status is the first of the pipe's. (A status printed
// after it by the shell itself can overtake its text in the pipe.)
constexpr const char fish_snippet[] =
    R"(# typelark: @NAME@ puts an entry of $TYPELARK_FILE (else sample.dat) into the command line
function __typelark_pick
    set -l file $TYPELARK_FILE
    test -n "$file"; or set file sample.dat
    set -l text (@EXE@ --print $file | string collect -N)
    set -l chosen $pipestatus[1]
    if test "$chosen" = 0
        set text (string replace -r -- '(?s)\n*\z' '' "$text" | string collect)
        test -n "$text"; and commandline -i -- "$text"
    end
    commandline -f repaint
end
bind @KEY@ __typelark_pick
# typelark: @SAVENAME@ saves the command line as an entry of $TYPELARK_FILE (else notes.dat), asking its name
function __typelark_save
    set -l file $TYPELARK_FILE
    test -n "$file"; or set file notes.dat
    set -l line (commandline | string collect)
    # What --add says goes on a line of its own, below the command line.
    test -n "$line"; and echo; and @EXE@ --add $file -- "$line"
    commandline -f repaint
end
bind @SAVEKEY@ __typelark_save
)";

}  // namespace

std::optional<std::string> shell_key_bytes(std::string_view name)
{
    unsigned mods = 0;
    while (sh_take_modifier(name, mods)) {
    }
    if (const int f = sh_function_key(name))
        return sh_function_bytes(f, mods);
    if (name.size() != 1 || !(mods & (SH_ALT | SH_CTRL)))
        return std::nullopt;
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c <= ' ' || c >= 0x7F)
        return std::nullopt;
    // A letter names a key cap: Shift, not the case written, makes it a
    // capital; Shift with any other key is a matter of the layout.
    if (std::isalpha(c))
        c = static_cast<unsigned char>(mods & SH_SHIFT ? std::toupper(c) : std::tolower(c));
    else if (mods & SH_SHIFT)
        return std::nullopt;
    if (mods & SH_CTRL) {
        if (!std::isalpha(c) && !std::strchr("[\\]^_", c))
            return std::nullopt;
        c = static_cast<unsigned char>(c & 0x1F);
    }
    std::string bytes;
    if (mods & SH_ALT)
        bytes += '\x1b';
    bytes += static_cast<char>(c);
    return bytes;
}

int shell_snippet(std::string_view shell, const char* key_name, const char* save_key_name, const std::string& exe,
                  std::FILE* out, std::FILE* err, bool no_filter)
{
    if (shell != "bash" && shell != "zsh" && shell != "fish") {
        std::fprintf(err, "typelark: --shell takes bash, zsh or fish, not \"%.*s\"\n", static_cast<int>(shell.size()),
                     shell.data());
        return -1;
    }
    const std::string name = key_name && key_name[0] ? key_name : "Alt-Shift-A";
    const std::string save_name = save_key_name && save_key_name[0] ? save_key_name : "Alt-Shift-S";
    const std::optional<std::string> bytes = shell_key_bytes(name), save = shell_key_bytes(save_name);
    for (const auto& [var, given, got] :
         {std::tuple{"TYPELARK_KEY", &name, &bytes}, std::tuple{"TYPELARK_SAVE_KEY", &save_name, &save}}) {
        if (!*got) {
            std::fprintf(err,
                         "typelark: %s=%s is not a key to bind; name one such as Alt-Shift-A, "
                         "Ctrl-T, Alt-x or F5\n",
                         var, given->c_str());
            return -1;
        }
    }
    if (*bytes == *save) {
        std::fprintf(err, "typelark: TYPELARK_KEY and TYPELARK_SAVE_KEY name the same key, %s\n", name.c_str());
        return -1;
    }
    std::string s;
    if (shell == "bash") {
        s = bash_snippet;
        sh_replace(s, "@EXE@", sh_quote(exe));
        sh_replace(s, "@KEY@", sh_octal(*bytes));
        sh_replace(s, "@SAVEKEY@", sh_octal(*save));
    } else if (shell == "zsh") {
        s = zsh_snippet;
        sh_replace(s, "@EXE@", sh_quote(exe));
        sh_replace(s, "@KEY@", sh_hex(*bytes, true));
        sh_replace(s, "@SAVEKEY@", sh_hex(*save, true));
    } else {
        s = fish_snippet;
        sh_replace(s, "@EXE@", fish_quote(exe));
        sh_replace(s, "@KEY@", sh_hex(*bytes, true));
        sh_replace(s, "@SAVEKEY@", sh_hex(*save, true));
    }
    if (no_filter)
        sh_replace(s, " --print ", " --print --no-filter ");
    sh_replace(s, "@NAME@", name);
    sh_replace(s, "@SAVENAME@", save_name);
    std::fputs(s.c_str(), out);
    return 0;
}

}  // namespace tl
