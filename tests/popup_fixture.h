// What the pop-up tests share: keys written as a script, entry lines, and
// the clean state each whole pop-up starts from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/heap.h"
#include "platform/console/key_names.h"
#include "platform/console/keys_in.h"
#include "platform/console/speaker.h"
#include "popup/typelark.h"
#include "popup/win/model.h"

namespace tl::test {

// The pop-up object the tests of one program drive, as the program's own
// start-up owns one.
inline Popup st;

// Keys by name, separated by blanks; 'text' in quotes types each character.
inline std::vector<uint16_t> K(const std::string& script)
{
    std::vector<uint16_t> out;
    size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') {
            ++i;
            continue;
        }
        if (script[i] == '\'') {
            size_t e = script.find('\'', i + 1);
            for (size_t j = i + 1; j < e; ++j)
                out.push_back(kin_ascii_key(static_cast<uint8_t>(script[j])).code);
            i = e + 1;
            continue;
        }
        size_t e = script.find(' ', i);
        std::string name = script.substr(i, e == std::string::npos ? std::string::npos : e - i);
        int code = key_code(name);
        if (code < 0)
            ADD_FAILURE() << "no key " << name;
        out.push_back(static_cast<uint16_t>(code));
        i = e == std::string::npos ? script.size() : e;
    }
    return out;
}

// A line as the editor writes it: the name, blanks to 30 columns, the text.
inline std::string rec(const std::string& name, const std::string& text)
{
    return name + std::string(30 - name.size(), ' ') + text;
}

// Fresh state, a blank screen, a silent speaker and a 64 MiB heap.
inline void popup_reset()
{
    st = Popup{};
    tsr_attach(st);
    con_reset();
    spk_fake(true);
    spk_reset();
    heap_set_capacity(size_t(64) << 20);
}

}  // namespace tl::test
