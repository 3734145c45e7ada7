/*
 * Draws one candidate name after another and passes each to the caller's creation function, which
 * alone decides whether a name is free, so no separate existence check can go out of date.
 */
#include "pdf/windows/output_file_name.hpp"

#include <random>
#include <string_view>

namespace velmora::pdf::windows {

char draw_random_character()
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on that thread's first draw, so concurrent draws share no
    // state.
    thread_local std::mt19937 generator { std::random_device {}() };
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    return alphabet[pick(generator)];
}

Result<std::string, ErrorText> create_output_file(CreateNew const& create_new, DrawCharacter const& draw, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = "velmora-pdf-out-";
        for (int i = 0; i < 6; ++i)
            name.push_back(draw());
        name += ".pdf";
        auto const created = create_new(name);
        if (!created)
            return created.error();
        if (*created == Created::Yes)
            return name;
    }
    return ErrorText { "too many name clashes" };
}

} // namespace velmora::pdf::windows
