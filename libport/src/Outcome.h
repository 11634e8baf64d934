// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace libport {

// A value, or the reason there is none. Reasons are plain text that ends up in one line of
// standard error, so they never hold a line break.
template<typename T, typename Error = std::string>
class Outcome
{
public:
    Outcome(T value) : m_state(std::in_place_index<0>, std::move(value)) { }
    static Outcome failure(Error error) { return Outcome(std::move(error), 0); }

    explicit operator bool() const { return m_state.index() == 0; }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const Error &error() const { return std::get<1>(m_state); }

private:
    Outcome(Error error, int) : m_state(std::in_place_index<1>, std::move(error)) { }
    std::variant<T, Error> m_state;
};

} // namespace libport
