// Reader for the test scripts: plain text files of commands, one a line.
//
//   !A lone Esc waits for the escape time    <- starts a case, with its title
//   FEED "\e"                                <- a command and its arguments
//     key 011b                               <- indented: an expectation
//   # a comment
//
// Arguments are words or double-quoted strings with the escapes \e \n \r \t
// \a \b \0 \\ \" and \xHH. Each test file gives the commands their meaning.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl::test {

struct ScriptLine {
    int lineno = 0;
    bool expect = false;            // indented line
    std::string cmd;                // first word
    std::vector<std::string> args;  // the rest, unquoted
};

struct ScriptCase {
    std::string title;
    int lineno = 0;
    std::vector<ScriptLine> lines;
};

// clang-format off
inline std::string script_unescape(const std::string& s, size_t& i, int lineno)
{
    std::string out;
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size())
            break;
        char e = s[i++];
        switch (e) {
        case 'e': out += '\x1b'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case '0': out += '\0'; break;
        case 'x': {
            if (i + 2 > s.size())
                throw std::runtime_error("bad \\x at line " + std::to_string(lineno));
            out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
            i += 2;
            break;
        }
        default: out += e; break;
        }
    }
    if (i >= s.size())
        throw std::runtime_error("unterminated string at line " + std::to_string(lineno));
    ++i;  // closing quote
    return out;
}
// clang-format on

inline std::vector<ScriptCase> script_parse(std::istream& in)
{
    std::vector<ScriptCase> cases;
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        ++lineno;
        size_t i = raw.find_first_not_of(" \t");
        if (i == std::string::npos || raw[i] == '#')
            continue;
        if (raw[i] == '!') {
            cases.push_back(ScriptCase{raw.substr(i + 1), lineno, {}});
            continue;
        }
        if (cases.empty())
            cases.push_back(ScriptCase{"(untitled)", lineno, {}});
        ScriptLine line;
        line.lineno = lineno;
        line.expect = i > 0;
        std::vector<std::string> words;
        while (i < raw.size()) {
            if (raw[i] == ' ' || raw[i] == '\t') {
                ++i;
            } else if (raw[i] == '"') {
                words.push_back(script_unescape(raw, i, lineno));
            } else {
                size_t j = raw.find_first_of(" \t", i);
                if (j == std::string::npos)
                    j = raw.size();
                words.push_back(raw.substr(i, j - i));
                i = j;
            }
        }
        line.cmd = words.front();
        line.args.assign(words.begin() + 1, words.end());
        cases.back().lines.push_back(line);
    }
    return cases;
}

inline std::vector<ScriptCase> script_load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return script_parse(in);
}

}  // namespace tl::test
