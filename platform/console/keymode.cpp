#include "platform/console/keymode.h"

#include "platform/console/text.h"

namespace tl {

namespace {

// The end of the CSI sequence that starts at bytes[i] (the index after its
// final byte), or 0 when it has not ended yet.
size_t km_csi_end(const std::string& bytes, size_t i)
{
    for (size_t j = i + 2; j < bytes.size(); ++j) {
        auto b = static_cast<unsigned char>(bytes[j]);
        if (b >= 0x40 && b <= 0x7E)
            return j + 1;
        if (b < 0x20 || b > 0x3F)
            return j;  // not a sequence after all: ends before this byte
    }
    return 0;
}

// The numbers of parameter bytes p (after the private marker), ';'-separated.
int km_param(const std::string& p, int index)
{
    int at = 0, v = -1;
    for (char c : p) {
        if (c == ';') {
            if (at == index)
                return v;
            ++at;
            v = -1;
        } else if (c >= '0' && c <= '9') {
            v = (v < 0 ? 0 : v * 10) + (c - '0');
        }
    }
    return at == index ? v : -1;
}

}  // namespace

void km_take_answers(std::string& bytes, KmAnswers* a)
{
    std::string rest;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\033' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            if (bytes[i] == '\033' && i + 1 == bytes.size())
                break;  // may begin an answer
            rest += bytes[i++];
            continue;
        }
        size_t end = km_csi_end(bytes, i);
        if (end == 0)
            break;
        std::string seq = bytes.substr(i, end - i);
        char mark = seq.size() > 3 ? seq[2] : 0;
        char fin = seq.back();
        std::string params = seq.size() > 3 ? seq.substr(3, seq.size() - 4) : "";
        if (mark == '?' && fin == 'u') {
            a->kitty = true;
        } else if (mark == '>' && fin == 'm' && km_param(params, 0) == 4) {
            int level = km_param(params, 1);
            a->mok_level = level < 0 ? 0 : level;
        } else if (mark == '?' && fin == 'c') {
            a->done = true;
        } else if (fin == 'R' && seq[2] >= '0' && seq[2] <= '9' && a->reports < a->reports_wanted && a->reports < 8) {
            std::string rc = seq.substr(2, seq.size() - 3);
            a->report_col[a->reports++] = km_param(rc, 1);
        } else {
            rest += seq;
        }
        i = end;
    }
    rest.append(bytes, i, std::string::npos);
    bytes.swap(rest);
}

namespace {

// One cluster of each kind, in the order of the reports.
struct KmSample {
    U8Kind kind;
    const char* text;
};
constexpr KmSample km_samples[] = {
    {U8_ZWJ, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"},  // family
    {U8_FLAG, "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},                                         // flag of France
    {U8_VS16, "\xe2\x9d\xa4\xef\xb8\x8f"},                                                 // heart, emoji
    {U8_VS15, "\xe2\x98\x94\xef\xb8\x8e"},                                                 // umbrella, text
    {U8_AMBIG, "\xe2\x94\x80"},                                                            // box drawing
};

}  // namespace

std::string km_probe_bytes(int* reports)
{
    std::string s;
    for (const KmSample& k : km_samples) {
        s += "\033[1;1H";
        s += k.text;
        s += "\033[6n";
    }
    s += "\033[1;1H\033[2K";
    *reports = static_cast<int>(sizeof km_samples / sizeof km_samples[0]);
    return s;
}

std::string km_probe_here_bytes(int* reports)
{
    std::string s = "\0337";
    for (const KmSample& k : km_samples) {
        s += k.text;
        s += "\033[6n\0338";
    }
    s += "\033[12X";
    *reports = static_cast<int>(sizeof km_samples / sizeof km_samples[0]);
    return s;
}

void km_probe_apply(const KmAnswers& a, int from)
{
    int n = static_cast<int>(sizeof km_samples / sizeof km_samples[0]);
    if (a.reports < n)
        return;  // a terminal that answered only some is not guessed at
    for (int i = 0; i < n; ++i)
        u8_set_drawn_width(km_samples[i].kind, a.report_col[i] - from);
}

KmEncoding km_choose(const KmAnswers& a)
{
    if (a.kitty)
        return KmEncoding::Kitty;
    if (a.mok_level >= 0)
        return KmEncoding::ModifyOtherKeys;
    return KmEncoding::None;
}

std::string km_on_bytes(KmEncoding e)
{
    switch (e) {
    case KmEncoding::Kitty:
        return "\033[>1u";  // disambiguate: Esc, Alt and Ctrl keys as CSI u
    case KmEncoding::ModifyOtherKeys:
        return "\033[>4;2m";
    default:
        return "";
    }
}

std::string km_off_bytes(KmEncoding e, int mok_level)
{
    switch (e) {
    case KmEncoding::Kitty:
        return "\033[<u";
    case KmEncoding::ModifyOtherKeys:
        return "\033[>4;" + std::to_string(mok_level < 0 ? 0 : mok_level) + "m";
    default:
        return "";
    }
}

}  // namespace tl
