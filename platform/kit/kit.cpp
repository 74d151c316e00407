// The kit's operations over the relay and the control socket. A copy is
// known to the programs under it by the socket named in the environment;
// each operation that concerns another copy is one request to it. The copy
// answers from its own state: its identifier, its number, its hotkey, and
// whether it waits to be released.
#include "platform/kit/kit.h"

#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/text.h"
#include "platform/kit/ctl.h"
#include "platform/kit/hk.h"
#include "platform/kit/relay.h"
#include "platform/kit/stuff.h"

namespace tl {

namespace {

// The number a copy gets; there is one copy per session.
constexpr uint8_t KIT_NUMBER = 1;
// Lies just above the byte with the copy's number, so both fit in one word: copy 1 waiting to be
// released is 0x0101.
constexpr uint16_t KIT_WAITING = 0x0100;

// The one state of this process. A resident copy answers requests from it; a program that asks
// another copy keeps its own identifier and the outcome of its requests here.
struct Kit {
    // Exactly eight bytes with no terminating NUL, so it must not be used as a C string.
    char id[8] = {'T', 'y', 'p', 'e', 'l', 'a', 'r', 'k'};
    uint8_t num = KIT_NUMBER;
    // The shift mask is 2 + 8, left Shift and Alt. Both values hold until TSDOINIT replaces them.
    uint8_t scan = 0x1E, shift = 0x0A;
    bool released = false;
    void (*popup)() = nullptr;
    void (*cleanup)(int16_t) = nullptr;
    std::string typed;     // test mode: what would have been typed
    bool stuffed = false;  // test mode: whether anything was, empty or not
    bool unanswered = false;
    std::string preamble;
    std::string (*describe)() = nullptr;
    KitAbbrevs abbrevs;
    std::string* collect = nullptr;  // an abbreviation's text, while it is typed
};
Kit kit;

// The text the pop-up's routine types for an abbreviation, gathered so that
// the relay types it whole, between the erasing and the word end.
AbbrTyped kit_abbrev_text(size_t i, bool window, std::string* text)
{
    // While this is set, TSSTUFFKEYBOARD appends to the string instead of sending to the relay. It
    // must be cleared afterwards, or later typing would go to a string that may no longer exist.
    kit.collect = text;
    const AbbrTyped t = kit.abbrevs.type(i, window);
    kit.collect = nullptr;
    return t;
}

// Eight bytes become 16 digits, 'T' (0x54) giving "54", so that spaces or controls in an
// identifier cannot break the request line. The unsigned cast keeps bytes from 0x80 up from giving
// a negative index.
std::string kit_hex(const char* id8)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 8; ++i) {
        unsigned char c = static_cast<unsigned char>(id8[i]);
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A copy number as the requests carry it: 1 to 3 decimal digits, 0-255.
bool kit_parse_num(std::string_view s, uint8_t* out)
{
    // With three digits at most, v cannot pass 999, so the sum cannot overflow before the range
    // test.
    if (s.empty() || s.size() > 3)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255)
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

void kit_release_self()
{
    // A second release does nothing, so cleanup(1) runs once until TSDOINIT or a RESTART clears
    // the flag.
    if (kit.released)
        return;
    kit.released = true;
    relay_hotkey_enable(false);
    if (kit.cleanup)
        kit.cleanup(1);
}

}  // namespace

std::string kit_answer(std::string_view req)
{
    auto arg = [&](std::string_view cmd, std::string_view* rest) {
        // The word must be followed by a space, so a bare "CHECK" or "CHECKX" does not match. The
        // size test comes first, which keeps the index within the request.
        if (req.size() <= cmd.size() || req.compare(0, cmd.size(), cmd) != 0 || req[cmd.size()] != ' ')
            return false;
        *rest = req.substr(cmd.size() + 1);
        return true;
    };
    std::string_view rest;
    uint8_t n = 0;
    if (arg("CHECK", &rest)) {
        // "ERR" means a malformed request, "NO" a well-formed one meant for another program or
        // number.
        if (rest.size() != 16)
            return "ERR";
        if (rest != kit_hex(kit.id))
            return "NO";
        // The number, then whether it waits: "OK 1 0" is copy 1 in service.
        return "OK " + std::to_string(kit.num) + (kit.released ? " 1" : " 0");
    }
    if (arg("RELEASE", &rest)) {
        if (!kit_parse_num(rest, &n))
            return "ERR";
        if (n != kit.num)
            return "NO";
        kit_release_self();
        return "OK";
    }
    if (arg("RESTART", &rest)) {
        if (!kit_parse_num(rest, &n))
            return "ERR";
        if (n != kit.num)
            return "NO";
        kit.released = false;
        relay_hotkey_enable(true);
        return "OK";
    }
    // A released copy answers "-", which equals no scan code, so TSCHECKHOTKEY reports no match.
    if (req == "HOTKEY")
        return kit.released ? "OK -" : "OK " + std::to_string(kit.scan);
    if (req == "DESCRIBE") {
        if (!kit.describe)
            return "NO";
        std::string text = kit.describe();
        // One line: a control would end it or act on the asking terminal.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        // The prefix takes three bytes, so the whole reply stays within what ctl_read_line
        // accepts.
        return "OK " + text.substr(0, CTL_MAX_REPLY - 3);
    }
    return "ERR";
}

void kit_set_describe(std::string (*describe)()) { kit.describe = describe; }

bool kit_describe_resident(std::string* text)
{
    std::string reply;
    if (ctl_request("DESCRIBE", &reply) != 0 || reply.compare(0, 3, "OK ") != 0)
        return false;
    *text = reply.substr(3);
    return true;
}

void kit_reset()
{
    // Only the three callbacks carried over below survive; the abbreviations, preamble, identifier
    // and test text return to their defaults.
    Kit fresh;
    fresh.popup = kit.popup;
    fresh.cleanup = kit.cleanup;
    fresh.describe = kit.describe;
    kit = fresh;
    stuff_reset();
}

bool kit_released() { return kit.released; }

int TSCHECKRESIDENT(const char* id8, uint16_t* idnum)
{
    // Reads exactly eight bytes. They are kept because this process answers CHECK with them if it
    // goes resident itself.
    memcpy(kit.id, id8, 8);
    std::string reply;
    const int rc = ctl_request("CHECK " + kit_hex(id8), &reply);
    // Both no copy and a silent one make this function return 0; kit_unanswered tells them apart.
    kit.unanswered = rc == -2;
    // Six bytes is the shortest full answer, as in "OK 1 0".
    if (rc == 0 && reply.size() >= 6 && reply.compare(0, 3, "OK ") == 0) {
        std::string_view r(reply);
        r.remove_prefix(3);
        size_t sp = r.find(' ');
        uint8_t num = 0;
        if (sp != std::string_view::npos && kit_parse_num(r.substr(0, sp), &num)) {
            std::string_view w = r.substr(sp + 1);
            *idnum = static_cast<uint16_t>(num | (w == "1" ? KIT_WAITING : 0));
            return -1;
        }
    }
    *idnum = kit.num;
    return 0;
}

void TSRESTART(uint8_t num)
{
    std::string reply;
    ctl_request("RESTART " + std::to_string(num), &reply);
}

int TSCHECKHOTKEY(uint8_t scan)
{
    std::string reply;
    if (ctl_request("HOTKEY", &reply) == 0 && reply == "OK " + std::to_string(scan))
        return -1;
    return 0;
}

int kit_hotkey_usable(uint8_t scan, uint8_t shift)
{
    // Typing is tested first: 1 means the key is ordinary typing, 2 that no terminal input gives
    // it, 0 that it can be used.
    if (hk_is_typing(scan, shift))
        return 1;
    return hk_known(scan) ? 0 : 2;
}

void kit_set_preamble(const std::string& printed) { kit.preamble = printed; }

int TSDOINIT(uint8_t scan, uint8_t shift)
{
    kit.scan = scan;
    kit.shift = shift;
    kit.released = false;
    // The argument tells the two calls apart: 0 here, before the relay starts, 1 on release.
    if (kit.cleanup)
        kit.cleanup(0);
    RelaySetup s;
    s.scan = scan;
    s.shift = shift;
    s.popup = kit.popup;
    s.answer = kit_answer;
    s.preamble = kit.preamble;
    if (kit.abbrevs.type) {
        s.abbrev_trigger = kit.abbrevs.trigger;
        s.abbrev_alt_screen = kit.abbrevs.alt_screen;
        s.abbrev_text = kit_abbrev_text;
    }
    std::string err;
    // The relay runs inside this call. Only a failure gets back to the caller, as -1; a normal end
    // leaves through exit below.
    int status = relay_run(s, &err);
    if (status != 0) {
        fprintf(stderr, "typelark: cannot stay resident: %s\n", tl::u8_shown(err).c_str());
        return -1;
    }
    fflush(stdout);
    std::exit(0);
}

void TSRELEASE(uint8_t num)
{
    // The resident copy releases itself directly, without a request over its own socket.
    if (relay_running() && num == kit.num) {
        kit_release_self();
        return;
    }
    std::string reply;
    const int rc = ctl_request("RELEASE " + std::to_string(num), &reply);
    // Any reply but "OK" counts as unanswered too, "NO" included. Finding no copy at all (-1) does
    // not.
    kit.unanswered = rc == -2 || (rc == 0 && reply != "OK");
}

bool kit_unanswered() { return kit.unanswered; }

void kit_set_abbrevs(const KitAbbrevs& a)
{
    kit.abbrevs = a;
    // The names reach the relay at once; the trigger and the routines are handed over only when
    // TSDOINIT builds its setup.
    relay_set_abbrevs(a.names);
}

int TSSTUFFKEYBOARD(uint16_t idnum, const char* text, size_t len)
{
    if (kit.collect) {
        kit.collect->append(text, len);
        return 0;
    }
    // With no relay the text is kept for kit_take_test_typed, and the flag records the call even
    // when the text was empty.
    if (!relay_running()) {
        kit.typed.append(text, len);
        kit.stuffed = true;
        return 0;
    }
    // Only the low byte is compared, so an idnum that carries the waiting bit still matches:
    // 0x0101 is copy 1.
    if ((idnum & 0xFF) != kit.num)
        return -1;
    if (!stuff_push(text, len))
        return -1;
    relay_stuff_now();
    return 0;
}

std::string kit_foreground_cwd()
{
    char buf[PATH_MAX];
    if (!relay_running())
        return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
    int pg = relay_foreground_pgrp();
    if (pg <= 0)
        return std::string();
    // A process group has the number of its leader, so this is the leader's directory. If the
    // leader has ended, readlink fails and the result is empty.
    std::string link = "/proc/" + std::to_string(pg) + "/cwd";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // readlink cuts a long path without an error and adds no NUL, so a full buffer is taken as cut
    // off and the length is passed on explicitly.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

void kit_set_callbacks(void (*popup)(), void (*cleanup)(int16_t))
{
    kit.popup = popup;
    kit.cleanup = cleanup;
}

bool kit_test_stuffed() { return kit.stuffed; }

std::string kit_take_test_typed()
{
    std::string s;
    s.swap(kit.typed);
    kit.stuffed = false;
    return s;
}

}  // namespace tl
