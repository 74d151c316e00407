// Link entries from random data: the parser against a plain reading of the
// syntax (path up to the first "," or "}", then non-empty pieces), and path
// resolution into buffers of every size, never written beyond their end.
#include <cstring>
#include <memory>

#include "fuzz.h"
#include "popup/win/links.h"

using namespace tl;

namespace {

// clang-format off
const std::vector<std::string> pieces = {"{", "}", ",", "-", "+", " ", "\t", "0", "1", "9", "65535", "65536",
                                         "99999999999999999999", "/", "..", "a.dat", "dir/", "x", "\x1b", "\xc3\xa9"};

// Each begins with "{", as the check drops the first byte unread. The entry with nine numbers goes
// past the seven values that are compared.
const std::vector<std::string> known = {"{", "{}", "{,,,,,,,,,,,,}", "{a.dat,1,2,3,4,5,6,7,8,9}",
                                        "{/,-99999999999999999999}", "{" + std::string(5000, 'x') + "}"};

// The plain reading of a piece's number: the low 16 bits.
int16_t plain_number(const std::string& p)
{
    size_t i = 0;
    while (i < p.size() && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r')))
        ++i;
    bool neg = i < p.size() && p[i] == '-';
    // One sign at most is taken: "+-5" stops at the "-" and gives 0.
    if (i < p.size() && (p[i] == '-' || p[i] == '+'))
        ++i;
    // Masking at every digit keeps v below 65536, so no run of digits can overflow it, and the low
    // 16 bits stay right. For "65536" the last step is 6553 * 10 + 6 = 65536, which becomes 0.
    uint64_t v = 0;
    for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i)
        v = (v * 10 + static_cast<unsigned>(p[i] - '0')) & 0xFFFF;
    // The mask is for zero, where 0x10000 - 0 would not fit in 16 bits. For "-1" v becomes 0xFFFF,
    // which is returned as -1.
    if (neg)
        v = (0x10000 - v) & 0xFFFF;
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}
// clang-format on

}  // namespace

int main()
{
    fz::Run run("fuzz_links");
    return run.go(
        known, [](fz::Rng& r) { return "{" + fz::input(r, pieces, 30); },
        [&run](fz::Rng& r, const std::string& in) {
            // The parser gets a C string, so the plain reading must stop at the same NUL.
            const std::string text = in.substr(0, in.find('\0'));
            const Link l = link_parse(text.c_str());
            const std::string body = text.substr(1);
            const size_t end = body.find_first_of(",}");
            run.check(std::string(l.path) == body.substr(0, end), "path is not the text up to , or }");
            std::vector<std::string> want;
            if (end != std::string::npos) {
                std::string piece;
                // The loop runs one past the last byte so that a piece without a closing mark is
                // still stored. A "}" only separates here: "{a}b,2" gives the pieces "b" and "2".
                for (size_t i = end + 1; i <= body.size(); ++i) {
                    if (i == body.size() || body[i] == ',' || body[i] == '}') {
                        if (!piece.empty())
                            want.push_back(piece);
                        piece.clear();
                    } else {
                        piece += body[i];
                    }
                }
            }
            const int n = static_cast<int>(std::min<size_t>(want.size(), 7));
            run.check(l.count == n, "count " + std::to_string(l.count) + ", plainly " + std::to_string(n));
            for (int i = 0; i < n; ++i)
                run.check(l.values[i] == plain_number(want[i]), "value " + std::to_string(i));

            for (const std::string holder : {"/data/dir/holder.dat", "holder.dat"}) {
                const size_t size = r.below(64);
                // The extra byte starts as zero and is not part of the size passed on, so strlen
                // stops inside the allocation even when all size bytes were filled, and the check
                // then fails.
                auto out = std::make_unique<char[]>(size + 1);
                const int rc = link_resolve(l.path, holder.c_str(), out.get(), size);
                // A refusal is a fault only when the buffer exceeds both names together. With path
                // "x" and "holder.dat" that is 11 bytes: refusing at size 11 passes, at 12 it
                // fails.
                if (rc == 0)
                    run.check(size > 0 && std::strlen(out.get()) < size, "resolved path does not fit its buffer");
                else
                    run.check(l.path.empty() || size <= l.path.size() + holder.size(), "refused a path that fits");
            }
        });
}
