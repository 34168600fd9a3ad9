// A Windows command line built from an argument vector, so that each argument reaches the
// program whole, blanks and quotation marks included, as CommandLineToArgvW and the C
// runtime read it back.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lunvar::platform {

template <class Char>
std::basic_string<Char> quote_argument(std::basic_string_view<Char> argument) {
    bool plain = !argument.empty();
    for (const Char c : argument) {
        if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('"')) plain = false;
    }
    if (plain) return std::basic_string<Char>(argument);

    // Backslashes are literal except in front of a quotation mark, where they are halved.
    std::basic_string<Char> out(1, Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == Char('"')) {
            out.append(backslashes * 2 + 1, Char('\\'));
        } else {
            out.append(backslashes, Char('\\'));
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, Char('\\'));
    out.push_back(Char('"'));
    return out;
}

template <class Char>
std::basic_string<Char> command_line(std::span<const std::basic_string<Char>> arguments) {
    std::basic_string<Char> line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(Char(' '));
        line += quote_argument(std::basic_string_view<Char>(argument));
    }
    return line;
}

}  // namespace lunvar::platform
