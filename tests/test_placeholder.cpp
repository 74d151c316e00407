// Placeholders: which questions a text asks, and what is typed for given
// answers; the caret notation around them; what is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "popup/win/output.h"
#include "popup/win/placeholder.h"

using namespace tl;
using namespace std::string_literals;

namespace {

// The slots of a text written plainly: "name" or "name=default", a built-in
// marked with "*", choices as "[a/b]" ("]!": the choices only), a command as
// "$(command)", separated by "|".
std::string slots_of(const PhTemplate& t)
{
    std::string out;
    for (const PhSlot& s : t.slots) {
        if (!out.empty())
            out += '|';
        out += s.name;
        if (s.builtin != PhBuiltin::none)
            out += '*';
        if (!s.def.empty())
            out += "=" + s.def;
        if (!s.choices.empty()) {
            out += "[";
            for (size_t i = 0; i < s.choices.size(); ++i)
                out += (i ? "/" : "") + s.choices[i];
            out += s.choices_only ? "]!" : "]";
        }
        if (!s.command.empty())
            out += "$(" + s.command + ")";
    }
    return out;
}

struct Case {
    std::string text;
    std::string slots;                 // as slots_of writes them
    std::vector<std::string> answers;  // one per slot
    std::string typed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Placeholders : public ::testing::TestWithParam<Case> {};

TEST_P(Placeholders, AsksAndTypes)
{
    const Case& c = GetParam();
    PhTemplate t = ph_parse(c.text);
    EXPECT_EQ(slots_of(t), c.slots);
    std::string out;
    ASSERT_EQ(ph_fill(t, c.answers, 4096, &out), 0);
    EXPECT_EQ(out, c.typed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placeholders,
    ::testing::Values(
        Case{"ssh {{user}}@{{host}} -p {{port:22}}",
             "user|host|port=22",
             {"ann", "example.org", "22"},
             "ssh ann@example.org -p 22"},
        // The same name is asked once and filled everywhere.
        Case{"Dear {{name}},^M^MThank you, {{name}}.", "name", {"Ann"}, "Dear Ann,\r\rThank you, Ann."},
        Case{"{{a}}{{b:2}}{{a:1}}{{b:3}}", "a=1|b=2", {"x", "y"}, "xyxy"},
        Case{"{{date}} {{time}} {{clipboard}} {{cwd}}", "date*|time*|clipboard*|cwd*", {"D", "T", "C", "W"}, "D T C W"},
        Case{"{{clipboard:none}}", "clipboard*=none", {"v"}, "v"},
        // Names: a letter, then letters, digits, _ and -; UTF-8 letters too.
        Case{"{{a_b-c9}} {{N\xc3\xa4me}} {{\xce\xbb}}", "a_b-c9|N\xc3\xa4me|\xce\xbb", {"1", "2", "3"}, "1 2 3"},
        Case{"{{" + std::string(32, 'n') + "}}", std::string(32, 'n'), {"v"}, "v"},
        Case{"{{" + std::string(30, 'n') + "\xc3\xa4}}", std::string(30, 'n') + "\xc3\xa4", {"v"}, "v"},
        Case{"{{" + std::string(31, 'n') + "\xc3\xa4}}", "", {}, "{{" + std::string(31, 'n') + "\xc3\xa4}}"},
        // A name starts with a letter and is one word.
        Case{"{{user name}} {{a.b}} {{_x}} {{-x}} {{1x}} {{x!}} {{\xc2\xb7x}}",
             "",
             {},
             "{{user name}} {{a.b}} {{_x}} {{-x}} {{1x}} {{x!}} {{\xc2\xb7x}}"},
        Case{"{{\xe2\x82\xacx}} {{\xff}}", "", {}, "{{\xe2\x82\xacx}} {{\xff}}"},
        // Not placeholders: typed as written.
        Case{"{{" + std::string(33, 'n') + "}}", "", {}, "{{" + std::string(33, 'n') + "}}"},
        Case{"{{ item }} {{}} {{:x}} {{a b }} {{a,b}} {{a", "", {}, "{{ item }} {{}} {{:x}} {{a b }} {{a,b}} {{a"},
        Case{"{{a}", "", {}, "{{a}"}, Case{"{{ item}} {{item }}", "", {}, "{{ item}} {{item }}"},
        Case{"echo ${x} {a,b} }}", "", {}, "echo ${x} {a,b} }}"},
        // A default that holds a colon, a brace, a caret: taken as written.
        Case{"{{url:http://x/}}", "url=http://x/", {"http://x/"}, "http://x/"},
        Case{"{{k:a}b}}", "k=a}b", {"a}b"}, "a}b"}, Case{"{{k:^M}}", "k=^M", {"^M"}, "^M"},
        // A third brace, or a dollar before, makes text; a brace after the
        // closing pair is only typed.
        Case{"{{{x}}}", "", {}, "{{{x}}}"}, Case{"${{x}}", "", {}, "${{x}}"}, Case{"${{{x}}}", "", {}, "${{{x}}}"},
        Case{"{{x}}}", "x", {"v"}, "v}"}, Case{"{ {{x}} }", "x", {"v"}, "{ v }"},
        Case{"${{x}} {{x}}", "x", {"v"}, "${{x}} v"},
        // The literal "{{".
        Case{"\\{{x}}", "", {}, "{{x}}"}, Case{"a \\{{b}} {{c}}", "c", {"v"}, "a {{b}} v"},
        Case{"\\{x} \\ {{y}}", "y", {"v"}, "\\{x} \\ v"},
        // Caret notation in the text around the placeholders, never in a value.
        Case{"{{cmd}}^M", "cmd", {"ls ^M"}, "ls ^M\r"}, Case{"^[{{x}}^I", "x", {"^^"}, "\x1b^^\t"},
        Case{"^{{x}}", "", {}, "\x1b{x}}"}, Case{"a^^{{x}}", "x", {"v"}, "a^v"}, Case{"a{{x}}^", "x", {"v"}, "av"},
        // A pair that ends the text ends it before later placeholders.
        Case{"{{a}}^@{{b}}", "a", {"v"}, "v"}, Case{"^ {{b}}", "", {}, ""},
        // A value may itself look like a placeholder: typed as written.
        Case{"[{{x}}]", "x", {"{{y}}"}, "[{{y}}]"},
        // UTF-8 around and in values.
        Case{"Caf\xc3\xa9 {{qui}} \xe6\x97\xa5", "qui", {"M\xc3\xbcller"}, "Caf\xc3\xa9 M\xc3\xbcller \xe6\x97\xa5"}));

// Lists of choices and commands that give them.
INSTANTIATE_TEST_SUITE_P(
    Choices, Placeholders,
    ::testing::Values(
        Case{"deploy --env {{env:dev|staging|prod}}", "env[dev/staging/prod]", {"prod"}, "deploy --env prod"},
        Case{"{{env:dev|prod|!}}", "env[dev/prod]!", {"dev"}, "dev"},
        // An empty choice, first or last; a lone "!" is a choice.
        Case{"x{{s:|-dev|-test}}", "s[/-dev/-test]", {""}, "x"}, Case{"{{s:a|}}", "s[a/]", {"a"}, "a"},
        Case{"{{s:a|!|b}}", "s[a/!/b]", {"b"}, "b"}, Case{"{{s:|!}}", "s[]!", {""}, ""},
        // Without "|" it is a default; a built-in's default is never a list.
        Case{"{{s:!}}", "s=!", {"!"}, "!"}, Case{"{{clipboard:a|b}}", "clipboard*=a|b", {"v"}, "v"},
        // The first list given for a name counts.
        Case{"{{e:a|b}} {{e:c|d}} {{e}}", "e[a/b]", {"b"}, "b b b"}, Case{"{{e}} {{e:c|d}}", "e[c/d]", {"c"}, "c c"},
        // Commands: "$", a blank, the command up to the "}}" that closes it.
        Case{"git checkout {{branch$ git branch --format='%(refname:short)'}}",
             "branch$(git branch --format='%(refname:short)')",
             {"main"},
             "git checkout main"},
        Case{"{{c$   ls -1 | head }}x", "c$(ls -1 | head)", {"a"}, "ax"},
        Case{"docker logs {{c$ docker ps --format '{{.Names}}'}}",
             "c$(docker ps --format '{{.Names}}')",
             {"web"},
             "docker logs web"},
        Case{"{{f$ echo {{a}} {{b}}}} {{a}}", "f$(echo {{a}} {{b}})|a", {"1", "2"}, "1 2"},
        Case{"{{ns:default}} {{pod$ kubectl -n \"$ns\" get pods -o name}}",
             "ns=default|pod$(kubectl -n \"$ns\" get pods -o name)",
             {"kube", "p"},
             "kube p"},
        // Not commands: no blank after "$", no command, not closed.
        Case{"{{c$ls}} {{c$ }} {{c$}} {{c$ {{x}}", "x", {"v"}, "{{c$ls}} {{c$ }} {{c$}} {{c$ v"},
        Case{"{{c$ a\tb}}", "", {}, "{{c$ a\tb}}"}));

// Other tools' templates, as people keep them: only a {{name}} of our own
// is asked; everything else is typed as written.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Snippets, Placeholders,
    ::testing::Values(
        // docker
        Case{"docker inspect -f '{{json .Config}}' {{container}}", "container", {"web"},
             "docker inspect -f '{{json .Config}}' web"},
        Case{"docker ps --format '{{.Names}}'", "", {}, "docker ps --format '{{.Names}}'"},
        Case{"docker ps --format 'table {{.ID}}\\t{{.Image}}\\t{{.Status}}'", "", {},
             "docker ps --format 'table {{.ID}}\\t{{.Image}}\\t{{.Status}}'"},
        Case{"docker inspect -f '{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}' {{name}}", "name", {"db"},
             "docker inspect -f '{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}' db"},
        Case{"docker service ls --format '{{.Name}}: {{.Replicas}}'", "", {},
             "docker service ls --format '{{.Name}}: {{.Replicas}}'"},
        Case{"docker run --rm -e TZ={{tz:UTC}} {{image}}", "tz=UTC|image", {"UTC", "alpine"},
             "docker run --rm -e TZ=UTC alpine"},
        // kubectl
        Case{"kubectl get pods -o go-template='{{range .items}}{{.metadata.name}}{{\"\\n\"}}{{end}}'", "", {},
             "kubectl get pods -o go-template='{{range .items}}{{.metadata.name}}{{\"\\n\"}}{{end}}'"},
        Case{"kubectl get secret {{secret}} -o go-template='{{range $k, $v := .data}}{{$k}}{{end}}'", "secret",
             {"s"}, "kubectl get secret s -o go-template='{{range $k, $v := .data}}{{$k}}{{end}}'"},
        Case{"kubectl -n {{ns:default}} logs -f {{pod}}", "ns=default|pod", {"kube", "p1"}, "kubectl -n kube logs -f p1"},
        Case{"kubectl get nodes -o jsonpath='{.items[*].metadata.name}'", "", {},
             "kubectl get nodes -o jsonpath='{.items[*].metadata.name}'"},
        // Helm
        Case{"image: {{ .Values.image.repository }}:{{ .Values.image.tag | default .Chart.AppVersion }}", "", {},
             "image: {{ .Values.image.repository }}:{{ .Values.image.tag | default .Chart.AppVersion }}"},
        Case{"{{- include \"app.labels\" . | nindent 4 }}", "", {}, "{{- include \"app.labels\" . | nindent 4 }}"},
        Case{"{{- if .Values.ingress.enabled -}}x{{- end }}", "", {}, "{{- if .Values.ingress.enabled -}}x{{- end }}"},
        Case{"{{toYaml .Values.resources | indent 12}}", "", {}, "{{toYaml .Values.resources | indent 12}}"},
        // Ansible and Jinja
        Case{"ansible all -m debug -a 'msg={{ inventory_hostname }}'", "", {},
             "ansible all -m debug -a 'msg={{ inventory_hostname }}'"},
        Case{"ansible-playbook site.yml -e 'version={{ version }}' -l {{hosts}}", "hosts", {"web"},
             "ansible-playbook site.yml -e 'version={{ version }}' -l web"},
        Case{"{% for u in users %}{{ u.name|upper }}{% endfor %}", "", {},
             "{% for u in users %}{{ u.name|upper }}{% endfor %}"},
        Case{"{{name|upper}} {{ x }}", "", {}, "{{name|upper}} {{ x }}"},
        // A compact variable is a name of ours, as the rule says.
        Case{"ssh {{ansible_host}}", "ansible_host", {"h"}, "ssh h"},
        // GitHub Actions
        Case{"echo ${{ github.sha }} ${{github.ref_name}}", "", {}, "echo ${{ github.sha }} ${{github.ref_name}}"},
        Case{"runs-on: ${{ matrix.os }} # ${{secrets}}", "", {}, "runs-on: ${{ matrix.os }} # ${{secrets}}"},
        Case{"gh run view {{run-id}} --log", "run-id", {"42"}, "gh run view 42 --log"},
        // mustache
        Case{"<p>{{{body}}}</p>", "", {}, "<p>{{{body}}}</p>"},
        Case{"{{#items}}{{! note }}{{> row}}{{&raw}}{{/items}}", "", {},
             "{{#items}}{{! note }}{{> row}}{{&raw}}{{/items}}"},
        // Go templates
        Case{"{{if .Ready}}up{{else}}down{{end}}", "", {}, "{{if .Ready}}up{{else}}down{{end}}"},
        Case{"{{range .}}{{break}}{{continue}}{{end}}", "", {}, "{{range .}}{{break}}{{continue}}{{end}}"},
        Case{"{{template \"base\" .}} {{printf \"%s\" .X}} {{ $x := 1 }}", "", {},
             "{{template \"base\" .}} {{printf \"%s\" .X}} {{ $x := 1 }}"},
        // Without a template around them they are names like any other.
        Case{"from {{start}} to {{end}}", "start|end", {"1", "9"}, "from 1 to 9"},
        Case{"\\{{.X}} {{else}}", "else", {"e"}, "{{.X}} e"},
        // Unclosed.
        Case{"echo {{name", "", {}, "echo {{name"},
        Case{"echo {{name:x} }", "", {}, "echo {{name:x} }"}));

// Texts without placeholders type exactly as the caret notation says.
TEST(PlaceholdersAbsent, CaretNotationAsBefore)
{
    struct {
        std::string stored, typed;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"1 Main Street^MSpringfield^M", "1 Main Street\rSpringfield\r"},
        {"^[x^I^i^A^Z^z", "\x1bx\t\t\x01\x1a\x1a"},
        {"a^^^Mb", "a^\rb"},
        {"text^", "text"},
        {"text^^", "text^"},
        {"abc^@def", "abc"},
        {"abc^`def", "abc"},
        {"abc^ def", "abc"},
        {"^1", "\x11"},
        {"^\xc3\xa9x", "\x09x"},   // the code point of \xc3\xa9, not its first byte
        {"^\x82x", "\x02x"},
        {"^\xc3", "\x03"},
        {"a\xc3\xa9^M\xe6\x97\xa5", "a\xc3\xa9\r\xe6\x97\xa5"},
        {"{notes.dat,1,1,80,25}", "{notes.dat,1,1,80,25}"},
    };
    for (const auto& c : cases) {
        PhTemplate t = ph_parse(c.stored);
        EXPECT_TRUE(t.slots.empty()) << c.stored;
        std::string out;
        ASSERT_EQ(ph_fill(t, {}, 4096, &out), 0);
        EXPECT_EQ(out, c.typed) << c.stored;
    }
}
// clang-format on

// The same texts through the caret translation entries without placeholders
// always had: the two must never part.
TEST(PlaceholdersAbsent, AgreesWithConvertCtrls)
{
    const char* texts[] = {"",      "a^Mb", "^^^", "x^",        "^@y",  "^\xc3\xa9z", "^\xe6\x97\xa5",
                           "^\x82", "^{a}", "^ b", "\xff^\xff", "a\\b", "{x}",        "^^^^M"};
    for (const char* t : texts) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", t);
        convert_ctrls(buf);
        std::string out;
        ASSERT_EQ(ph_fill(ph_parse(t), {}, 4096, &out), 0);
        EXPECT_EQ(out, std::string(buf)) << t;
    }
}

// clang-format off
TEST(PlaceholderLinks, TwoBracesAreNoLink)
{
    struct {
        const char* text;
        bool link;
    } cases[] = {
        {"{notes.dat}", true},           {"{notes.dat,1,1,80,25}", true}, {"{", true},
        {"{./{notes}.dat}", true},       {"{{notes.dat}", false},         {"{{x}}", false},
        {"{{", false},                   {"\\{{x}}", false},              {"", false},
        {" {x}", false},                 {"x{y}", false},                  {"{a{{x}}b}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ph_is_link(c.text), c.link) << c.text;
}
// clang-format on

TEST(PlaceholderValues, ControlCharactersRefused)
{
    struct {
        std::string value;
        bool ok;
    } cases[] = {
        {"", true},
        {"example.org", true},
        {"a b ~!@#$%^&*()[]{}", true},
        {"M\xc3\xbcller \xe6\x97\xa5\xf0\x9f\x98\x80", true},
        {"\xc2\xa0nbsp", true},  // U+00A0 is no control
        {"line\nnext", false},
        {"line\r", false},
        {"\t", false},
        {"\x1b[A", false},
        {"del\x7f", false},
        {"nul\0x"s, false},
        {"c1 \xc2\x80", false},  // U+0080, the first
        {"c1 \xc2\x85", false},  // U+0085, next line
        {"c1 \xc2\x9f", false},  // U+009F, the last
        {"c1 \xc2\x9b", false},  // U+009B, CSI
        {"\x01", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ph_value_ok(c.value), c.ok) << '"' << c.value << '"';
    // Every character up to U+00FF between two letters, in UTF-8: the C0
    // controls, DEL and the C1 controls are refused, all else taken.
    for (unsigned cp = 0; cp <= 0xFF; ++cp) {
        std::string ch;
        if (cp < 0x80) {
            ch = std::string(1, static_cast<char>(cp));
        } else {
            ch += static_cast<char>(0xC0 | (cp >> 6));
            ch += static_cast<char>(0x80 | (cp & 0x3F));
        }
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
        EXPECT_EQ(ph_value_ok("a" + ch + "b"), !control) << "U+" << std::hex << cp;
        EXPECT_EQ(ph_value_ok(ch), !control) << "U+" << std::hex << cp << " alone";
    }
    // A default that holds a control character makes no placeholder.
    EXPECT_TRUE(ph_parse("{{a:x\ty}}").slots.empty());
}

// clang-format off
TEST(PlaceholderBuiltins, Values)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t now = 1703255460;   // 2023-12-22 14:31:00 UTC
    PhTemplate t = ph_parse("{{date}}{{time}}{{cwd}}{{clipboard}}{{clipboard:fallback}}{{x:d}}");
    ASSERT_EQ(t.slots.size(), 5u);   // the second clipboard is the same slot
    auto value = [&](const PhSlot& s, std::string_view cwd, std::string_view clip, bool clip_ok, bool* ok) {
        std::string v;
        *ok = ph_builtin_value(s, now, cwd, clip, clip_ok, &v);
        return v;
    };
    bool ok = false;
    EXPECT_EQ(value(t.slots[0], "/w", "", false, &ok), "2023-12-22");
    EXPECT_TRUE(ok);
    EXPECT_EQ(value(t.slots[1], "/w", "", false, &ok), "14:31");
    EXPECT_TRUE(ok);
    EXPECT_EQ(value(t.slots[2], "/tmp", "", false, &ok), "/tmp");
    EXPECT_TRUE(ok);
    // A directory name with a line end in it is asked, not typed.
    EXPECT_EQ(value(t.slots[2], "/tmp/a\nb", "", false, &ok), "/tmp/a\nb");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value(t.slots[3], "", "host.example", true, &ok), "host.example");
    EXPECT_TRUE(ok);
    // A clipboard with a line end is asked for, the field starting with the
    // text before it.
    EXPECT_EQ(value(t.slots[3], "", "rm -rf x\n", true, &ok), "rm -rf x");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value(t.slots[3], "", "one\r\ntwo\n", true, &ok), "one");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value(t.slots[3], "", "a\xc2\x85" "b", true, &ok), "a");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value(t.slots[3], "", "\nx", true, &ok), "");
    EXPECT_FALSE(ok);
    // No clipboard: its default, or a question.
    EXPECT_EQ(value(t.slots[3], "", "", false, &ok), "fallback");
    EXPECT_TRUE(ok);
    PhSlot bare;
    bare.name = "clipboard";
    bare.builtin = PhBuiltin::clipboard;
    EXPECT_EQ(value(bare, "", "", false, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(value(t.slots[3], "", "", true, &ok), "fallback");
    EXPECT_TRUE(ok);
    // An ordinary name is always asked.
    EXPECT_EQ(value(t.slots[4], "", "", false, &ok), "d");
    EXPECT_FALSE(ok);
}
// clang-format on

TEST(PlaceholderFill, LimitOfTheFinishedText)
{
    PhTemplate t = ph_parse("ab{{x}}cd");
    std::string out;
    EXPECT_EQ(ph_fill(t, {"123456"}, 10, &out), 0);
    EXPECT_EQ(out, "ab123456cd");
    EXPECT_EQ(ph_fill(t, {"1234567"}, 10, &out), -1);
    EXPECT_EQ(out, "");
}

}  // namespace
