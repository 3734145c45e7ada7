#pragma once
// The client's error enumeration. Only two forms are ever produced: an
// operating-system I/O error and a plain text. The display text is what a
// failed command shows the interface; the debug form goes into fatal
// start-up messages.

#include <string>
#include <system_error>
#include <variant>

namespace velmora::error {

class AppError {
public:
    // Other(""): only so that Result<void, AppError> can hold a place for it.
    AppError()
        : m_value(std::string())
    {
    }
    static AppError io(std::error_code error) { return AppError(error); }
    static AppError other(std::string text) { return AppError(std::move(text)); }

    bool is_io() const { return std::holds_alternative<std::error_code>(m_value); }

    // Io: "i/o error: No such file or directory (os error 2)"; Other: the text itself.
    std::string display() const;
    // The form's name with its text quoted: Io("Not a directory (os error 20)"), Other("…").
    std::string debug() const;

private:
    explicit AppError(std::error_code error)
        : m_value(error)
    {
    }
    explicit AppError(std::string text)
        : m_value(std::move(text))
    {
    }

    std::variant<std::error_code, std::string> m_value;
};

} // namespace velmora::error
